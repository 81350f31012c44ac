// Light deterministic fuzzing of kit::read_picture, in the manner of the
// asset tools' fuzz test: mutated copies of valid pictures of every format
// must give a well-formed picture or a one-line tools::Failure naming the
// file, never a crash, a hang or another exception.
#include "../../common/byte_mutator.h"
#include "ilbm_fixture.h"
#include "picture/picture_input.h"
#include "picture_fixtures.h"

#include "common/tool_io.h"

#include <chrono>
#include <random>

using namespace picture_fixtures;

// A longer run by hand: build with -DPICTURE_FUZZ_ROUNDS=N.
#ifndef PICTURE_FUZZ_ROUNDS
#define PICTURE_FUZZ_ROUNDS 2400
#endif

namespace {

// Headers decide the decoding path, so they take a third of the hits.
Bytes mutate(Bytes in, std::mt19937& rng, std::size_t hot_end) {
  fuzzing::Mutation how;
  how.hot_end = std::min(hot_end, in.size());
  return fuzzing::mutate(std::move(in), rng, how);
}

Bytes cut(Bytes file) {
  file.resize(file.size() / 2);
  return file;
}

Bytes zero_tail(Bytes file) {
  file.resize(file.size() + 4096, 0);
  return file;
}

}  // namespace

TEST(PictureFuzz, MutatedPicturesGiveAPictureOrAFailure) {
  // Small seeds, read with --fit so that a changed size still travels the
  // whole way (colours, scaling, DAC) instead of stopping at the size check.
  const Paletted art = pattern_picture(64, 48);
  Bytes rgb;
  for (std::uint8_t ix : art.indices)
    rgb.insert(rgb.end(), {art.palette[3 * ix], art.palette[3 * ix + 1], art.palette[3 * ix + 2]});
  struct Seed {
    const char* name;
    Bytes file;
    std::size_t header;  // bytes that decide how the rest is read
  } seeds[] = {
      {"art.png", png(art), 8 + 25 + 12 + 768},
      {"photo.png", png(64, 48, {}, {}, rgb), 8 + 25},
      {"art.pcx", pcx(art), 128},
      {"art.gif", gif(art), 13 + 768 + 12},
      {"art.bmp", bmp(64, 48, art.indices, art.palette, 8), 54 + 1024},
      {"photo.bmp", bmp(64, 48, rgb, {}, 24), 54},
      {"clear.bmp", bmp32(64, 48, rgb, Bytes(64 * 48, 0x80), true), 14 + 124},
      {"placed.gif", gif_on_screen(art, 80, 60, 9, 7, 3), 13 + 768 + 12},
      {"art.lbm", ilbm(art), 12 + 8 + 20 + 8},
      {"planes.lbm", ilbm(art, {.planes = 5, .byterun1 = false, .masking = 1}), 12 + 8 + 20 + 8},
      {"chunky.lbm", ilbm(art, {.pbm = true}), 12 + 8 + 20 + 8},
      {"deep.lbm", ilbm_deep(64, 48, rgb), 12 + 8 + 20 + 8},
      {"photo.jpg", jpeg(64, 48, rgb), 200},
      // Inputs that end too soon or go on after their end, as a file cut
      // in a copy or a device read as a file gives them.
      {"cut.png", cut(png(art)), 8 + 25},
      {"cut.gif", cut(gif(art)), 13},
      {"zero-tail.png", zero_tail(png(art)), 8 + 25},
      {"zero-tail.bmp", zero_tail(bmp(64, 48, art.indices, art.palette, 8)), 54},
  };
  constexpr int rounds = PICTURE_FUZZ_ROUNDS;
  std::mt19937 rng(1994);
  tooltest::ScratchDir dir;
  int accepted = 0;
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    const Seed& seed = seeds[round % std::size(seeds)];
    Bytes input = mutate(seed.file, rng, seed.header);
    if (round % 2 && input.size() > 8 && input[0] == 0x89) tooltest::fix_chunk_crcs(input);
    std::string path = dir.write(seed.name, input);
    kit::PictureOptions options{.quantize = round % 3 == 0, .dither = round % 6 == 0, .fit = true};
    kit::Warnings warnings;
    SCOPED_TRACE("round " + std::to_string(round) + " (" + seed.name + ")");
    try {
      kit::Picture p = kit::read_picture(path, options, warnings);
      ++accepted;
      ASSERT_EQ(p.indices.size(), kit::picture_bytes);
      ASSERT_EQ(p.palette.size(), kit::palette_bytes);
      for (auto v : p.palette) ASSERT_LE(v, 63);
    } catch (const tools::Failure& f) {
      std::string message = f.what();
      ASSERT_EQ(message.rfind(path + ": ", 0), 0u) << message;
      ASSERT_EQ(message.find('\n'), std::string::npos) << message;
    } catch (const std::exception& e) { FAIL() << "not a tools::Failure: " << e.what(); }
    for (const auto& w : warnings) ASSERT_EQ(w.rfind(path + ": ", 0), 0u) << w;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("inputs", rounds);
  RecordProperty("accepted", accepted);
  RecordProperty("seconds", std::to_string(seconds));
  std::printf("picture fuzz: %d inputs, %d read as pictures, %.2f s\n", rounds, accepted, seconds);
  EXPECT_GT(accepted, rounds / 20);  // enough get through that the fuzz reaches past the headers
  EXPECT_LT(accepted, rounds);       // and some do not, or the mutations change nothing that matters
}
