// The OPL render (render_opl_pcm): dense songs keep their headroom where one
// chip model saturates, the channel groups add up to what one chip gives
// where it does not, and a render is the beginning of any longer one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sound/opl_mixer.h"
#include "sound/opl_render.h"

extern "C" {
#include <adplug/fmopl.h>
}

namespace pcsim {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint8_t kSlot[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// A song as the chip sees it: writes 30 us apart, as the loader paces them.
struct Song {
  std::vector<OplWrite> writes;
  uint64_t t = 0;
  void w(uint8_t reg, uint8_t value) {
    writes.push_back({t, reg, value});
    t += 30'000;
  }
  // A channel's voice: sine operators, full sustain, fast attack, the
  // carrier at total level `tl` (0 = full level), the modulator a little
  // below it; FM, or additive (both operators heard: the loudest voice).
  void voice(int ch, uint8_t tl, bool additive) {
    for (uint8_t op : {kSlot[ch], uint8_t(kSlot[ch] + 3)}) {
      w(0x20 + op, 0x21);
      w(0x40 + op, op == kSlot[ch] ? tl + 8 : tl);
      w(0x60 + op, 0xF0);
      w(0x80 + op, 0x05);
      w(0xE0 + op, 0x00);
    }
    w(0xC0 + ch, additive ? 0x01 : 0x00);
  }
};

struct DenseCase {
  const char* name;
  bool rhythm;
  bool additive;
};

// Nine melodic voices, or six and the five drums, every one at total level
// `tl`, struck again every 120 ms at moving pitches for `seconds`.
Song dense(const DenseCase& c, uint8_t tl, int seconds) {
  const bool rhythm = c.rhythm;
  Song s;
  s.w(0x01, 0x20);
  const int melodic = rhythm ? 6 : 9;
  for (int ch = 0; ch < 9; ++ch) s.voice(ch, tl, c.additive);
  s.w(0xBD, rhythm ? 0x20 : 0x00);
  for (int step = 0; s.t < uint64_t(seconds) * 1000 * kMs; ++step) {
    for (int ch = 0; ch < melodic; ++ch) {
      const unsigned f = 0x157 + unsigned((ch * 37 + step * 11) % 200);
      s.w(0xB0 + ch, 0x00);
      s.w(0xA0 + ch, uint8_t(f));
      s.w(0xB0 + ch, uint8_t(0x20 | (3 + ch % 3) << 2 | f >> 8));
    }
    if (rhythm) {
      s.w(0xA6, 0x80);
      s.w(0xB6, 0x09);
      s.w(0xA7, 0x20);
      s.w(0xB7, 0x0A);
      s.w(0xA8, 0x50);
      s.w(0xB8, 0x09);
      s.w(0xBD, 0x20);
      s.w(0xBD, 0x3F);  // all five drums
    }
    s.t = (uint64_t(step) + 1) * 120 * kMs;
  }
  return s;
}

std::vector<int16_t> render(const Song& s, uint64_t samples) {
  std::vector<int16_t> out;
  render_opl_pcm(s.writes, 0, samples, [&](const int16_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

// The same writes through one chip model, as the render was before. The
// model's drums draw their noise from rand(), which the render seeds with 1.
std::vector<int16_t> one_chip(const Song& s, uint64_t samples) {
  std::srand(1);
  FM_OPL* opl = OPLCreate(OPL_TYPE_YM3812, 3'579'545, int(kWavRate));
  OPLResetChip(opl);
  std::vector<int16_t> out(samples);
  uint64_t done = 0;
  auto to = [&](uint64_t upto) {
    upto = std::min(upto, samples);
    if (upto > done) YM3812UpdateOne(opl, out.data() + done, int(upto - done));
    done = std::max(done, upto);
  };
  for (const OplWrite& w : s.writes) {
    to(w.time_ns * kWavRate / 1'000'000'000u);
    OPLWrite(opl, 0, w.reg);
    OPLWrite(opl, 1, w.value);
  }
  to(samples);
  OPLDestroy(opl);
  return out;
}

struct Level {
  int peak = 0;
  unsigned at_full_scale = 0;
  // A saturated render sits at its peak for runs of samples; a limited one
  // touches it in single samples.
  unsigned longest_run_at_peak = 0;
  double rms_dbfs = 0;
};

Level level_of(const std::vector<int16_t>& pcm) {
  Level l;
  double sum = 0;
  for (int16_t v : pcm) {
    const int a = std::abs(int(v));
    l.peak = std::max(l.peak, a);
    l.at_full_scale += a >= 32767;
    sum += double(v) * v;
  }
  unsigned run = 0;
  for (int16_t v : pcm) {
    run = std::abs(int(v)) == l.peak ? run + 1 : 0;
    l.longest_run_at_peak = std::max(l.longest_run_at_peak, run);
  }
  l.rms_dbfs = 20 * std::log10(std::sqrt(sum / double(pcm.size())) / 32768);
  return l;
}

const DenseCase kDenseCases[] = {
    {"nine_fm_voices", false, false},
    {"nine_additive_voices", false, true},
    {"drums_and_six_fm_voices", true, false},
};

class DenseSong : public ::testing::TestWithParam<DenseCase> {};

// One chip model pins these songs at full scale for thousands of samples; the
// render keeps 1 dB of headroom (its ceiling), never sits there, and stays
// loud.
TEST_P(DenseSong, NoSampleReachesFullScale) {
  const Song s = dense(GetParam(), 0x00, 3);
  const uint64_t n = 3 * kWavRate;
  const Level chip = level_of(one_chip(s, n)), ours = level_of(render(s, n));
  EXPECT_GT(chip.at_full_scale, 1000u) << "the fixture no longer shows the fault";
  EXPECT_EQ(ours.at_full_scale, 0u);
  EXPECT_LE(ours.peak, OplMixer::kCeiling) << "headroom below 1 dB";
  EXPECT_LE(ours.longest_run_at_peak, 2u) << "pinned at " << ours.peak;
  EXPECT_GT(ours.rms_dbfs, -12.0) << "peak " << ours.peak;
  std::printf(
      "one chip: %u samples at full scale; the render: peak %d (%.1f dBFS), at most %u in a row there, %.1f dBFS "
      "RMS\n",
      chip.at_full_scale, ours.peak, 20 * std::log10(ours.peak / 32768.0), ours.longest_run_at_peak,
      ours.rms_dbfs);
}

INSTANTIATE_TEST_SUITE_P(Sound, DenseSong, ::testing::ValuesIn(kDenseCases),
                         [](const auto& info) { return std::string(info.param.name); });

class QuietSong : public ::testing::TestWithParam<DenseCase> {};

// At 18 dB below full level one chip does not saturate: there the groups, each
// with its own channels, add up to that chip's output (each chip model
// rounds its own sum, one unit at most per group), and the limiter leaves
// the song alone. A register routed to the wrong group loses a voice or a
// drum and fails this by far.
TEST_P(QuietSong, GroupsAddUpToOneChip) {
  const Song s = dense(GetParam(), 0x18, 2);
  const uint64_t n = 2 * kWavRate;
  const std::vector<int16_t> chip = one_chip(s, n), ours = render(s, n);
  ASSERT_EQ(ours.size(), chip.size());
  ASSERT_EQ(level_of(chip).at_full_scale, 0u);
  ASSERT_LT(level_of(chip).peak, OplMixer::kCeiling);
  EXPECT_GT(level_of(chip).rms_dbfs, -30.0);
  int worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = std::abs(ours[i] - chip[i]);
    if (d > worst) worst = d, worst_at = i;
  }
  EXPECT_LE(worst, 5) << "at sample " << worst_at;
}

INSTANTIATE_TEST_SUITE_P(Sound, QuietSong, ::testing::ValuesIn(kDenseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The limiter looks ahead: the end of a shorter render must still see the
// peaks just past it, so any render is the beginning of a longer one, and
// the drums' noise is the same whatever else drew from rand() before.
TEST(SoundRender, ShorterRenderIsTheBeginningOfALongerOne) {
  const Song s = dense(kDenseCases[2], 0x00, 2);
  const std::vector<int16_t> longer = render(s, 2 * kWavRate);
  for (uint64_t n : {uint64_t(1), uint64_t(OplMixer::kLookAhead), uint64_t(12'345), uint64_t(kWavRate)}) {
    for (uint64_t i = 0; i < n % 7 + 1; ++i) std::rand();
    const std::vector<int16_t> shorter = render(s, n);
    ASSERT_EQ(shorter.size(), n);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin())) << n << " samples";
  }
}

}  // namespace
}  // namespace pcsim
