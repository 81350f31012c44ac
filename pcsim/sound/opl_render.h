// Offline previews of a recorded OPL write stream.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../config.h"

namespace pcsim {

constexpr unsigned kWavRate = 44'100;

// "<us>.<3 digits> <reg> <value>" a line, register and value as two hex digits,
// after one '#' header line.
std::vector<uint8_t> opl_log_bytes(const std::vector<OplWrite>& writes);
void write_opl_log_file(const std::vector<OplWrite>& writes, const std::string& path);

// Mono 16-bit PCM at kWavRate through OplMixer (AdPlug's YM3812 model, with
// headroom), each write applied at the sample its emulated time falls on;
// one second of tail after the last.
// `path` names the file in the message of a song too long for a WAV.
std::vector<uint8_t> opl_wav_bytes(const std::vector<OplWrite>& writes, const std::string& path);
void write_opl_wav_file(const std::vector<OplWrite>& writes, const std::string& path);

// The `samples` samples from `origin_ns` on, as write_opl_wav_file renders
// them: the writes up to `origin_ns` set the chip up before the first sample.
// They reach `sink` in pieces, so that a long song needs no buffer of its own.
void render_opl_pcm(const std::vector<OplWrite>& writes, uint64_t origin_ns, uint64_t samples,
                    const std::function<void(const int16_t* pcm, size_t n)>& sink);

// The samples write_opl_wav_file renders for `writes`.
uint64_t opl_wav_samples(const std::vector<OplWrite>& writes);

// The same render as render_opl_pcm, fed while the writes are still coming:
// writes in time order, each applied at its sample. The output lags what has
// been rendered by the mixer's look-ahead (OplMixer::kLookAhead samples, 2 ms)
// until render_to() ends the stream with exactly that many samples.
class OplPcmStream {
 public:
  using Sink = std::function<void(const int16_t* pcm, size_t n)>;
  explicit OplPcmStream(uint64_t origin_ns = 0);
  ~OplPcmStream();
  OplPcmStream(const OplPcmStream&) = delete;
  OplPcmStream& operator=(const OplPcmStream&) = delete;

  void write(const OplWrite& w, const Sink& sink);     // renders up to its sample first
  void render_to(uint64_t samples, const Sink& sink);  // the end: every write has been given
  void render_to_ns(uint64_t ns, const Sink& sink);    // every write before `ns` has been given

 private:
  struct Chip;
  void run_chip_to(uint64_t chip_samples, const Sink& sink);
  std::unique_ptr<Chip> chip_;
  uint64_t origin_ns_, done_ = 0, chip_done_ = 0;
};

// The 44-byte RIFF header of a mono 16-bit WAV at kWavRate that holds
// `samples` samples.
std::vector<uint8_t> wav_header(uint64_t samples);

}  // namespace pcsim
