// Bounded deterministic fuzzing of the FM song reader: mutated copies of our
// DRO, IMF, VGM, VGZ, RAW, HSC and RAD songs go through AdPlug and the
// transcription; each becomes a CMF that passes our own check, or fails with
// one tools::Failure line naming the file; nothing crashes, hangs or is left
// in the scratch directory.
#include "../../common/byte_mutator.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "../../tools/subprocess.h"
#include "common/tool_io.h"
#include "fm_song_fixtures.h"
#include "fm_tracker_fixtures.h"
#include "song/song_cmf.h"
#include "song/song_input.h"

namespace {

TEST(FmSongFuzz, ReaderSurvivesMutatedFiles) {
  std::vector<std::pair<std::string, fm_songs::Bytes>> seeds = {{"hsc", fm_trackers::hsc()},
                                                                {"rad", fm_trackers::rad()}};
  for (const auto& f : fm_songs::kFormats) seeds.push_back({f.name, f.encode(fm_songs::effects_song())});
  static const char spice[] = {'\x00', '\x01', '\x02', '\x20', '\x3F', '\x5A',
                               '\x61', '\x66', '\x80', '\xB0', '\xBD', '\xFF'};
  fuzzing::Mutation how;
  how.spice = std::string_view(spice, sizeof spice);
  how.hot_end = 40;  // the headers
  how.longest_run = 16;
  std::mt19937 rng(2612);
  tooltest::ScratchDir dir;
  constexpr int rounds = 700;
  int accepted = 0, refused = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto& seed = seeds[std::size_t(round) % seeds.size()];
    std::string path = dir.write("fuzz." + seed.first, fuzzing::mutate(seed.second, rng, how));
    SCOPED_TRACE("round " + std::to_string(round) + ", " + seed.first);
    kit::Warnings w;
    try {
      kit::Bytes cmf = kit::read_song(path, {}, w);
      ASSERT_LE(cmf.size(), kit::cmf::max_file_bytes);
      for (const auto& line : w) ASSERT_EQ(line.rfind(path + ": ", 0), 0u) << line;
      ++accepted;
    } catch (const tools::Failure& f) {
      std::string why = f.what();
      ASSERT_EQ(why.rfind(path + ": ", 0), 0u) << why;
      ASSERT_EQ(why.find('\n'), std::string::npos) << why;
      ++refused;
    }
    if (HasFatalFailure()) return;
    dir.remove("fuzz." + seed.first);
    ASSERT_TRUE(dir.entries().empty()) << "left behind: " << dir.entries().front();
  }
  std::printf("[ fuzz     ] %d mutated FM songs: %d converted, %d refused\n", rounds, accepted, refused);
  EXPECT_GT(accepted, rounds / 10);
  EXPECT_GT(refused, rounds / 20);
}

}  // namespace
