// kit::read_picture: every format's path, the errors, colour reduction,
// fitting another size and the 6-bit DAC warning, on pictures the tests build.
#include "picture/picture_input.h"
#include "picture_fixtures.h"

#include "common/tool_io.h"

#include <cmath>
#include <functional>
#include <set>

using namespace picture_fixtures;
using kit::Picture;
using kit::PictureOptions;
using kit::Warnings;

namespace {

// Rounds to the nearest 6-bit step, which is not the same as dropping two bits: 3 gives 0.74, so
// 1, where 3 >> 2 would be 0. The expected palettes and the merge test below rest on this
// rounding.
std::uint8_t dac6(std::uint8_t v) { return std::uint8_t(std::lround(v * 63.0 / 255.0)); }

// Expected palette as read_picture returns it: 256 entries of three DAC values, with zeros after
// the last entry given. The input must hold at most 768 bytes, as the copy does not check the size
// of `out`.
Bytes dac_palette(const Bytes& palette8) {
  Bytes out(768, 0);
  for (std::size_t i = 0; i < palette8.size(); ++i) out[i] = dac6(palette8[i]);
  return out;
}

// A true-colour picture: colour of pixel (x, y) from `colour`.
Bytes rgb_picture(int width, int height, const std::function<std::array<std::uint8_t, 3>(int, int)>& colour) {
  Bytes rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows go top to bottom, so pixel (x, y) starts at byte 3 * (y * width + x); the tests index
      // the source by that rule.
      auto c = colour(x, y);
      rgb.insert(rgb.end(), c.begin(), c.end());
    }
  return rgb;
}

// 256 distinct colours in 16x16 tiles, first seen in an order unlike their values.
std::array<std::uint8_t, 3> tiles_of_256(int x, int y) {
  // Neighbouring tiles step by 11 across and by 3 down, modulo 256, so the top row starts with n =
  // 0, 11, 22. A palette sorted by value would therefore differ from one in order of appearance.
  int n = ((x / 16) * 11 + (y / 16) * 3) & 255;
  // n % 64 and n / 4 together determine n, which keeps the 256 colours apart, and all three
  // arguments stay within 0 to 63. For n = 70 they are 6, 17 and 57.
  return {from_dac(n % 64), from_dac(n / 4), from_dac(63 - n % 64)};
}

}  // namespace

TEST(PictureInput, PalettedFormatsKeepTheFilesIndicesAndPalette) {
  const Paletted art = pattern_picture();
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"art.png", png(art)},
      {"art.pcx", pcx(art)},
      {"art.gif", gif(art)},
      {"art.bmp", bmp(art.width, art.height, art.indices, art.palette, 8)},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings w;
    Picture p = kit::read_picture(dir.write(c.name, c.file), {}, w);
    EXPECT_TRUE(p.indices == art.indices);
    EXPECT_EQ(p.palette, dac_palette(art.palette));
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(w.empty()) << w.front();
  }
}

TEST(PictureInput, TrueColourGetsAPaletteInOrderOfFirstAppearance) {
  const Bytes rgb = rgb_picture(640, 480, tiles_of_256);
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"photo.png", png(640, 480, {}, {}, rgb)},
      {"photo.bmp", bmp(640, 480, rgb, {}, 24)},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings w;
    Picture p = kit::read_picture(dir.write(c.name, c.file), {}, w);
    ASSERT_EQ(p.indices.size(), kit::picture_bytes);
    // The number of entries met so far, which is also the one new index the next pixel may
    // introduce. The first pixel must be 0, and 1 may appear only after it.
    int next_new = 0;
    for (std::size_t i = 0; i < p.indices.size(); ++i) {
      int ix = p.indices[i];
      ASSERT_LE(ix, next_new) << "pixel " << i << " skips ahead in the order of appearance";
      if (ix == next_new) ++next_new;
      // The source has 8 bits per component and the returned palette 6, so the source goes through
      // dac6 before the comparison.
      for (int k = 0; k < 3; ++k) ASSERT_EQ(p.palette[3 * ix + k], dac6(rgb[3 * i + k])) << "pixel " << i;
    }
    // The picture holds 256 distinct colours, so this count shows that each got an entry and none
    // was left out.
    EXPECT_EQ(next_new, 256);
    EXPECT_TRUE(w.empty());
  }
}

