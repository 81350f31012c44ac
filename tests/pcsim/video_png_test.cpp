// The PNG previews, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../../pcsim/video/font8x16.h"
#include "video_fixture.h"

namespace pcsim::video_test {
namespace {

// Has a card write its screen to a PNG, then decodes the file with libpng and compares palette
// entries and raw pixel indexes with what was put into display memory. The fixture gives each test
// a scratch folder, removed afterwards. A file that can't be opened or decoded comes back with
// width 0, so the tests assert the size before they index rows or palette. The last test writes no
// file: it checks the glyph table that the text page test takes its expected pixels from.
struct Decoded {
  unsigned width = 0, height = 0;
  int colour_type = -1;
  std::vector<png_color> palette;
  std::vector<std::vector<uint8_t>> rows;
};

Decoded decode(const std::string& path) {
  Decoded d;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return d;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, from any later call on this struct; width is
  // reset because it may already have been filled in when a row fails.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    d.width = 0;
    return d;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  d.width = png_get_image_width(png, info);
  d.height = png_get_image_height(png, info);
  d.colour_type = png_get_color_type(png, info);
  png_colorp pal = nullptr;
  int n = 0;
  png_get_PLTE(png, info, &pal, &n);
  // The palette belongs to libpng and goes with the read struct, so it is copied first; n stays 0
  // when the picture has none.
  d.palette.assign(pal, pal + n);
  d.rows.assign(d.height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
  // No transformations are requested, so a row holds the file's own samples: palette indexes, one
  // byte a pixel at 8 bits.
  for (auto& row : d.rows) png_read_row(png, row.data(), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return d;
}

class Png : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("video_png_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(Png, PictureIsDisplayMemoryWithTheDacPalette) {
  Card card(config_of(AdapterFamily::et4000));
  card.int10(0x2E);
  // 640 x 480 is 307,200 bytes: four 64 KB banks hold 262,144, so a fifth is needed. Multiplying
  // by 11h puts the bank number in both nibbles, the read and the write segment: bank 4 is 44h.
  for (unsigned bank = 0; bank < 5; ++bank) {
    card.out(0x3CD, uint8_t(bank * 0x11));
    for (uint32_t i = 0; i < 0x10000; ++i) card.adapter.mem_write(0xA0000 + i, uint8_t(bank * 0x10000 + i) * 3);
  }
  std::array<uint8_t, 768> pal{};
  // DAC values have 6 bits and PNG colours 8, so full scale must reach 255: 63 gives 255, 21 gives
  // 85, 42 gives 170 and 1 gives 4. A bare shift by two would stop at 252.
  pal[0] = 63;
  pal[1] = 21;
  pal[2] = 42;   // entry 0
  pal[765] = 1;  // entry 255 red
  card.adapter.set_dac(pal);
  std::string path = (dir / "picture.png").string();
  card.adapter.write_picture_png(path);
  Decoded d = decode(path);
  ASSERT_EQ(d.width, 640u);
  ASSERT_EQ(d.height, 480u);
  EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(d.palette.size(), 256u);
  EXPECT_EQ(d.palette[0].red, 255);
  EXPECT_EQ(d.palette[0].green, 85);
  EXPECT_EQ(d.palette[0].blue, 170);
  EXPECT_EQ(d.palette[255].red, 4);
  // Mismatches are counted and checked once, so a bad picture gives one failure instead of up to
  // 307,200.
  unsigned wrong = 0;
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) wrong += d.rows[y][x] != uint8_t((y * 640 + x) * 3);
  EXPECT_EQ(wrong, 0u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(Png, TextPageRendersGlyphsInTextColours) {
  Card card(config_of(AdapterFamily::vga));
  card.int10(0x0003);
  // Row 0: a full block, yellow on blue; row 1 column 2: 'A', white on red.
  card.adapter.mem_write(0xB8000, 0xDB);
  // The attribute's high nibble is the background and the low one the foreground: 1Eh is 14 on 1.
  card.adapter.mem_write(0xB8001, 0x1E);
  // A row is 80 cells of two bytes, so row 1 starts at 160 and column 2 lies 4 bytes further.
  card.adapter.mem_write(0xB8000 + 160 + 4, 'A');
  card.adapter.mem_write(0xB8000 + 160 + 5, 0x4F);
  std::string path = (dir / "text.png").string();
  card.adapter.write_text_png(path);
  Decoded d = decode(path);
  ASSERT_EQ(d.width, 640u);
  ASSERT_EQ(d.height, 400u);
  ASSERT_GE(d.palette.size(), 16u);
  EXPECT_EQ(d.palette[14].red, 255);
  EXPECT_EQ(d.palette[14].green, 255);
  EXPECT_EQ(d.palette[14].blue, 85);
  // Colour 6 breaks the regular pattern: its green is halved from 170 to 85, else it would be dark
  // yellow.
  EXPECT_EQ(d.palette[6].green, 85) << "brown";
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 8; ++x) ASSERT_EQ(d.rows[y][x], 14) << x << "," << y;
  // Next cell: blank in grey on black.
  EXPECT_EQ(d.rows[5][8 + 3], 0);
  // 'A' cell: its glyph in colour 15 on 4.
  const auto& glyph = cp437_glyph('A');
  unsigned fg = 0;
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 8; ++x) {
      uint8_t want = (glyph[y] & (0x80 >> x)) ? 15 : 4;
      // Text row 1 begins at pixel row 16 and column 2 at pixel 16, with cells 8 wide and 16 high.
      ASSERT_EQ(d.rows[16 + y][16 + x], want);
      fg += want == 15;
    }
  // An empty glyph would match an all-background cell above, so some foreground must have been
  // seen.
  EXPECT_GT(fg, 10u);
}

TEST_F(Png, UnwritablePathFailsWithTheFileNamedAndNothingLeft) {
  Card card(config_of(AdapterFamily::vga));
  // The folder "missing" is never created, so the file can't be opened for writing.
  std::string path = (dir / "missing" / "x.png").string();
  try {
    card.adapter.write_text_png(path);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) { EXPECT_NE(std::string(e.what()).find(path), std::string::npos); }
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// The shade and block characters cover the cell as CP437 draws them, and
// the line characters reach the cell edges where their arms point.
TEST(Font, BlockShadeAndLineCharacters) {
  // Counts the set pixels in columns x0 to x1 - 1 and rows y0 to y1 - 1; column 0 is the row
  // byte's top bit.
  auto coverage = [](uint8_t code, unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
    const auto& g = cp437_glyph(code);
    unsigned n = 0;
    for (unsigned y = y0; y < y1; ++y)
      for (unsigned x = x0; x < x1; ++x) n += (g[y] >> (7 - x)) & 1;
    return n;
  };
  struct Case {
    uint8_t code;
    unsigned x0, x1, y0, y1, set;
  };
  // Shades fill 32, 64 and 96 of the cell's 128 pixels. Each half block is checked on both halves,
  // 64 and 0, so a swapped pair fails. CDh must meet the left edge with two pixels and BAh the top
  // edge with two, one for each line of the double stroke; DAh touches the right edge only.
  const Case cases[] = {
      {0xB0, 0, 8, 0, 16, 32}, {0xB1, 0, 8, 0, 16, 64}, {0xB2, 0, 8, 0, 16, 96}, {0xDB, 0, 8, 0, 16, 128},
      {0xDC, 0, 8, 8, 16, 64}, {0xDC, 0, 8, 0, 8, 0},   {0xDF, 0, 8, 0, 8, 64},  {0xDF, 0, 8, 8, 16, 0},
      {0xDD, 0, 4, 0, 16, 64}, {0xDD, 4, 8, 0, 16, 0},  {0xDE, 4, 8, 0, 16, 64}, {0xDE, 0, 4, 0, 16, 0},
      {0xC4, 0, 8, 7, 8, 8},   {0xB3, 3, 4, 0, 16, 16}, {0xCD, 0, 1, 0, 16, 2},  {0xBA, 0, 8, 0, 1, 2},
      {0xDA, 0, 1, 0, 16, 0},  {0xDA, 7, 8, 0, 16, 1},  {0x20, 0, 8, 0, 16, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(coverage(c.code, c.x0, c.x1, c.y0, c.y1), c.set) << std::hex << int(c.code);
  // Every printable ASCII character has its own glyph.
  for (int a = 0x21; a < 0x7F; ++a)
    for (int b = a + 1; b < 0x7F; ++b)
      ASSERT_NE(cp437_glyph(uint8_t(a)), cp437_glyph(uint8_t(b))) << a << " " << b;
}

}  // namespace
}  // namespace pcsim::video_test
