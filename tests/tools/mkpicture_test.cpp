// mkpicture: PNG in, stored picture and palette out.
#include "picture/picture_convert.h"
#include "png_fixture.h"
#include "subprocess.h"

#include <gtest/gtest.h>
#include <png.h>

using namespace tooltest;

namespace {

// The one size mkpicture takes, 307200 pixels; bad_pictures() tries 639 wide and 481 high.
constexpr int W = 640, H = 480;

// Runs mkpicture on `png` in a scratch dir; outputs are "pic.bin", "pal.bin".
struct Converted {
  RunResult run;
  Bytes pixels, palette;
};

// The caller owns `dir`, so it can still list what the run left there. Both outputs are read
// whatever the exit code, so check run.exit_code before relying on them.
Converted convert(const ScratchDir& dir, const Bytes& png, const std::string& name = "in.png") {
  dir.write(name, png);
  Converted c{tooltest::run({MKPICTURE_PATH, dir.path(name), dir.path("pic.bin"), dir.path("pal.bin")}), {}, {}};
  c.pixels = dir.read("pic.bin");
  c.palette = dir.read("pal.bin");
  return c;
}

// A palette picture whose index at (x, y) is (x + 3y) mod `entries`.
PngImage indexed(int entries, int bit_depth = 8) {
  // Samples are one byte per pixel even for depths below 8; encode_png has libpng pack them.
  // Palette entry i is (i, 255 - i, 7i mod 256), so entry 100 is (100, 155, 188).
  PngImage s;
  s.bit_depth = bit_depth;
  for (int i = 0; i < entries; ++i) {
    s.palette.push_back(std::uint8_t(i));
    s.palette.push_back(std::uint8_t(255 - i));
    s.palette.push_back(std::uint8_t(i * 7));
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s.samples.push_back(std::uint8_t((x + 3 * y) % entries));
  return s;
}

// A truecolour picture in which colour k = (k, k ^ 55h, 255 - k) sits at every
// (x, y) with (x + y) mod 256 = k: row 0 meets colours 0..255 in order.
PngImage truecolour(int color_type, int bit_depth = 8) {
  PngImage s;
  s.color_type = color_type;
  s.bit_depth = bit_depth;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Red alone equals k, so the 256 colours are all distinct and just fill the palette. For k =
      // 1 the colour is (1, 54h, 254).
      int k = (x + y) % 256;
      std::uint8_t rgba[4] = {std::uint8_t(k), std::uint8_t(k ^ 0x55), std::uint8_t(255 - k), 255};
      int n = color_type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
      for (int c = 0; c < n; ++c) {
        s.samples.push_back(rgba[c]);
        // PNG stores 16-bit samples high byte first, so the byte that counts is pushed before this
        // one.
        if (bit_depth == 16) s.samples.push_back(std::uint8_t(~rgba[c]));  // low byte: cut away
      }
    }
  return s;
}

}  // namespace

TEST(PictureTool, IndexedPngKeepsIndicesAndConvertsPalette) {
  ScratchDir dir;
  Converted c = convert(dir, encode_png(indexed(256)));
  ASSERT_EQ(c.run.exit_code, 0) << c.run.err;
  EXPECT_TRUE(c.run.err.empty());
  ASSERT_EQ(c.pixels.size(), 307200u);
  ASSERT_EQ(c.palette.size(), 768u);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(c.pixels[y * W + x], (x + 3 * y) % 256) << x << "," << y;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(c.palette[3 * i], mkpicture::dac6(std::uint8_t(i))) << i;
    EXPECT_EQ(c.palette[3 * i + 1], mkpicture::dac6(std::uint8_t(255 - i))) << i;
    EXPECT_EQ(c.palette[3 * i + 2], mkpicture::dac6(std::uint8_t(i * 7))) << i;
  }
  // The bank edge: byte 65536 is pixel (256, 102), byte 65535 pixel (255, 102).
  EXPECT_EQ(c.pixels[65535], (255 + 306) % 256);
  // Row 102 starts at 102 * 640 = 65280, so x = 256 gives byte 65536. The two expected indices are
  // 561 % 256 = 49 and 562 % 256 = 50, different on purpose of the check: a repeated or skipped
  // byte at the edge shows.
  EXPECT_EQ(c.pixels[65536], (256 + 306) % 256);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "pal.bin", "pic.bin"}));
}

