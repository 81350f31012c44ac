#include "music_level.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sound/opl_render.h"

namespace music_level {

namespace {

// A sample further from zero than this (-60 dBFS) is sound; both renderers
// give exact zeros before the first note.
constexpr int kSilence = 32;
// How far the two levels may lie apart.
constexpr double kToleranceDb = 2.0;
constexpr unsigned kDosboxMixerRate = 44'100;

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// Index of the first sample that is sound, or samples.size().
size_t first_sound(const std::vector<double>& samples) {
  size_t i = 0;
  while (i < samples.size() && std::fabs(samples[i]) <= kSilence) ++i;
  return i;
}

double rms(const std::vector<double>& s, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = from; i < from + n; ++i) sum += s[i] * s[i];
  return std::sqrt(sum / double(n));
}

double seconds_of(const std::string& text) {
  char* end = nullptr;
  double s = std::strtod(text.c_str(), &end);
  if (*end || !(s > 0 && s <= 60)) throw BadInput{"SECONDS: not a number of seconds from 0 to 60: " + text};
  return s;
}

}  // namespace

Wave read_wav(const std::string& path, bool being_written) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput{path + ": cannot open"};
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || le(b, 0, 4) != 0x46464952 || le(b, 8, 4) != 0x45564157)
    throw BadInput{path + ": not a RIFF WAVE file"};
  Wave w;
  unsigned channels = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t id = le(b, at, 4), size = le(b, at + 4, 4);
    const size_t body = at + 8;
    if (id == 0x20746D66) {  // "fmt "
      if (size < 16 || body + 16 > b.size()) throw BadInput{path + ": fmt chunk too short"};
      channels = le(b, body + 2, 2);
      w.rate = le(b, body + 4, 4);
      // DOSBox fills in the rate only when the capture ends; until then its
      // mixer runs at its default rate, which the tests keep.
      if (w.rate == 0 && being_written) w.rate = kDosboxMixerRate;
      if (le(b, body, 2) != 1 || le(b, body + 14, 2) != 16 || channels < 1 || channels > 2 || w.rate == 0)
        throw BadInput{path + ": not 16-bit PCM in one or two channels at a known rate"};
    } else if (id == 0x61746164) {  // "data"
      if (!channels) throw BadInput{path + ": data before the fmt chunk"};
      // A capture still being written has no final size yet: it ends where
      // the file does.
      size_t end = body + size;
      if (size == 0 || end > b.size()) end = b.size();
      const size_t frame = 2 * channels;
      for (size_t f = body; f + frame <= end; f += frame) {
        double sum = 0;
        for (unsigned c = 0; c < channels; ++c) sum += int16_t(le(b, f + 2 * c, 2));
        w.samples.push_back(sum / channels);
      }
      return w;
    }
    at = body + size + (size & 1);
  }
  throw BadInput{path + ": no data chunk"};
}

int print_sound_span(const std::string& wav_path) {
  const Wave w = read_wav(wav_path, true);
  const size_t start = first_sound(w.samples);
  std::printf("%llu\n", (unsigned long long)((w.samples.size() - start) * 1000 / w.rate));
  return 0;
}

int check_level(const std::string& wav_path, const std::vector<pcsim::OplWrite>& reference,
                const std::string& seconds_arg) {
  const double seconds = seconds_of(seconds_arg);
  const Wave dosbox = read_wav(wav_path, false);

  Wave ours;
  ours.rate = pcsim::kWavRate;
  const uint64_t total = reference.empty() ? 0 : reference.back().time_ns * ours.rate / 1'000'000'000u;
  pcsim::render_opl_pcm(reference, 0, total, [&](const int16_t* pcm, size_t n) {
    ours.samples.insert(ours.samples.end(), pcm, pcm + n);
  });

  const size_t d0 = first_sound(dosbox.samples), o0 = first_sound(ours.samples);
  const size_t dn = size_t(seconds * dosbox.rate), on = size_t(seconds * ours.rate);
  if (d0 + dn > dosbox.samples.size()) {
    std::printf("%s holds %.2f s of sound, not %.2f\n", wav_path.c_str(),
                double(dosbox.samples.size() - d0) / dosbox.rate, seconds);
    return 1;
  }
  if (o0 + on > ours.samples.size()) {
    std::printf("the emulated PC's render holds %.2f s of sound, not %.2f\n",
                double(ours.samples.size() - o0) / ours.rate, seconds);
    return 1;
  }
  unsigned dosbox_full = 0, ours_full = 0;
  for (size_t i = d0; i < d0 + dn; ++i) dosbox_full += std::fabs(dosbox.samples[i]) >= 32767;
  for (size_t i = o0; i < o0 + on; ++i) ours_full += std::fabs(ours.samples[i]) >= 32767;
  const double rd = rms(dosbox.samples, d0, dn), ro = rms(ours.samples, o0, on);
  const double diff = db(ro / rd);
  std::printf(
      "%.2f s from the first sound: DOSBox %.1f dBFS RMS (%u Hz, %u at full scale), "
      "emulated PC %.1f dBFS RMS (%u at full scale): %+.2f dB\n",
      seconds, db(rd / 32768), dosbox.rate, dosbox_full, db(ro / 32768), ours_full, diff);
  return std::fabs(diff) <= kToleranceDb && ours_full == 0 ? 0 : 1;
}

}  // namespace music_level
