// The music of the whole show on the emulated PC with a Sound Blaster at
// 220h: the shipped driver's chip writes, tick for tick, against the same
// sequencer built for the host; the song's restart; the BIOS clock kept at
// 18.2 Hz while the PIT runs at the song clock; everything given back at
// exit; the picture still exact with the timer interrupting the draw.
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "../../pcsim/elf_symbols.h"
#include "../../pcsim/sound/opl_render.h"
#include "host_player.h"
#include "loader_harness.h"

namespace loader_test {
namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;

// One show with music for a minute and more, shared by the tests below: it
// takes a few seconds of wall time. The CPU runs at 10 MHz: the song clock
// comes from the PIT, so only the draw is slower.
struct MinuteShow {
  std::unique_ptr<Machine> m;
  uint16_t driver_segment = 0;
  pcsim::StopReason stop_at_wait, stop_at_fade, stop_at_end;
  uint64_t wait_ns, fade_ns;
  uint32_t wait_ticks, fade_ticks;
};

constexpr uint64_t kShowUs = 62'000'000;  // Esc this long after the wait begins
constexpr uint8_t kStackFill = 0xA5;

// The driver's stack, [bottom, top) in its segment.
struct StackArea {
  const char* name;
  uint32_t bottom, top;
};
std::vector<StackArea> driver_stacks() {
  auto elf = pcsim::ElfSymbols::read(FMDRIVER_ELF);
  std::vector<StackArea> areas;
  for (const char* name : {"stack"}) {
    auto bottom = elf.find(std::string(name) + "_bottom"), top = elf.find(std::string(name) + "_top");
    EXPECT_TRUE(bottom && top) << name;
    if (bottom && top) areas.push_back({name, bottom->value, top->value});
  }
  return areas;
}

MinuteShow& minute_show() {
  static MinuteShow* show = [] {
    auto s = new MinuteShow;
    auto config = music_config(AdapterFamily::et4000, kShowUs);
    config.cpu_mhz = 10;
    s->m = boot(config);
    // The driver's stacks get a fill pattern once the image is in its block,
    // so that the deepest use shows afterwards.
    if (s->m->run_until("init_fm_driver") == pcsim::StopReason::breakpoint) {
      s->driver_segment = s->m->peek16(s->m->linear_of("sound_state", 9));
      for (const auto& a : driver_stacks())
        for (uint32_t o = a.bottom; o < a.top; ++o) s->m->poke8(s->driver_segment * 16u + o, kStackFill);
    }
    s->stop_at_wait = s->m->run_until("key_available");
    s->wait_ns = s->m->time_ns();
    s->wait_ticks = bios_ticks(*s->m);
    s->stop_at_fade = s->m->run_until("fade_out");
    s->fade_ns = s->m->time_ns();
    s->fade_ticks = bios_ticks(*s->m);
    s->stop_at_end = s->m->run();
    return s;
  }();
  return *show;
}

struct TickedWrite {
  int64_t tick;
  uint8_t reg, value;
  bool operator==(const TickedWrite&) const = default;
};
std::string describe(const TickedWrite& w) {
  char b[48];
  std::snprintf(b, sizeof b, "tick %lld: %02X <- %02X", static_cast<long long>(w.tick), w.reg, w.value);
  return b;
}

TEST(MusicShow, ChipWritesEqualTheHostSequencersTickForTickOverAMinute) {
  auto& show = minute_show();
  ASSERT_EQ(show.stop_at_end, pcsim::StopReason::exited);
  Machine& m = *show.m;
  auto loads = pit_loads(m);
  ASSERT_FALSE(loads.empty()) << "the driver never programmed the PIT";
  const PitLoad song_clock = loads.front();
  fmdriver::HostPlayer host(read_asset("song.cmf"));
  EXPECT_EQ(song_clock.divisor, host.song_clock_divisor());

  // The driver's chip set-up comes just before the song clock starts: the
  // host's set-up writes must be the last ones before it.
  host.init();
  const size_t setup_writes = host.writes().size();
  std::vector<TickedWrite> before, played;
  const uint64_t period_ns = uint64_t(song_clock.divisor * 1e9 / kPitHz);
  const uint64_t ticks = 60 * kNsPerSecond / period_ns;
  for (const auto& w : m.opl_writes()) {
    if (w.time_ns < song_clock.time_ns) {
      before.push_back({0, w.reg, w.value});
      continue;
    }
    uint64_t tick = (w.time_ns - song_clock.time_ns) / period_ns;
    if (tick < ticks) played.push_back({int64_t(tick), w.reg, w.value});
  }
  ASSERT_GE(before.size(), setup_writes);
  for (size_t i = 0; i < setup_writes; ++i) {
    const auto& h = host.writes()[i];
    ASSERT_EQ(before[before.size() - setup_writes + i], (TickedWrite{0, h.reg, h.value})) << "set-up write " << i;
  }

  // Then the song, restarted as the loader restarts it.
  host.play();
  for (uint64_t t = 0; t < ticks; ++t) {
    host.tick();
    if (host.status() == 0) host.play();
  }
  std::vector<TickedWrite> expected;
  for (size_t i = setup_writes; i < host.writes().size(); ++i) {
    const auto& h = host.writes()[i];
    if (h.tick < ticks) expected.push_back({int64_t(h.tick), h.reg, h.value});
  }
  ASSERT_GT(expected.size(), 1000u);
  size_t n = std::min(expected.size(), played.size());
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(played[i], expected[i]) << "write " << i << ": played " << describe(played[i]) << ", expected "
                                      << describe(expected[i]);
  EXPECT_EQ(played.size(), expected.size());
}

// The song (32 s) ends within the minute and starts again through the
// whole start sequence: reset, song clock, instruments, start.
TEST(MusicShow, SongRestartsThroughTheWholeStartSequence) {
  auto& show = minute_show();
  ASSERT_EQ(show.stop_at_end, pcsim::StopReason::exited);
  // Started at the driver's start, again at 32 s and at 64 s.
  EXPECT_EQ(show.m->function_entries("play_song"), 3u);
  for (const char* step : {"reset_fm_driver", "set_song_clock", "set_instruments", "start_song"})
    EXPECT_EQ(show.m->function_entries(step), show.m->function_entries("play_song")) << step;
  // The song clock was set once, at the driver's start: the restart keeps its beat.
  EXPECT_EQ(pit_loads(*show.m).size(), 2u);  // the song clock, then the BIOS clock at close
}

TEST(MusicShow, BiosClockKeepsItsRateWhileTheMusicPlays) {
  auto& show = minute_show();
  ASSERT_EQ(show.stop_at_wait, pcsim::StopReason::breakpoint);
  ASSERT_EQ(show.stop_at_fade, pcsim::StopReason::breakpoint);
  double seconds = double(show.fade_ns - show.wait_ns) / kNsPerSecond;
  ASSERT_GT(seconds, 60.0);
  double hz = (show.fade_ticks - show.wait_ticks) / seconds;
  EXPECT_NEAR(hz, kPitHz / 65536, kPitHz / 65536 * 0.005);
}

TEST(MusicShow, TimerVectorAndDivisorAreGivenBackAtExit) {
  auto& show = minute_show();
  ASSERT_EQ(show.stop_at_end, pcsim::StopReason::exited);
  Machine& m = *show.m;
  EXPECT_EQ(m.exit_code(), 0);
  EXPECT_EQ(m.vector(8), m.vector_at_start(8));
  auto loads = pit_loads(m);
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads.back().divisor, 65536u);
  // Every voice keyed off and the drums silent at the end.
  uint8_t keys[9] = {};
  uint8_t drums = 0;
  for (const auto& w : m.opl_writes()) {
    if (w.reg >= 0xB0 && w.reg <= 0xB8) keys[w.reg - 0xB0] = w.value & 0x20;
    if (w.reg == 0xBD) drums = w.value & 0x1F;
  }
  for (int c = 0; c < 9; ++c) EXPECT_EQ(keys[c], 0) << "channel " << c;
  EXPECT_EQ(drums, 0);
}

