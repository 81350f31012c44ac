// Light deterministic fuzzing of the three tools: mutated copies of valid
// inputs must either convert to well-formed output or fail cleanly (exit 1,
// one line, nothing written), never crash or hang.
#include "../common/byte_mutator.h"
#include "cmf_reader.h"
#include "png_fixture.h"
#include "song/song_compile.h"
#include "subprocess.h"

#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <random>

using namespace tooltest;

namespace {

// Alphabet that reaches the parsers' corners: markup, notation and UTF-8 pieces.
const std::string spice = "{}[]=,#/|.+:x@ 0123456789abcdefghr\n\t\xE2\x96\x88\xC3\xA9\xFF\x80";

Bytes mutate(Bytes in, std::mt19937& rng, bool text, std::size_t hot_begin = 0, std::size_t hot_end = 0) {
  fuzzing::Mutation how;
  if (text) how.spice = spice;
  how.hot_begin = hot_begin;
  how.hot_end = hot_end;
  return fuzzing::mutate(std::move(in), rng, how);
}

Bytes read_asset(const char* name) {
  std::ifstream f(std::string(ASSETS_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs one mutated input; `check` judges the outputs of a successful run.
template <typename Check>
void fuzz_once(const std::string& tool, const Bytes& input, const std::vector<std::string>& outputs, int round,
               Check check) {
  ScratchDir dir;
  dir.write("in", input);
  std::vector<std::string> argv{tool, dir.path("in")};
  for (const auto& o : outputs) argv.push_back(dir.path(o));
  RunResult r = run(argv, 20000);
  SCOPED_TRACE("round " + std::to_string(round) + ": " + r.err);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.signal, 0);
  if (r.exit_code == 0) {
    EXPECT_TRUE(r.err.empty());
    std::vector<Bytes> out;
    for (const auto& o : outputs) out.push_back(dir.read(o));
    check(out);
  } else {
    ASSERT_EQ(r.exit_code, 1);
    EXPECT_TRUE(one_line(r.err));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in"});
  }
}

}  // namespace

TEST(ToolFuzz, MkpictureSurvivesMutatedPngs) {
  // Seeds of several colour types, depths and interlacing, so that mutated
  // headers lead into different decoding paths.
  std::vector<Bytes> seeds;
  for (int kind = 0; kind < 4; ++kind) {
    PngImage s;
    s.color_type = kind == 2 ? 2 : kind == 3 ? 4 : 3;  // palette, palette, RGB, grey + alpha
    s.bit_depth = kind == 1 ? 4 : 8;
    s.interlaced = kind == 1;
    int entries = kind == 1 ? 16 : 64;
    for (int i = 0; i < entries; ++i)
      s.palette.insert(s.palette.end(), {std::uint8_t(4 * i), 7, std::uint8_t(255 - i)});
    if (s.color_type != 3) s.palette.clear();
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        std::uint8_t v = std::uint8_t(((x / 8) ^ (y / 8)) % entries);
        if (s.color_type == 2) s.samples.insert(s.samples.end(), {v, std::uint8_t(v * 3), 9});
        else if (s.color_type == 4) s.samples.insert(s.samples.end(), {std::uint8_t(v * 4), 255});
        else s.samples.push_back(v);
      }
    seeds.push_back(encode_png(s));
  }
  // One cut in a copy, one that goes on in zeros as a device would.
  Bytes cut(seeds[0].begin(), seeds[0].begin() + std::ptrdiff_t(seeds[0].size() / 2));
  Bytes zero_tail = seeds[2];
  zero_tail.resize(zero_tail.size() + 4096, 0);
  seeds.push_back(cut);
  seeds.push_back(zero_tail);
  std::mt19937 rng(1991);
  int ok = 0;
  for (int round = 0; round < 240; ++round) {
    const Bytes& good = seeds[round % seeds.size()];
    Bytes m;
    if (round % 8 == 7) {
      // One byte of IHDR or PLTE changed and the CRCs made right: gets past
      // the checksums into mkpicture's own checks more often.
      m = good;
      m[8 + std::uniform_int_distribution<std::size_t>(0, 25 + 64 * 3)(rng)] = std::uint8_t(rng());
      fix_chunk_crcs(m);
    } else {
      m = mutate(good, rng, false, 8, 33 + 12 + 64 * 3);  // header, IHDR and PLTE are the hot spots
      if (round % 2) fix_chunk_crcs(m);
    }
    fuzz_once(MKPICTURE_PATH, m, {"pic.bin", "pal.bin"}, round, [&](const std::vector<Bytes>& out) {
      ++ok;
      EXPECT_EQ(out[0].size(), 307200u);
      ASSERT_EQ(out[1].size(), 768u);
      for (auto v : out[1]) ASSERT_LE(v, 63);
    });
    if (HasFatalFailure()) return;
  }
  RecordProperty("accepted", ok);
  EXPECT_GT(ok, 0);  // some mutations must get through, or the fuzz tests only the signature check
}

TEST(ToolFuzz, MkcreditsSurvivesMutatedText) {
  Bytes good = read_asset("credits.txt");
  ASSERT_FALSE(good.empty());
  std::mt19937 rng(1992);
  int ok = 0;
  for (int round = 0; round < 300; ++round) {
    fuzz_once(MKCREDITS_PATH, mutate(good, rng, true), {"screen.bin"}, round, [&](const std::vector<Bytes>& out) {
      ++ok;
      ASSERT_EQ(out[0].size(), 4000u);
      for (int i = 1; i < 4000; i += 2) ASSERT_EQ(out[0][i] & 0x80, 0);
      for (int i = 2 * 80 * 23; i < 4000; i += 2) ASSERT_EQ(out[0][i] | (out[0][i + 1] << 8), ' ' | (0x0F << 8));
    });
    if (HasFatalFailure()) return;
  }
  RecordProperty("accepted", ok);
  EXPECT_GT(ok, 0);
}

TEST(ToolFuzz, MkcmfSurvivesMutatedSongs) {
  Bytes good = read_asset("song.txt");
  ASSERT_FALSE(good.empty());
  std::mt19937 rng(1993);
  int ok = 0;
  for (int round = 0; round < 300; ++round) {
    fuzz_once(MKCMF_PATH, mutate(good, rng, true), {"song.cmf"}, round, [&](const std::vector<Bytes>& out) {
      ++ok;
      ASSERT_LE(out[0].size(), kit::cmf::max_file_bytes);
      CmfSong s = read_cmf(out[0]);
      EXPECT_EQ(check_rules(s), "");
      EXPECT_GE(s.tps, 19u);
      EXPECT_LE(s.tps, 32767u);
      EXPECT_GE(s.instrument_count, 1u);
      EXPECT_LE(s.instrument_count, 127u);
      EXPECT_EQ(s.music_offset, 0x28 + 16 * s.instrument_count);
    });
    if (HasFatalFailure()) return;
  }
  RecordProperty("accepted", ok);
  EXPECT_GT(ok, 0);
}
