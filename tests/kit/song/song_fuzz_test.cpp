// Bounded deterministic fuzzing of the MIDI reader and converter: mutated
// copies of valid MIDI files must either convert to a CMF that passes our
// own check and fits the loader, or fail with a tools::Failure naming the
// file; never crash, hang or throw anything else.
#include "../../common/byte_mutator.h"
#include "song_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/tool_io.h"
#include "song/midi_file.h"
#include "song/midi_to_cmf.h"
#include "song/song_cmf.h"

using namespace song_fixtures;

namespace {

Bytes mutate(Bytes in, std::mt19937& rng) {
  // Bytes that reach the reader's corners: status bytes, meta and end-of-track, long numbers.
  static const char spice[] = {'\x80', '\x90', '\xB9', '\xC0', '\xE0', '\xF0', '\xF7',
                               '\xFF', '\x2F', '\x51', '\x03', '\x7F', '\x00', '\x81'};
  fuzzing::Mutation how;
  how.spice = std::string_view(spice, sizeof spice);
  how.longest_run = 32;
  return fuzzing::mutate(std::move(in), rng, how);
}

std::vector<Bytes> seeds() {
  Track conductor;
  conductor.name(0, "seed").tempo(0, 600000).tempo(480, 250000).end();
  Track melody;
  melody.program(0, 0, 40)
      .on(0, 0, 60)
      .control(10, 0, 64, 127)
      .off(100, 0, 60)
      .control(50, 0, 64, 0)
      .bend(0, 0, 10000)
      .on(20, 0, 62)
      .off(200, 0, 62)
      .end();
  Track drums;
  drums.on(0, 9, 36).off(30, 9, 36).on(60, 9, 45).off(30, 9, 45).on(0, 9, 99).off(30, 9, 99).end();
  Track clash;
  clash.control(0, 12, 101, 0)
      .control(0, 12, 100, 0)
      .control(0, 12, 6, 12)
      .on(0, 12, 70)
      .bend(30, 12, 0)
      .off(60, 12, 70)
      .end();
  Track running(true);
  running.on(0, 1, 50).on(0, 1, 54).sysex(10, {0x41, 0xF7}).off(10, 1, 50).off(0, 1, 54).on(5, 1, 57, 0).end(10);
  Bytes whole = smf(1, 480, {conductor, melody, drums, clash});
  // A file cut in a copy, and one that goes on in zeros as a device would.
  Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
  Bytes zero_tail = smf(0, 96, {running});
  zero_tail.resize(zero_tail.size() + 4096, 0);
  return {whole, smf(0, 96, {running}), smf(0, 0xE728, {running, melody}), cut, zero_tail};
}

TEST(SongFuzz, MidiReaderSurvivesMutatedFiles) {
  std::vector<Bytes> good = seeds();
  std::mt19937 rng(1987);
  constexpr int rounds = 6000;
  int accepted = 0, refused = 0;
  for (int round = 0; round < rounds; ++round) {
    Bytes input = mutate(good[std::size_t(round) % good.size()], rng);
    SCOPED_TRACE("round " + std::to_string(round));
    kit::Warnings w;
    try {
      kit::midi::File file = kit::midi::read(input, "fuzz.mid", w);
      kit::midi::ConvertOptions options;
      options.ticks_per_second = round % 3 == 0 ? 1000 : 96;
      Bytes cmf = kit::midi::to_cmf(file, options, "fuzz.mid", w);
      ASSERT_LE(cmf.size(), kit::cmf::max_file_bytes);
      kit::cmf::check(cmf, "fuzz.mid", w, kit::midi::converted_origin);  // our own output must pass our check
      for (const auto& line : w) {
        ASSERT_EQ(line.rfind("fuzz.mid: ", 0), 0u) << line;
        ASSERT_EQ(line.find("end-of-track (FF 2F 00)"), std::string::npos) << line;
      }
      ++accepted;
    } catch (const tools::Failure& f) {
      std::string why = f.what();
      ASSERT_EQ(why.rfind("fuzz.mid: ", 0), 0u) << why;
      ASSERT_EQ(why.find('\n'), std::string::npos) << why;
      ++refused;
    }
    if (HasFatalFailure()) return;
  }
  std::printf("[ fuzz     ] %d mutated MIDI files: %d converted, %d refused\n", rounds, accepted, refused);
  RecordProperty("accepted", accepted);
  RecordProperty("refused", refused);
  EXPECT_GT(accepted, rounds / 20);  // mutations must get past the header checks into the converter
  EXPECT_GT(refused, rounds / 20);
}

}  // namespace