// The driver's cost on the timer interrupt, instructions per tick (its own
// code; the chained BIOS handler is the BIOS's). Printed for the record.
TEST(MusicShow, DriverCostPerTimerTick) {
  auto& show = minute_show();
  Machine& m = *show.m;
  auto blocks = m.dos_blocks();
  ASSERT_GE(blocks.size(), 2u);
  uint16_t driver_segment = blocks.back().segment;
  auto per_tick = m.instructions_between_timer_irqs(driver_segment);
  // Only the minute of music, after the driver's start-up calls.
  auto loads = pit_loads(m);
  ASSERT_FALSE(loads.empty());
  uint64_t first = uint64_t((loads.front().time_ns) / (65536 / kPitHz * 1e9)) + 2;
  ASSERT_GT(per_tick.size(), first + 5000);
  uint64_t sum = 0, count = 0;
  uint32_t largest = 0;
  for (size_t i = first; i < first + 5700 && i < per_tick.size(); ++i) {
    sum += per_tick[i];
    ++count;
    largest = std::max(largest, per_tick[i]);
  }
  double average = double(sum) / count;
  std::printf("driver instructions per timer tick over %llu ticks: average %.1f, largest %u\n",
              static_cast<unsigned long long>(count), average, largest);
  EXPECT_GT(average, 0.0);
  EXPECT_LE(average, 300.0);
}

