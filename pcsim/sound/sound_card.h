// The sound card of the emulated PC: a Sound Blaster 2.0-class card (DSP
// 2.01 plus a YM3812) or an FM-only card, as SoundConfig says. An FM-only
// card at base 388h is an AdLib: the chip answers at 388h/389h alone.
// It routes the bus to one instance of each device and owns the OPL write
// log and its previews (text log, WAV).
//
// Port map, base B = SoundConfig::base:
//   B+06h  W   DSP reset                       (sound_blaster only)
//   B+08h  R/W OPL status / register index     (both kinds; not on an AdLib)
//   B+09h  W   OPL register data               (both kinds; not on an AdLib)
//   B+0Ah  R   DSP read data                   (sound_blaster only)
//   B+0Ch  R/W DSP write status / command+data (sound_blaster only)
//   B+0Eh  R   DSP read-buffer status          (sound_blaster only)
//   388h   R/W OPL status / index, AdLib address (both kinds)
//   389h   W   OPL data
// A DSP 2.01 card has no mixer, so B+04h/05h stay on the open bus.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../clock.h"
#include "../config.h"
#include "devices/port_device.h"

namespace pcsim {

class SbDsp;
class Opl2;

class SoundCard : public PortDevice {
 public:
  SoundCard(const SoundConfig& config, const Clock& clock);
  ~SoundCard() override;
  SoundCard(const SoundCard&) = delete;
  SoundCard& operator=(const SoundCard&) = delete;

  bool claims(uint16_t port) const override;
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  // Every value written to the OPL data port, with the emulated time of the
  // write and the register index latched at that moment, oldest first.
  const std::vector<OplWrite>& opl_writes() const;

  // One line per OPL write: emulated microseconds (3 decimals), register and
  // value in hex, e.g. "1234.567 B0 31". A first line starting with '#'
  // names the columns. Throws std::runtime_error naming the file on failure;
  // written through a temporary file, so a failed write leaves nothing.
  void write_opl_log(const std::string& path) const;

  // Renders the OPL writes through OplMixer (AdPlug's YM3812 model, with
  // headroom) at 44.1 kHz, 16-bit mono PCM; length = last write + 1 s. Throws like
  // write_opl_log.
  void write_wav(const std::string& path) const;

  // --- extra observers (not needed by the machine core)
  bool has_dsp() const { return dsp_ != nullptr; }
  bool has_opl() const { return opl_ != nullptr; }
  // Current content of an OPL register as last written (00h if never).
  uint8_t opl_register(uint8_t reg) const;
  // OPL writes that came sooner than the YM3812 accepts them: a data write
  // less than 3.3 us after its index write, or an index write less than
  // 23 us after the previous data write. The model still takes them.
  unsigned opl_timing_violations() const;

 private:
  bool is_opl_index(uint16_t port) const;
  bool is_opl_data(uint16_t port) const;

  SoundConfig config_;
  std::unique_ptr<SbDsp> dsp_;
  std::unique_ptr<Opl2> opl_;
};

}  // namespace pcsim