TEST(PictureTool, ShortPalettesAndSmallDepthsLeaveTheRestBlack) {
  struct Case {
    int entries, depth;
    bool interlaced;
  } cases[] = {{16, 4, false}, {2, 1, false}, {200, 8, true}, {4, 2, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE("entries " + std::to_string(k.entries) + " depth " + std::to_string(k.depth));
    ScratchDir dir;
    PngImage s = indexed(k.entries, k.depth);
    s.interlaced = k.interlaced;
    Converted c = convert(dir, encode_png(s));
    ASSERT_EQ(c.run.exit_code, 0) << c.run.err;
    // A step of 7 keeps the test quick and still meets every row position of Adam7's 8-row
    // pattern, as 7 and 8 share no factor.
    for (int y = 0; y < H; y += 7)
      for (int x = 0; x < W; ++x) ASSERT_EQ(c.pixels[y * W + x], (x + 3 * y) % k.entries) << x << "," << y;
    // The last entry given must survive. Green is tested because it is not zero here: with 16
    // entries it is 255 - 15 = 240.
    EXPECT_EQ(c.palette[3 * (k.entries - 1) + 1], mkpicture::dac6(std::uint8_t(255 - (k.entries - 1))));
    // With 16 entries this covers bytes 48 to 767.
    for (std::size_t b = 3 * k.entries; b < 768; ++b) ASSERT_EQ(c.palette[b], 0) << b;
  }
}

// Row 0 shows colour k at x = k, so index and colour number agree. The interlaced case requires
// the order of the finished picture, not of the passes: Adam7's first pass takes pixels 0, 8, 16
// of row 0, which would give colour 8 the index 1.
TEST(PictureTool, TruecolourGetsIndicesInOrderOfFirstAppearance) {
  struct Case {
    const char* what;
    int type, depth;
    bool interlaced;
  } cases[] = {{"RGB", PNG_COLOR_TYPE_RGB, 8, false},
               {"opaque RGBA", PNG_COLOR_TYPE_RGBA, 8, false},
               {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, false},
               {"interlaced RGB", PNG_COLOR_TYPE_RGB, 8, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    PngImage s = truecolour(k.type, k.depth);
    s.interlaced = k.interlaced;
    Converted c = convert(dir, encode_png(s));
    ASSERT_EQ(c.run.exit_code, 0) << c.run.err;
    for (int y = 0; y < H; y += 5)
      for (int x = 0; x < W; ++x) ASSERT_EQ(c.pixels[y * W + x], (x + y) % 256) << x << "," << y;
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(c.palette[3 * i], mkpicture::dac6(std::uint8_t(i))) << i;
      ASSERT_EQ(c.palette[3 * i + 1], mkpicture::dac6(std::uint8_t(i ^ 0x55))) << i;
      ASSERT_EQ(c.palette[3 * i + 2], mkpicture::dac6(std::uint8_t(255 - i))) << i;
    }
  }
}

TEST(PictureTool, GreyAndPaletteEdgesTo6Bits) {
  // Grey levels 0, 128, 255 first appear in that order: entries 0, 1, 2.
  PngImage s;
  // No palette is set, so the tool has to build one from the grey levels, as it does for
  // truecolour.
  s.color_type = PNG_COLOR_TYPE_GRAY;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s.samples.push_back(x < 10 ? 0 : x < 20 ? 128 : 255);
  ScratchDir dir;
  Converted c = convert(dir, encode_png(s));
  ASSERT_EQ(c.run.exit_code, 0) << c.run.err;
  // 128 becomes 32 and 255 becomes 63, the top of the 6-bit range. The fourth entry has no colour
  // and must be black.
  EXPECT_EQ(Bytes(c.palette.begin(), c.palette.begin() + 12), (Bytes{0, 0, 0, 32, 32, 32, 63, 63, 63, 0, 0, 0}));
  EXPECT_EQ(c.pixels[5], 0);
  EXPECT_EQ(c.pixels[15], 1);
  EXPECT_EQ(c.pixels[W * H - 1], 2);
}

namespace {

struct BadCase {
  const char* what;
  Bytes png;
  const char* expect;  // part of the message
};

// Most cases start from a picture that would convert and change one thing, so that the message can
// be tied to that defect.
std::vector<BadCase> bad_pictures() {
  std::vector<BadCase> cases;
  Bytes good = encode_png(indexed(256));
  cases.push_back({"text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not a PNG"});
  cases.push_back({"empty file", Bytes{}, "not a PNG"});
  cases.push_back({"truncated", Bytes(good.begin(), good.begin() + good.size() / 2), "corrupt"});
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x40;  // inside IDAT: the CRC no longer fits
  cases.push_back({"bad CRC", flipped, "corrupt"});
  PngImage narrow = indexed(256);
  narrow.width = 639;
  // The samples must match the new width, because encode_png steps through them by a stride
  // computed from it.
  narrow.samples.resize(639 * 480);
  cases.push_back({"639 wide", encode_png(narrow), "639x480"});
  PngImage tall = indexed(256);
  tall.height = 481;
  // Adds the 481st row, filled with index 0; without it encode_png would read past the end of the
  // samples.
  tall.samples.resize(640 * 481);
  cases.push_back({"481 high", encode_png(tall), "640x481"});
  PngImage many;
  many.color_type = PNG_COLOR_TYPE_RGB;
  // When i % 257 is 256 the red byte wraps to 0, and blue = 1 keeps that colour apart from colour
  // 0. This makes 257 colours, the last first met at pixel 256.
  for (int i = 0; i < W * H; ++i) {
    many.samples.push_back(std::uint8_t(i % 257));
    many.samples.push_back(0);
    many.samples.push_back(std::uint8_t(i % 257 == 256));
  }
  cases.push_back({"257 colours", encode_png(many), "more than 256 colours"});
  PngImage alpha = truecolour(PNG_COLOR_TYPE_RGBA);
  // Four bytes per pixel, the fourth being alpha: this is pixel (7, 100), one step below opaque.
  alpha.samples[4 * (W * 100 + 7) + 3] = 254;
  cases.push_back({"one translucent pixel", encode_png(alpha), "pixel (7,100) is transparent"});
  PngImage trns = indexed(256);
  // Alpha for entries 0 to 2. Entry 2 is fully transparent and is in use, first at pixel (2, 0).
  trns.trns = {255, 255, 0};
  cases.push_back({"palette tRNS", encode_png(trns), "transparent"});
  PngImage keyed = truecolour(PNG_COLOR_TYPE_RGB);
  keyed.trns_colour = true;
  // This is truecolour()'s colour for k = 5, which the picture contains, for instance at (5, 0).
  keyed.trns_r = 5, keyed.trns_g = 5 ^ 0x55, keyed.trns_b = 250;
  cases.push_back({"RGB tRNS colour in use", encode_png(keyed), "transparent"});
  PngImage short_plte = indexed(256);
  // The pixels still use indices up to 255. encode_png turns off libpng's own index check so that
  // such a file can be made.
  short_plte.palette.resize(3 * 100);
  cases.push_back({"index past the palette", encode_png(short_plte), "only 100 entries"});
  return cases;
}

}  // namespace

TEST(PictureTool, BadInputFailsOnOneLineAndWritesNothing) {
  for (const auto& k : bad_pictures()) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    // A name other than the default shows that the message takes it from the command line.
    Converted c = convert(dir, k.png, "art.png");
    EXPECT_EQ(c.run.exit_code, 1);
    EXPECT_TRUE(one_line(c.run.err)) << c.run.err;
    EXPECT_NE(c.run.err.find("art.png"), std::string::npos) << c.run.err;
    EXPECT_NE(c.run.err.find(k.expect), std::string::npos) << c.run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"art.png"});
  }
}