TEST(PictureInput, FormatIsTakenFromTheContentNotTheName) {
  const Paletted art = pattern_picture();
  tooltest::ScratchDir dir;
  Warnings w;
  Picture p = kit::read_picture(dir.write("art.pcx", gif(art)), {}, w);
  EXPECT_TRUE(p.indices == art.indices);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("art.pcx: named as PCX but holds a GIF picture"), std::string::npos) << w[0];
  // A name the kit does not know says nothing about the content.
  w.clear();
  // The list was cleared first, so the mismatch warning of the GIF read cannot be taken for one of
  // this read.
  kit::read_picture(dir.write("art.img", pcx(art)), {}, w);
  EXPECT_TRUE(w.empty());
}

TEST(PictureInput, BadPicturesFailNamingTheFileAndTheProblem) {
  const Paletted art = pattern_picture();
  Paletted small = pattern_picture(320, 200);
  Paletted past_palette = art;
  past_palette.palette.resize(16 * 3);
  for (auto& ix : past_palette.indices) ix &= 15;
  // Has to follow the masking above, which would turn 16 into 0. This one pixel, at x 7 and y 5,
  // is the first index past a palette of entries 0 to 15, and the message must name its position.
  past_palette.indices[5 * 640 + 7] = 16;
  Bytes many = rgb_picture(640, 480, [](int x, int y) {
    // n runs from 0 to 299 and is split over red and green, since one byte cannot hold it: 299
    // becomes (43, 1, 7). That gives exactly 300 colours, 44 too many.
    int n = (y * 640 + x) % 300;
    return std::array<std::uint8_t, 3>{std::uint8_t(n), std::uint8_t(n >> 8), 7};
  });
  Bytes huge_png = png(8, 8, Bytes(64, 0), {0, 0, 0});
  // Width and height are big-endian 32-bit numbers at bytes 16 and 20 of a PNG, so only their low
  // halves need changing.
  huge_png[18] = 0x4E, huge_png[19] = 0x20, huge_png[22] = 0x4E, huge_png[23] = 0x20;  // 20,000 x 20,000
  // The header chunk's checksum covers the size just changed. Without new checksums the file could
  // be refused as corrupt before its size is judged.
  tooltest::fix_chunk_crcs(huge_png);
  Bytes png_file = png(art), gif_file = gif(art), pcx_file = pcx(art),
        bmp_file = bmp(640, 480, art.indices, art.palette, 8);
  // The length of 4 covers just the form type, so this is a well-formed container with no chunks
  // in it.
  Bytes ilbm{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'};
  struct Case {
    const char* name;
    Bytes file;
    // Part of the message, not all of it; the loop looks for the file name separately.
    const char* expect;
  } cases[] = {
      {"notes.png", Bytes{'h', 'e', 'l', 'l', 'o'},
       "not a picture the kit reads (PNG, PCX, GIF, BMP, ILBM or JPEG)"},
      {"empty.gif", Bytes{}, "not a picture the kit reads"},
      {"amiga.lbm", ilbm, "corrupt ILBM: no BMHD chunk"},
      {"small.png", png(small), "picture is 320x200, must be 640x480 (use --fit to scale it)"},
      {"small.pcx", pcx(small), "picture is 320x200, must be 640x480"},
      {"many.png", png(640, 480, {}, {}, many), "many.png: 300 colours; the loader shows 256 (use --quantize)"},
      {"many.bmp", bmp(640, 480, many, {}, 24), "many.bmp: 300 colours; the loader shows 256 (use --quantize)"},
      {"index.png", png(past_palette), "pixel (7,5) uses colour index 16 but the palette has only 16 entries"},
      {"cut.png", Bytes(png_file.begin(), png_file.begin() + 200), "corrupt PNG"},
      {"huge.png", huge_png, "too large to read"},
      {"cut.gif", Bytes(gif_file.begin(), gif_file.begin() + std::ptrdiff_t(gif_file.size() / 2)), "corrupt GIF"},
      {"cut.pcx", Bytes(pcx_file.begin(), pcx_file.begin() + std::ptrdiff_t(pcx_file.size() / 2)), "corrupt PCX"},
      {"cut.bmp", Bytes(bmp_file.begin(), bmp_file.begin() + std::ptrdiff_t(bmp_file.size() / 2)),
       "truncated BMP"},
      {"cut_screen.gif", Bytes(gif_file.begin(), gif_file.begin() + 400),
       "corrupt GIF: the file ends at byte 400"},
      {"huge.gif", gif_on_screen(small, 60000, 60000, 0, 0, 0), "picture is 60000x60000, too large to read"},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = failure_of(dir.write(c.name, c.file));
    EXPECT_NE(message.find(c.name), std::string::npos) << message;
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
    // Each failure must fit on one line, so a line break anywhere in the message is an error.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  EXPECT_NE(failure_of("/nonexistent/absent.png").find("absent.png"), std::string::npos);
}

TEST(PictureInput, QuantizeReducesManyColoursAndDitherSpreadsTheError) {
  // A smooth two-way ramp: 65,536 colours, far more than 256.
  const Bytes rgb = rgb_picture(640, 480, [](int x, int y) {
    // Both ramps rise by at most 1 per pixel, so integer division still reaches every value from 0
    // to 255 in each direction.
    return std::array<std::uint8_t, 3>{std::uint8_t(x * 255 / 639), std::uint8_t(y * 255 / 479), 96};
  });
  tooltest::ScratchDir dir;
  std::string path = dir.write("ramp.png", png(640, 480, {}, {}, rgb));
  ASSERT_NE(failure_of(path).find("colours; the loader shows 256 (use --quantize)"), std::string::npos);

  // The mean error over 8x8 blocks: what the eye sees from a distance.
  auto block_error = [&](const Picture& p) {
    double total = 0;
    for (int by = 0; by < 480; by += 8)
      for (int bx = 0; bx < 640; bx += 8)
        for (int k = 0; k < 3; ++k) {
          double want = 0, got = 0;
          for (int y = by; y < by + 8; ++y)
            for (int x = bx; x < bx + 8; ++x) {
              std::size_t i = std::size_t(y) * 640 + x;
              want += rgb[3 * i + k] * 63.0 / 255.0;
              got += p.palette[3 * p.indices[i] + k];
            }
          // The absolute value is taken after summing the 64 pixels, so errors of opposite sign
          // cancel within a block. Taken per pixel, it would hide the gain from dithering, which
          // trades exact pixels for a right average.
          total += std::abs(want - got) / 64;
        }
    return total / (80 * 60 * 3);
  };
  Warnings w;
  Picture plain = kit::read_picture(path, {.quantize = true}, w);
  Picture dithered = kit::read_picture(path, {.quantize = true, .dither = true}, w);
  for (const Picture* p : {&plain, &dithered}) {
    ASSERT_EQ(p->indices.size(), kit::picture_bytes);
    ASSERT_EQ(p->palette.size(), 768u);
    for (auto v : p->palette) ASSERT_LE(v, 63);
    EXPECT_LT(block_error(*p), 1.5);  // close to the ramp, in DAC steps
  }
  // Guards the comparison below: an ignored dither option would give two equal pictures.
  EXPECT_NE(plain.indices, dithered.indices);
  EXPECT_LT(block_error(dithered), block_error(plain));
}

TEST(PictureInput, FitScalesIntoTheScreenAndFillsWithTheEntryNearestBlackWhenNoneIsFree) {
  struct Case {
    int width, height;
    // The scale is the smaller of 640 / width and 480 / height, and the result is centred. For
    // 100x300 that is min(6.4, 1.6) = 1.6, giving 160x480 with (640 - 160) / 2 = 240 columns on
    // the left.
    int left, top, inner_width, inner_height;  // where the picture lands
  } cases[] = {
      {320, 200, 0, 40, 640, 400},   // the era's 320x200: doubled, bars above and below
      {100, 300, 240, 0, 160, 480},  // tall: bars left and right
      {1280, 960, 0, 0, 640, 480},   // the same shape, twice the size
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Paletted art = pattern_picture(c.width, c.height);
    // The darkest entry is neither the first nor the last one.
    for (int e = 0; e < 256; ++e)
      if (art.palette[3 * e] + art.palette[3 * e + 1] + art.palette[3 * e + 2] < 30) art.palette[3 * e] = 40;
    // Comes after the loop, which would otherwise raise this entry's red to 40. Every other entry
    // now sums to at least 30 and this one to 12, so it is the single nearest to black.
    art.palette[3 * 77] = art.palette[3 * 77 + 1] = art.palette[3 * 77 + 2] = 4;
    Warnings w;
    std::string path = dir.write("art.pcx", pcx(art));
    Picture p = kit::read_picture(path, {.fit = true}, w);
    ASSERT_EQ(p.indices.size(), kit::picture_bytes);
    // Only a picture that leaves part of the screen bare needs a margin colour, so the 1280x960
    // case must give no warning.
    const bool margins = c.inner_width != 640 || c.inner_height != 480;
    ASSERT_EQ(w.size(), margins ? 1u : 0u);
    if (margins) {
      EXPECT_EQ(w[0], path +
                          ": the picture uses all 256 colours, none is black; the margins of --fit show entry 77 "
                          "(4,4,4), the nearest to black");
    }
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        std::uint8_t got = p.indices[std::size_t(y) * 640 + x];
        int ix = x - c.left, iy = y - c.top;
        if (ix < 0 || iy < 0 || ix >= c.inner_width || iy >= c.inner_height) {
          ASSERT_EQ(got, 77) << "margin at " << x << "," << y;
        } else {
          // The source pixel under the centre of the screen's pixel.
          int sx = (2 * ix + 1) * c.width / (2 * c.inner_width);
          // Doubling both sides keeps the half-pixel centre in integers. With 200 rows shown on
          // 400, iy 0 and 1 give row 0 and iy 2 gives 5 * 200 / 800 = 1. Halving 960 rows picks
          // row 1 for iy 0.
          int sy = (2 * iy + 1) * c.height / (2 * c.inner_height);
          ASSERT_EQ(got, art.indices[std::size_t(sy) * c.width + sx]) << "at " << x << "," << y;
        }
      }
    // The margins borrow entry 77 as it is; no entry may be changed, since the picture uses them
    // all.
    EXPECT_EQ(p.palette, dac_palette(art.palette));
  }
}

TEST(PictureInput, WarnsWhenTheDacMergesEntriesThePictureUses) {
  Paletted art = pattern_picture();
  for (auto& ix : art.indices) ix = ix % 16;  // entries 0-15 used, 16-255 not
  auto set = [&](int e, int r, int g, int b) {
    art.palette[3 * e] = std::uint8_t(r), art.palette[3 * e + 1] = std::uint8_t(g),
                    art.palette[3 * e + 2] = std::uint8_t(b);
  };
  set(12, 100, 100, 100), set(13, 101, 100, 100);  // 25,25,25 both
  set(40, 200, 0, 0), set(41, 201, 0, 0);          // merge too, but no pixel uses them
  tooltest::ScratchDir dir;
  std::string path = dir.write("grey.png", png(art));
  Warnings w;
  kit::read_picture(path, {}, w);
  ASSERT_EQ(w.size(), 1u);
  // Further merges are added to the same line, so the count of warnings alone would not reveal 40
  // and 41. The absence of an "and 1 more" ending shows that they were left out.
  EXPECT_EQ(w[0], path + ": palette entries 12 and 13 become the same colour on the VGA's 6-bit DAC");

  set(3, 0, 0, 4), set(5, 0, 0, 3);  // 0,0,1 both: a second merge is counted on the same line
  path = dir.write("grey2.png", png(art));
  w.clear();
  kit::read_picture(path, {}, w);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(
      w[0],
      path +
          ": palette entries 3 and 5 become the same colour on the VGA's 6-bit DAC (and 1 more entry likewise)");
}

TEST(PictureInput, FitMarginsAreBlack) {
  // 320x200 doubled: bars of 40 rows above and below.
  struct Case {
    const char* name;
    int colours;       // indices the picture uses, 0 to colours-1
    int entries;       // in the palette
    int black_at;      // an entry already black, or -1
    int expect_entry;  // the entry the margins use
  } cases[] = {
      {"few.png", 16, 16, -1, 16},        // a new entry past the last
      {"has_black.png", 16, 16, 9, 9},    // the picture's own black
      {"unused.png", 200, 256, -1, 200},  // the first entry no pixel uses, made black
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paletted art = pattern_picture(320, 200);
    for (auto& ix : art.indices) ix = std::uint8_t(ix % c.colours);
    // Every component becomes at least 32, or 8 on the DAC. The black entry is written after this,
    // or it would be lifted too.
    for (std::size_t k = 0; k < art.palette.size(); ++k) art.palette[k] |= 0x20;  // nothing black by chance
    art.palette.resize(3 * std::size_t(c.entries));
    if (c.black_at >= 0) std::fill_n(&art.palette[3 * std::size_t(c.black_at)], 3, 0);
    Warnings w;
    // PNG keeps the entry count (a PCX pads its palette to 256).
    Picture p = kit::read_picture(dir.write(c.name, png(art)), {.fit = true}, w);
    EXPECT_TRUE(w.empty()) << w.front();
    // The first and last row of each bar, so a bar one row too short at either edge is caught.
    for (int y : {0, 39, 440, 479}) ASSERT_EQ(p.indices[std::size_t(y) * 640 + 100], c.expect_entry) << y;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.palette[3 * c.expect_entry + k], 0);
    // The picture's own entries are as they were.
    for (int e = 0; e < c.colours; ++e) {
      if (e == c.black_at) continue;
      ASSERT_EQ(p.palette[3 * e], dac6(art.palette[3 * e])) << e;
    }
  }
}