TEST(MusicShow, DriverStacksKeepHeadroom) {
  auto& show = minute_show();
  ASSERT_EQ(show.stop_at_end, pcsim::StopReason::exited);
  ASSERT_NE(show.driver_segment, 0);
  for (const auto& a : driver_stacks()) {
    uint32_t deepest = a.top;
    for (uint32_t o = a.bottom; o < a.top; ++o)
      if (show.m->peek8(show.driver_segment * 16u + o) != kStackFill) {
        deepest = o;
        break;
      }
    std::printf("%s: %u of %u bytes used\n", a.name, a.top - deepest, a.top - a.bottom);
    EXPECT_GE(deepest - a.bottom, 64u) << a.name << " within 64 bytes of overflowing";
  }
}

// The timer interrupts the draw about a hundred times a second: nothing the
// draw keeps in registers (GS on the chunk, FS in put_pixel, high words)
// may change, on any family's bank routine.
class MusicDuringTheDraw : public ::testing::TestWithParam<AdapterFamily> {};

TEST_P(MusicDuringTheDraw, PictureStaysExact) {
  auto m = boot(music_config(GetParam(), 0));
  ASSERT_EQ(m->run_until("key_available"), pcsim::StopReason::breakpoint);
  EXPECT_EQ(vram_picture(*m), stored_picture());
  // The music played while the picture was drawn.
  const auto* drawing = mark(*m, "drawing");
  ASSERT_NE(drawing, nullptr);
  size_t key_ons = 0;
  for (const auto& w : m->opl_writes())
    if (w.time_ns > drawing->time_ns && w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) ++key_ons;
  EXPECT_GT(key_ons, 3u);
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, MusicDuringTheDraw,
                         ::testing::Values(AdapterFamily::paradise, AdapterFamily::vesa, AdapterFamily::trident,
                                           AdapterFamily::et3000, AdapterFamily::et4000));

// ---------------------------------------------------------------- sound

std::vector<int16_t> read_wav_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_GT(bytes.size(), 44u);
  std::vector<int16_t> s((bytes.size() - 44) / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
  return s;
}

