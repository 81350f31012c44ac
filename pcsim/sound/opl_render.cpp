#include "opl_render.h"

#include "opl_mixer.h"

#include "common/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace pcsim {

namespace {

void put_le(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The sample, counted from `origin_ns`, that a write at `ns` lands on.
uint64_t sample_of(uint64_t ns, uint64_t origin_ns = 0) {
  if (ns <= origin_ns) return 0;
  return static_cast<uint64_t>((static_cast<unsigned __int128>(ns - origin_ns) * kWavRate) / 1'000'000'000u);
}

}  // namespace

std::vector<uint8_t> opl_log_bytes(const std::vector<OplWrite>& writes) {
  std::string out = "# emulated_us reg value (hex)\n";
  char line[64];
  for (const OplWrite& w : writes) {
    int n = std::snprintf(line, sizeof line, "%llu.%03llu %02X %02X\n",
                          static_cast<unsigned long long>(w.time_ns / 1000),
                          static_cast<unsigned long long>(w.time_ns % 1000), w.reg, w.value);
    out.append(line, static_cast<size_t>(n));
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

void write_opl_log_file(const std::vector<OplWrite>& writes, const std::string& path) {
  tools::write_output(path, opl_log_bytes(writes));
}

std::vector<uint8_t> wav_header(uint64_t samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples * 2);
  std::vector<uint8_t> head = {'R', 'I', 'F', 'F'};
  put_le(head, 36 + data_bytes, 4);
  head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(head, 16, 4);  // fmt chunk size
  put_le(head, 1, 2);   // PCM
  put_le(head, 1, 2);   // mono
  put_le(head, kWavRate, 4);
  put_le(head, kWavRate * 2, 4);  // bytes a second
  put_le(head, 2, 2);             // block align
  put_le(head, 16, 2);            // bits a sample
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  put_le(head, data_bytes, 4);
  return head;
}

// OplMixer renders through the MAME fmopl YM3812 model that AdPlug's CEmuopl
// wraps: the chip this card carries, including the WSE gate (01h bit 5) on
// the waveform registers. CNemuopl (Nuked OPL3) is cycle-exact but models the
// YMF262, which takes E0h-F5h without WSE and so would sound a program wrong
// that forgets 01h. The model keeps its working state in globals, switched
// per call to the chip being updated: renders on several threads (the WAV
// and a video's sound track) take turns, a call each.
std::mutex& fmopl_turn() {
  static std::mutex m;
  return m;
}

struct OplPcmStream::Chip {
  std::unique_ptr<OplMixer> mixer;
  std::vector<int16_t> buf;
};

OplPcmStream::OplPcmStream(uint64_t origin_ns) : chip_(std::make_unique<Chip>()), origin_ns_(origin_ns) {
  std::lock_guard<std::mutex> turn(fmopl_turn());
  chip_->mixer = std::make_unique<OplMixer>(kWavRate);
}
OplPcmStream::~OplPcmStream() {
  std::lock_guard<std::mutex> turn(fmopl_turn());
  chip_->mixer.reset();
}

// The mixer's output lags the chip by its look-ahead: running the chip to
// sample c gives the output up to c - kLookAhead.
void OplPcmStream::run_chip_to(uint64_t upto, const Sink& sink) {
  while (chip_done_ < upto) {
    const size_t n = size_t(std::min<uint64_t>(4096, upto - chip_done_));
    chip_->buf.clear();
    {
      std::lock_guard<std::mutex> turn(fmopl_turn());
      chip_->mixer->render(n, chip_->buf);
    }
    if (!chip_->buf.empty()) sink(chip_->buf.data(), chip_->buf.size());
    done_ += chip_->buf.size();
    chip_done_ += n;
  }
}

void OplPcmStream::render_to(uint64_t samples, const Sink& sink) {
  run_chip_to(samples + OplMixer::kLookAhead, sink);
}

void OplPcmStream::render_to_ns(uint64_t ns, const Sink& sink) { run_chip_to(sample_of(ns, origin_ns_), sink); }

void OplPcmStream::write(const OplWrite& w, const Sink& sink) {
  run_chip_to(sample_of(w.time_ns, origin_ns_), sink);
  std::lock_guard<std::mutex> turn(fmopl_turn());
  chip_->mixer->write(w.reg, w.value);
}

void render_opl_pcm(const std::vector<OplWrite>& writes, uint64_t origin_ns, uint64_t samples,
                    const std::function<void(const int16_t* pcm, size_t n)>& sink) {
  OplPcmStream stream(origin_ns);
  for (const OplWrite& w : writes) {
    if (sample_of(w.time_ns, origin_ns) >= samples + OplMixer::kLookAhead) break;
    stream.write(w, sink);
  }
  stream.render_to(samples, sink);
}

uint64_t opl_wav_samples(const std::vector<OplWrite>& writes) {
  return (writes.empty() ? 0 : sample_of(writes.back().time_ns)) + kWavRate;
}

std::vector<uint8_t> opl_wav_bytes(const std::vector<OplWrite>& writes, const std::string& path) {
  const uint64_t total = opl_wav_samples(writes);
  if (total * 2 > 0xFFFFFFF0u - 44) throw std::runtime_error(path + ": song too long for a WAV file");
  std::vector<uint8_t> bytes = wav_header(total);
  bytes.reserve(bytes.size() + total * 2);
  render_opl_pcm(writes, 0, total, [&](const int16_t* pcm, size_t n) {
    for (size_t i = 0; i < n; ++i) put_le(bytes, static_cast<uint16_t>(pcm[i]), 2);
  });
  return bytes;
}

void write_opl_wav_file(const std::vector<OplWrite>& writes, const std::string& path) {
  tools::write_output(path, opl_wav_bytes(writes, path));
}

}  // namespace pcsim