TEST(PictureInput, TransparentPixelsShowTheBackground) {
  // Three columns: clear, half clear, opaque, over a colour of the picture.
  Bytes rgba;
  // Columns 0-199 have alpha 0, 200-399 have 128 and the rest 255. The half clear ones count as
  // transparent in the warning: 2 * 200 * 480 = 192,000.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      rgba.insert(rgba.end(), {200, 100, 40, std::uint8_t(x < 200 ? 0 : x < 400 ? 128 : 255)});
  Paletted art = pattern_picture();
  for (auto& ix : art.indices) ix &= 15;
  art.palette.resize(48);
  tooltest::PngImage clear_entry;
  clear_entry.width = 640, clear_entry.height = 480, clear_entry.palette = art.palette,
  clear_entry.samples = art.indices;
  // One alpha per palette entry, in order; PNG takes the entries past the end of this list as
  // opaque.
  clear_entry.trns = {255, 255, 255, 0};  // entry 3 clear
  struct Case {
    const char* name;
    Bytes file;
    kit::PictureOptions options;
    // Blending happens on the 8-bit values, then the DAC rounding. Red 200 at alpha 128 over black
    // is about 100, shown as 25; over white it is about 227, shown as 56.
    std::array<int, 3> clear, half;  // DAC values shown; half: -1 for the paletted case
    const char* warning;
  } cases[] = {
      {"over_black.png",
       png_rgba(640, 480, rgba),
       {},
       {0, 0, 0},
       {25, 12, 5},
       "192,000 pixels are transparent, shown on black (--background RRGGBB for another colour)"},
      {"over_white.png",
       png_rgba(640, 480, rgba),
       {.background = {255, 255, 255}, .background_given = true},
       {63, 63, 63},
       {56, 44, 36},
       nullptr},
      {"entry.png",
       tooltest::encode_png(clear_entry),
       {.background = {0, 0, 255}, .background_given = true},
       {0, 0, 63},
       {-1, -1, -1},
       nullptr},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings w;
    std::string path = dir.write(c.name, c.file);
    Picture p = kit::read_picture(path, c.options, w);
    // Looks up the colour a pixel ends up with, since these true-colour cases fix the colours and
    // not the palette entries that hold them.
    auto shown = [&](std::size_t i) {
      const std::uint8_t* e = &p.palette[3 * p.indices[i]];
      return std::array<int, 3>{e[0], e[1], e[2]};
    };
    if (c.half[0] >= 0) {
      EXPECT_EQ(shown(5 * 640 + 100), c.clear);
      EXPECT_EQ(shown(5 * 640 + 300), c.half);
      EXPECT_EQ(shown(5 * 640 + 500), (std::array<int, 3>{49, 25, 10}));
    } else {
      // A transparent palette entry is handled in the palette alone: the pixels keep their
      // indices, and entry 3, at bytes 9 to 11, takes the background colour.
      EXPECT_TRUE(p.indices == art.indices);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(p.palette[9 + k], c.clear[k]);
      // Entry 2 is listed as opaque, so its red must come through unchanged by the background.
      EXPECT_EQ(p.palette[6], dac6(art.palette[6]));
    }
    if (c.warning) {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0], path + ": " + c.warning);
    } else {
      // A background that was asked for is no surprise, so the transparent pixels go unmentioned.
      EXPECT_TRUE(w.empty()) << w.front();
    }
  }
}
