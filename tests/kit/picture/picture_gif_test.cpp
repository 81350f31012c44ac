// GIF: the LZW data checked before GraphicsMagick fills in what it lacks, a
// frame placed on its logical screen, a transparent entry on the background.
#include "picture/picture_input.h"
#include "picture_fixtures.h"

#include "common/tool_io.h"

using namespace picture_fixtures;

namespace {

std::uint8_t dac6(std::uint8_t v) { return std::uint8_t((v * 63 + 127) / 255); }

// A GIF as GraphicsMagick's writer codes it: real LZW, codes growing from 9
// to 12 bits, strings of many pixels, as the files people have are.
Bytes gif_by_library(const Paletted& p) {
  Magick::InitializeMagick(nullptr);
  Bytes rgb;
  for (std::uint8_t ix : p.indices) rgb.insert(rgb.end(), &p.palette[3 * ix], &p.palette[3 * ix + 3]);
  Magick::Image image(p.width, p.height, "RGB", Magick::CharPixel, rgb.data());
  image.magick("GIF");
  Magick::Blob blob;
  image.write(&blob);
  const auto* data = static_cast<const std::uint8_t*>(blob.data());
  return Bytes(data, data + blob.length());
}

// Where the first image's LZW data begins (after the code size byte).
std::size_t lzw_start(const Bytes& gif) {
  std::size_t at = 13 + ((gif[10] & 0x80) ? std::size_t(3) << ((gif[10] & 7) + 1) : 0);
  while (gif[at] == 0x21) {
    at += 2;
    while (gif[at]) at += gif[at] + 1;
    ++at;
  }
  const std::uint8_t flags = gif[at + 9];
  at += 10 + ((flags & 0x80) ? std::size_t(3) << ((flags & 7) + 1) : 0);
  return at + 1;
}

}  // namespace

TEST(PictureGif, DamagedLzwDataIsAnErrorNamingTheFile) {
  // Few colours in wide bands: strings of many pixels, as in drawn art.
  Paletted art = pattern_picture();
  for (std::size_t i = 0; i < art.indices.size(); ++i)
    art.indices[i] = std::uint8_t((i % 640) / 40 + (i / 640) / 60 * 16);
  const Bytes good = gif_by_library(art);
  tooltest::ScratchDir dir;
  kit::Warnings w;
  // The library orders the palette its own way: the colours are compared.
  const kit::Picture read = kit::read_picture(dir.write("good.gif", good), {}, w);
  for (std::size_t i = 0; i < art.indices.size(); ++i)
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(read.palette[3 * read.indices[i] + k], dac6(art.palette[3 * art.indices[i] + k])) << "pixel " << i;

  const std::size_t data = lzw_start(good);
  struct Case {
    const char* name;
    std::size_t at;  // a byte of the LZW data, from its start
    std::uint8_t xor_with;
  } cases[] = {
      {"early.gif", 40, 0x10},
      {"middle.gif", (good.size() - data) / 2, 0x01},
      {"late.gif", (good.size() - data) * 4 / 5, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    std::size_t at = data + c.at;
    if (at % 256 == data % 256) ++at;  // not a sub-block's length byte
    bad[at] ^= c.xor_with;
    std::string message = failure_of(dir.write(c.name, bad));
    EXPECT_EQ(message.rfind(dir.path(c.name) + ": corrupt GIF: ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(PictureGif, AFrameSmallerThanItsScreenIsPlacedOnIt) {
  const Paletted frame = pattern_picture(100, 80);
  struct Case {
    const char* name;
    int screen_width, screen_height, left, top, background;
    kit::PictureOptions options;
  } cases[] = {
      {"placed.gif", 640, 480, 200, 150, 5, {}},
      {"corner.gif", 640, 480, 540, 400, 250, {}},
      {"fitted.gif", 320, 240, 10, 20, 77, {.fit = true}},  // the screen is what --fit scales
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::Warnings w;
    kit::Picture p = kit::read_picture(
        dir.write(c.name, gif_on_screen(frame, c.screen_width, c.screen_height, c.left, c.top, c.background)),
        c.options, w);
    const int scale = 640 / c.screen_width;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const int sx = x / scale - c.left, sy = y / scale - c.top;
        const bool inside = sx >= 0 && sy >= 0 && sx < frame.width && sy < frame.height;
        const int want = inside ? frame.indices[std::size_t(sy) * frame.width + sx] : c.background;
        ASSERT_EQ(p.indices[std::size_t(y) * 640 + x], want) << x << "," << y;
      }
    for (std::size_t k = 0; k < frame.palette.size(); ++k) ASSERT_EQ(p.palette[k], dac6(frame.palette[k]));
  }
}

TEST(PictureGif, TheTransparentEntryShowsTheBackground) {
  const Paletted art = pattern_picture();
  struct Case {
    const char* name;
    kit::PictureOptions options;
    std::array<std::uint8_t, 3> shown;
    bool warned;
  } cases[] = {
      {"black.gif", {}, {0, 0, 0}, true},
      {"given.gif", {.background = {0xFF, 0x80, 0x00}, .background_given = true}, {63, 32, 0}, false},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::Warnings w;
    std::string path = dir.write(c.name, gif(art, 200));
    kit::Picture p = kit::read_picture(path, c.options, w);
    EXPECT_TRUE(p.indices == art.indices);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.palette[3 * 200 + k], c.shown[k]);
    EXPECT_EQ(p.palette[3 * 199], dac6(art.palette[3 * 199]));
    ASSERT_EQ(w.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(w[0],
                path + ": 1,200 pixels are transparent, shown on black (--background RRGGBB for another colour)");
    }
  }
}
