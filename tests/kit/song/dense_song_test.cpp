// A dense MIDI song (twelve channels: lead, bass, pads, chords, drums) made
// into a loader with the kit and played on the emulated PC: the chip's
// key-ons and key-offs show which written notes sounded, and for how long.
// With the voices planned by the converter, no melody or bass note is cut
// short and at most 5% of all melodic notes are; played as written, the
// driver steals voices and cuts held notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "../../../pcsim/sound/opl_notes.h"
#include "../../loader/loader_harness.h"
#include "../loader_fixture.h"
#include "song/song_input.h"
#include "song_fixtures.h"

namespace kittest {
namespace {

using kit::Bytes;
using song_fixtures::Track;

constexpr int tps = 96;
constexpr int tpq = 96;  // at 120 BPM a quarter is half a second
constexpr int bars = 6;  // 2 s each

struct Written {
  int channel, key;
  std::uint32_t start, end;  // MIDI ticks
};

struct Part {
  const char* name;
  int channel, program;
  bool lead_or_bass;
};
constexpr Part parts[] = {
    {"lead", 0, 80, true},     {"bass", 1, 33, true},    {"pad", 2, 88, false},    {"pad octave", 3, 89, false},
    {"strings", 4, 48, false}, {"piano", 5, 0, false},   {"guitar", 6, 25, false}, {"organ", 7, 16, false},
    {"brass", 8, 61, false},   {"flute", 10, 73, false}, {"choir", 11, 52, false},
};

// The song, note by note, and as a format 1 file: one track per channel.
std::vector<Written> dense_notes() {
  std::vector<Written> n;
  const int chords[bars][3] = {{48, 52, 55}, {45, 48, 52}, {41, 45, 48}, {43, 47, 50}, {48, 52, 55}, {43, 47, 50}};
  const std::uint32_t bar = 8 * tpq / 2;  // 4 quarters
  for (int b = 0; b < bars; ++b) {
    std::uint32_t at = std::uint32_t(b) * bar;
    const int* c = chords[b];
    // Lead: eighth notes high up, a little detached, after the downbeat.
    // (No two channels start the same pitch at the same time but the
    // strings' unison, which is the pad's note for note: the chip's notes
    // are told apart by pitch and start.)
    for (int e = 1; e < 8; ++e)
      n.push_back(
          {0, 72 + (e * 5 + b * 3) % 12, at + std::uint32_t(e) * tpq / 2, at + std::uint32_t(e) * tpq / 2 + 40});
    // Bass: quarters on the root.
    for (int q = 0; q < 4; ++q)
      n.push_back(
          {1, c[0] - 12 + (q == 2 ? 7 : 0), at + std::uint32_t(q) * tpq, at + std::uint32_t(q) * tpq + 80});
    // Pads: the chord held the whole bar, and again an octave up.
    for (int k = 0; k < 3; ++k) n.push_back({2, c[k], at, at + bar - 4});
    for (int k = 0; k < 2; ++k) n.push_back({3, c[k] + 12, at, at + bar - 4});
    // Strings: the chord's fifth in unison with the pad, for the whole bar.
    n.push_back({4, c[2], at, at + bar - 4});
    // Piano: the chord on beats 2 and 4.
    for (int h = 0; h < 2; ++h)
      for (int k = 0; k < 3; ++k)
        n.push_back({5, c[k] + 12, at + std::uint32_t(2 * h + 1) * tpq, at + std::uint32_t(2 * h + 1) * tpq + 80});
    // Guitar: off-beat stabs of two notes.
    for (int q = 0; q < 4; ++q)
      for (int k = 1; k < 3; ++k)
        n.push_back(
            {6, c[k] + 12, at + std::uint32_t(q) * tpq + tpq / 2, at + std::uint32_t(q) * tpq + tpq / 2 + 30});
    // Organ: the root and fifth held through the bar.
    n.push_back({7, c[0] + 24, at, at + bar - 4});
    n.push_back({7, c[2] + 24, at, at + bar - 4});
    // Brass: a stab at the bar's start.
    n.push_back({8, c[1] + 24, at, at + 60});
    // Flute: a slow counter-line, a sixteenth after beats 1 and 3.
    for (int h = 0; h < 2; ++h)
      n.push_back({10, 67 + (b + h) % 5, at + std::uint32_t(h) * 2 * tpq + tpq / 4,
                   at + std::uint32_t(h) * 2 * tpq + 180});
    // Choir: one long note.
    n.push_back({11, c[2] + 12, at, at + bar - 4});
  }
  return n;
}

Bytes dense_midi(const std::vector<Written>& notes) {
  std::vector<Track> tracks;
  Track conductor;
  conductor.tempo(0, 500000).end(std::uint32_t(bars) * 8 * tpq / 2);
  tracks.push_back(conductor);
  for (const Part& p : parts) {
    // Events of the part in time order, offs before ons at one tick.
    std::vector<std::tuple<std::uint32_t, int, int>> events;  // tick, 0 off / 1 on, key
    for (const Written& w : notes)
      if (w.channel == p.channel) events.push_back({w.start, 1, w.key}), events.push_back({w.end, 0, w.key});
    std::sort(events.begin(), events.end());
    Track t;
    t.program(0, p.channel, p.program);
    std::uint32_t now = 0;
    for (auto [tick, on, key] : events) {
      if (on) t.on(tick - now, p.channel, key, p.lead_or_bass ? 110 : 80);
      else t.off(tick - now, p.channel, key);
      now = tick;
    }
    tracks.push_back(t.end());
  }
  Track drums;
  std::uint32_t now = 0;
  for (std::uint32_t q = 0; q < std::uint32_t(bars) * 4; ++q) {
    int key = q % 2 ? 38 : 36;
    drums.on(q * tpq - now, 9, key, 100).on(0, 9, 42, 70).off(20, 9, key).off(0, 9, 42);
    now = q * tpq + 20;
  }
  tracks.push_back(drums.end());
  return song_fixtures::smf(1, tpq, tracks);
}

struct Count {
  int notes = 0, missing = 0, cut = 0;
};

// The song played once by the loader on the emulated PC, each written note
// found among the chip's notes by pitch and start, per channel.
std::map<int, Count> play_on_pc(const std::vector<Written>& written, const Bytes& song) {
  tooltest::ScratchDir dir;
  dir.write("DENSE.EXE", kit::write_loader_image(linked_template(), pattern_assets(song)));
  auto config = loader_test::music_config(loader_test::AdapterFamily::vesa, std::uint64_t(bars) * 2'000'000);
  pcsim::Machine m(config);
  m.load(dir.path("DENSE.EXE"), LOADER_TEMPLATE_ELF);
  m.run();
  EXPECT_EQ(m.exit_code(), 0) << m.fault_description();

  std::vector<pcsim::OplNote> played;
  for (const auto& n : pcsim::decode_opl_notes(m.opl_writes()))
    if (!n.is_drum()) played.push_back(n);
  EXPECT_FALSE(played.empty());
  if (played.empty()) return {};
  // The song's first notes all start at its time 0.
  const double tick_ns = 1e9 / tps, origin = double(played.front().start);
  auto ns_at = [&](std::uint32_t midi_tick) { return origin + double(midi_tick) / tpq * 0.5 * 1e9; };
  std::vector<bool> used(played.size());
  std::map<int, Count> counts;
  for (const Written& w : written) {
    Count& c = counts[w.channel];
    ++c.notes;
    std::size_t best = played.size();
    for (std::size_t i = 0; i < played.size(); ++i) {
      const auto& p = played[i];
      if (used[i] || std::lround(p.pitch) != w.key || std::fabs(double(p.start) - ns_at(w.start)) > 1.5 * tick_ns)
        continue;
      // Of two alike (a unison on two channels), the one that ends nearer
      // the written end.
      auto off_by = [&](const pcsim::OplNote& n) {
        return std::fabs(double(n.end.value_or(~0ull)) - ns_at(w.end));
      };
      if (best == played.size() || off_by(p) < off_by(played[best])) best = i;
    }
    if (best == played.size()) {
      ++c.missing;
      continue;
    }
    used[best] = true;
    double end = played[best].end ? double(*played[best].end) : 1e300;
    if (end < ns_at(w.end) - 1.5 * tick_ns) ++c.cut;
  }
  return counts;
}

TEST(DenseSong, PlannedVoicesKeepMelodyAndBassWholeAndCutAtMostFivePercent) {
  std::vector<Written> written = dense_notes();
  tooltest::ScratchDir s;
  std::string path = s.write("dense.mid", dense_midi(written));
  kit::SongOptions as_written;
  as_written.plan_voices = false;
  kit::Warnings w;
  auto before = play_on_pc(written, kit::read_song(path, as_written, w));
  auto after = play_on_pc(written, kit::read_song(path, {}, w));

  // The table for the record: notes cut short per channel, before and after.
  std::printf("%-12s %7s %16s %16s %9s\n", "channel", "notes", "cut (as written)", "cut (planned)", "dropped");
  int melodic = 0, cut = 0;
  for (const Part& p : parts) {
    const Count &b = before[p.channel], &a = after[p.channel];
    std::printf("%2d %-9s %7d %16d %16d %9d\n", p.channel + 1, p.name, a.notes, b.cut + b.missing, a.cut,
                a.missing);
    melodic += a.notes;
    cut += a.cut;
    if (p.lead_or_bass) {
      EXPECT_EQ(a.cut, 0) << p.name;
      EXPECT_EQ(a.missing, 0) << p.name;
    }
  }
  std::printf("all melodic notes: %d, cut short: %d\n", melodic, cut);
  EXPECT_LE(cut * 20, melodic) << "more than 5% of the melodic notes cut short";
  // Played as written the driver's stealing cuts notes: the plan is what
  // keeps them.
  int cut_before = 0;
  for (const auto& [channel, c] : before) cut_before += c.cut + c.missing;
  EXPECT_GT(cut_before, cut);
}

}  // namespace
}  // namespace kittest
