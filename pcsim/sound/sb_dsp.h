// Sound Blaster DSP (version 2.01, as on a Sound Blaster 2.0) as seen from the
// host: reset port, read data, write command/status and read-buffer status.
// Only the handshake and the identification commands are modelled; sample
// playback commands are parsed (their data bytes consumed) and ignored.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>

#include "../clock.h"
#include "../config.h"

namespace pcsim {

class SbDsp {
 public:
  // A reset pulse shorter than this is not seen by the DSP (Creative asks
  // for at least 3 us between the 01h and the 00h).
  static constexpr uint64_t kMinResetPulseNs = 3'000;
  // From the end of the reset pulse until AAh waits in the read buffer.
  // Creative gives "about 100 us" for the DSP's own initialisation; DOSBox
  // answers after 20 us.
  static constexpr uint64_t kResetReplyNs = 100'000;
  // The write buffer shows busy this long after each byte written to B+0Ch,
  // while the DSP's firmware fetches it. A reply is ready when the byte that
  // completes its command has been fetched.
  static constexpr uint64_t kByteBusyNs = 5'000;
  // What a read of B+0Ah returns while the data-waiting bit is set but the
  // DSP has not put its reset answer there yet (dsp_ready_on_read > 1).
  static constexpr uint8_t kNotReadyByte = 0x00;
  static constexpr uint8_t kVersionMajor = 0x02, kVersionMinor = 0x01;

  SbDsp(const SoundConfig& config, const Clock& clock);

  void write_reset(uint8_t value);    // B+06h
  uint8_t read_data();                // B+0Ah
  uint8_t read_write_status();        // B+0Ch read
  void write_command(uint8_t value);  // B+0Ch write
  uint8_t read_read_status();         // B+0Eh

 private:
  struct OutByte {
    uint8_t value;
    uint64_t ready_ns;
    bool reset_answer;
  };

  bool data_waiting(uint64_t now) const;
  bool busy(uint64_t now) const;
  void execute(uint64_t now);
  void reply(uint8_t value, uint64_t ready_ns);

  const Clock& clock_;
  unsigned ready_on_read_;
  std::optional<uint8_t> ident_reply_;
  bool write_busy_forever_;

  bool in_reset_ = false;  // 01h written, 00h not yet
  uint64_t reset_start_ns_ = 0;
  uint64_t running_from_ns_ = 0;  // the firmware takes commands from here on
  unsigned not_ready_reads_ = 0;  // data reads left before the AAh shows
  uint64_t busy_until_ns_ = 0;

  std::deque<OutByte> out_;
  uint8_t latch_ = 0xFF;  // B+0Ah keeps the last byte put there

  uint8_t command_ = 0;  // command waiting for its data bytes
  unsigned args_needed_ = 0;
  uint8_t args_[2] = {};
  unsigned args_have_ = 0;
  bool speaker_on_ = false;
};

}  // namespace pcsim