TEST(PictureTool, NoOutputUnlessBothCanBeWritten) {
  ScratchDir dir;
  dir.write("in.png", encode_png(indexed(256)));
  // pic.bin could be written here, but the directory for pal.bin does not exist. The first output
  // must not be left behind alone.
  RunResult r = run({MKPICTURE_PATH, dir.path("in.png"), dir.path("pic.bin"), dir.path("missing/pal.bin")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  EXPECT_NE(r.err.find("missing/pal.bin"), std::string::npos) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});

  r = run({MKPICTURE_PATH, dir.path("absent.png"), dir.path("pic.bin"), dir.path("pal.bin")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("absent.png"), std::string::npos) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
}

TEST(PictureTool, UsageAndHelp) {
  RunResult r = run({MKPICTURE_PATH, "only-one-argument.png"});
  // Exit code 2 is for wrong usage, 1 for a failed conversion, and help goes to standard output
  // with 0.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  r = run({MKPICTURE_PATH, "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("6 bits"), std::string::npos);
}

// The loader's tests find a misplaced pixel by these properties of the show's
// picture; a new picture must keep them.
TEST(PictureAsset, UsesHighIndicesAndDiffersAcrossBankAndChunkEdges) {
  ScratchDir dir;
  RunResult r = run({MKPICTURE_PATH, ASSETS_DIR "/picture.png", dir.path("pic.bin"), dir.path("pal.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Bytes p = dir.read("pic.bin"), pal = dir.read("pal.bin");
  ASSERT_EQ(p.size(), 307200u);
  // A chunk is 61440 bytes, or 96 rows of 640, and five of them make up the picture. Each needs
  // its share of indices with the top bit set.
  for (int chunk = 0; chunk < 5; ++chunk) {
    int high = 0;
    for (int i = chunk * 61440; i < (chunk + 1) * 61440; ++i) high += p[i] >= 0x80;
    EXPECT_GT(high, 1000) << "chunk " << chunk;
  }
  // The last row of each chunk but the final one: row 95 ends chunk 0 and row 96 begins chunk 1.
  // The rows on either side must differ, or a shift by one row at the edge would not show.
  for (int row : {95, 191, 287, 383}) {
    int differ = 0;
    for (int x = 0; x < W; ++x) differ += p[row * W + x] != p[(row + 1) * W + x];
    EXPECT_GT(differ, 100) << "rows " << row << "/" << row + 1;
  }
  // Pixels 65535 and 65536, the two sides of the 64 KB bank edge.
  EXPECT_NE(p[102 * W + 255], p[102 * W + 256]);
  int used = 0;
  bool seen[256] = {};
  // The comma keeps the order: a value is counted while still unseen, then marked.
  for (auto v : p) used += !seen[v], seen[v] = true;
  EXPECT_GT(used, 128);
  for (auto v : pal) ASSERT_LE(v, 63);
}