// A one-note song in place of the stored one: A4 on a pure sine.
std::vector<uint8_t> one_note_song() {
  std::vector<uint8_t> f(0x28, 0);
  const char sig[] = "CTMF";
  std::copy(sig, sig + 4, f.begin());
  f[4] = 0x01, f[5] = 0x01;    // version 1.1
  f[6] = 0x28;                 // instruments at 28h
  f[8] = 0x38;                 // music at 38h
  f[0x0A] = 48, f[0x0C] = 96;  // 96 ticks a second
  f[0x24] = 1;                 // one instrument
  // Modulator silent (TL 3Fh); carrier MULT 1, sustained, loudest, sine.
  const uint8_t patch[16] = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0, 0, 0x01};
  f.insert(f.end(), patch, patch + 16);
  const uint8_t music[] = {0x00, 0xC0, 0x00, 0x01, 0x90, 69, 127, 0x83, 0x60, 0x90, 69, 0, 0x00, 0xFF, 0x2F, 0x00};
  f.insert(f.end(), music, music + sizeof music);  // note on at tick 1, off after 3 s
  return f;
}

double fundamental_hz(const std::vector<int16_t>& s, size_t from, size_t to) {
  // Rising zero crossings, interpolated between samples.
  std::vector<double> crossings;
  for (size_t i = from + 1; i < to; ++i)
    if (s[i - 1] < 0 && s[i] >= 0) crossings.push_back(double(i - 1) + double(-s[i - 1]) / (s[i] - s[i - 1]));
  if (crossings.size() < 2) return 0;
  return (crossings.size() - 1) * double(pcsim::kWavRate) / (crossings.back() - crossings.front());
}

TEST(MusicSound, OneNoteSongSoundsAtItsPitch) {
  auto m = boot_to_main(music_config(AdapterFamily::vesa, 3'000'000));
  uint16_t offset = program_word(*m, "song_ptr");
  uint16_t segment = m->peek16(m->linear_of("song_ptr", 2));
  auto song = one_note_song();
  for (size_t i = 0; i < song.size(); ++i) m->poke8(segment * 16u + offset + uint32_t(i), song[i]);
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  auto path = std::filesystem::temp_directory_path() / ("one_note_" + std::to_string(::getpid()) + ".wav");
  m->write_wav(path.string());
  auto samples = read_wav_samples(path.string());
  std::filesystem::remove(path);
  // The note sounds from about the driver's first tick for 3 s; measure
  // a second in the middle.
  ASSERT_FALSE(m->opl_writes().empty());
  size_t key_on = 0;
  for (const auto& w : m->opl_writes())
    if (w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) {
      key_on = size_t(w.time_ns / 1e9 * pcsim::kWavRate);
      break;
    }
  ASSERT_GT(key_on, 0u);
  ASSERT_GT(samples.size(), key_on + 2 * pcsim::kWavRate);
  EXPECT_NEAR(fundamental_hz(samples, key_on + pcsim::kWavRate / 2, key_on + 3 * pcsim::kWavRate / 2), 440.0, 2.2);
}

// The stored song sounds from the first second of the music on.
TEST(MusicSound, StoredSongIsNeverSilentInItsFirstSeconds) {
  auto m = boot(music_config(AdapterFamily::vesa, 5'000'000));
  ASSERT_EQ(m->run(), pcsim::StopReason::exited);
  auto loads = pit_loads(*m);
  ASSERT_FALSE(loads.empty());
  auto path = std::filesystem::temp_directory_path() / ("stored_song_" + std::to_string(::getpid()) + ".wav");
  m->write_wav(path.string());
  auto samples = read_wav_samples(path.string());
  std::filesystem::remove(path);
  size_t begin = size_t(loads.front().time_ns / 1e9 * pcsim::kWavRate);
  for (int second = 0; second < 5; ++second) {
    size_t from = begin + second * pcsim::kWavRate, to = from + pcsim::kWavRate;
    ASSERT_LE(to, samples.size());
    double energy = 0;
    for (size_t i = from; i < to; ++i) energy += double(samples[i]) * samples[i];
    EXPECT_GT(std::sqrt(energy / pcsim::kWavRate), 300.0) << "second " << second;
  }
}

}  // namespace
}  // namespace loader_test
