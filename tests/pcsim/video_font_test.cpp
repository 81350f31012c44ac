// The preview font: every code page 437 character has a glyph of its own,
// and the glyphs sit at the codes whose characters they show.
#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "../../pcsim/video/font8x16.h"

namespace pcsim::video_test {
namespace {

using Glyph = std::array<uint8_t, 16>;

bool pixel(const Glyph& g, int x, int y) { return (g[y] >> (7 - x)) & 1; }

int pixels(const Glyph& g, int y0 = 0, int y1 = 16) {
  int n = 0;
  for (int y = y0; y < y1; ++y) n += std::popcount(g[y]);
  return n;
}

int width(uint8_t row) { return row ? 8 - std::countr_zero(row) - std::countl_zero(row) : 0; }

// The box shown for a code the font does not draw.
Glyph placeholder() {
  Glyph g{};
  g[3] = g[12] = 0x7E;
  for (int y = 4; y < 12; ++y) g[y] = 0x42;
  return g;
}

TEST(Font, EveryCodeHasItsOwnGlyph) {
  for (int code : {0x00, 0x20, 0xFF}) EXPECT_EQ(pixels(cp437_glyph(uint8_t(code))), 0) << std::hex << code;
  std::set<Glyph> seen;
  for (int code = 0x01; code <= 0xFE; ++code) {
    if (code == 0x20) continue;
    const Glyph& g = cp437_glyph(uint8_t(code));
    EXPECT_GT(pixels(g), 0) << std::hex << code;
    EXPECT_NE(g, placeholder()) << std::hex << code;
    EXPECT_TRUE(seen.insert(g).second) << "glyph of " << std::hex << code << " repeats an earlier one";
  }
}

// An accented letter is its base letter with a mark above it (or a cedilla
// below): the lower body stays as it is, the mark sits where the base has
// nothing.
TEST(Font, AccentedLettersKeepTheirBaseLetter) {
  struct Case {
    uint8_t code;
    char base;
  };
  const Case above[] = {
      {0x81, 'u'}, {0x82, 'e'}, {0x83, 'a'}, {0x84, 'a'}, {0x85, 'a'}, {0x86, 'a'}, {0x88, 'e'}, {0x89, 'e'},
      {0x8A, 'e'}, {0x8B, 'i'}, {0x8C, 'i'}, {0x8D, 'i'}, {0x8E, 'A'}, {0x8F, 'A'}, {0x90, 'E'}, {0x93, 'o'},
      {0x94, 'o'}, {0x95, 'o'}, {0x96, 'u'}, {0x97, 'u'}, {0x98, 'y'}, {0x99, 'O'}, {0x9A, 'U'}, {0xA0, 'a'},
      {0xA1, 'i'}, {0xA2, 'o'}, {0xA3, 'u'}, {0xA4, 'n'}, {0xA5, 'N'},
  };
  for (const Case& c : above) {
    const Glyph& g = cp437_glyph(c.code);
    const Glyph& base = cp437_glyph(uint8_t(c.base));
    for (int y = 7; y < 16; ++y) EXPECT_EQ(g[y], base[y]) << std::hex << int(c.code) << " row " << y;
    // The mark: pixels in the top rows, apart from the letter below them.
    bool capital = c.base < 'a';
    int mark_rows = capital ? 3 : 4;
    EXPECT_GT(pixels(g, 0, mark_rows), 0) << std::hex << int(c.code);
    EXPECT_EQ(g[mark_rows], 0) << std::hex << int(c.code);
    if (capital) {  // the top of the capital, squeezed under the mark
      EXPECT_EQ(g[4], base[1]) << std::hex << int(c.code);
      EXPECT_EQ(g[5], base[3]) << std::hex << int(c.code);
      EXPECT_EQ(g[6], base[5]) << std::hex << int(c.code);
    } else {  // a small letter's x-height part, with only the i's dot above it
      EXPECT_EQ(pixels(base, 0, 5), c.base == 'i' ? 2 : 0) << c.base;
      for (int y = 5; y < 7; ++y) EXPECT_EQ(g[y], base[y]) << std::hex << int(c.code) << " row " << y;
    }
  }
  for (const Case& c : {Case{0x80, 'C'}, Case{0x87, 'c'}}) {
    const Glyph& g = cp437_glyph(c.code);
    const Glyph& base = cp437_glyph(uint8_t(c.base));
    for (int y = 0; y < 15; ++y) EXPECT_EQ(g[y], base[y]) << std::hex << int(c.code) << " row " << y;
    EXPECT_EQ(base[15], 0);
    EXPECT_NE(g[15], 0) << std::hex << int(c.code);
  }
}

// Spot checks that would catch a table shifted by a code or a mark mixed up.
TEST(Font, GlyphsShowTheirCharacters) {
  // The diaeresis of Ä and ä is two separate dots.
  for (uint8_t code : {0x8E, 0x84}) {
    const Glyph& g = cp437_glyph(code);
    uint8_t marks = 0;
    for (int y = 0; y < 4; ++y) marks |= g[y];
    EXPECT_EQ(std::popcount(marks), 2) << std::hex << int(code);
    EXPECT_GT(width(marks), 3) << std::hex << int(code);
  }
  EXPECT_NE(cp437_glyph(0x8E), cp437_glyph('A'));
  EXPECT_NE(cp437_glyph(0x82), cp437_glyph('e'));
  // The acute rises to the right, the grave to the left.
  auto rises_right = [](uint8_t code) {
    const Glyph& g = cp437_glyph(code);
    int top = 0, bottom = 3;
    while (!g[top]) ++top;
    while (!g[bottom]) --bottom;
    return std::countr_zero(g[top]) < std::countr_zero(g[bottom]);
  };
  for (uint8_t code : {0x82, 0x90, 0xA0, 0xA1, 0xA2, 0xA3})
    EXPECT_TRUE(rises_right(code)) << std::hex << int(code);
  for (uint8_t code : {0x85, 0x8A, 0x8D, 0x95, 0x97}) EXPECT_FALSE(rises_right(code)) << std::hex << int(code);
  // One half and one quarter share the one over the stroke.
  const Glyph& half = cp437_glyph(0xAB);
  const Glyph& quarter = cp437_glyph(0xAC);
  EXPECT_TRUE(std::equal(half.begin(), half.begin() + 7, quarter.begin()));
  EXPECT_NE(half, quarter);
  // Sharp s reaches above the x-height and below the baseline; alpha does
  // neither.
  EXPECT_GT(pixels(cp437_glyph(0xE1), 1, 3), 0);
  EXPECT_GT(cp437_glyph(0xE1)[15], 0);
  EXPECT_EQ(pixels(cp437_glyph(0xE0), 0, 5) + cp437_glyph(0xE0)[15], 0);
  // The degree sign is small and raised.
  EXPECT_LE(pixels(cp437_glyph(0xF8)), 12);
  EXPECT_EQ(pixels(cp437_glyph(0xF8), 8, 16), 0);
  // Pointers: up is widest at the bottom, down at the top, right at its
  // left edge, left at its right edge.
  auto widest_row = [](uint8_t code) {
    const Glyph& g = cp437_glyph(code);
    int best = 0;
    for (int y = 1; y < 16; ++y)
      if (std::popcount(g[y]) > std::popcount(g[best])) best = y;
    return best;
  };
  auto column = [](uint8_t code, int x) {
    int n = 0;
    for (int y = 0; y < 16; ++y) n += pixel(cp437_glyph(code), x, y);
    return n;
  };
  const Glyph& up = cp437_glyph(0x1E);
  int top = 0, bottom = 15;
  while (!up[top]) ++top;
  while (!up[bottom]) --bottom;
  EXPECT_GT(width(up[bottom]), width(up[top]));
  EXPECT_LT(widest_row(0x1F), 8);
  EXPECT_GE(widest_row(0x1E), 8);
  EXPECT_GT(column(0x10, 0), column(0x10, 6));
  EXPECT_GT(column(0x11, 7), column(0x11, 1));
  // Arrows: up and down point their heads to the cell's top and bottom.
  EXPECT_LT(widest_row(0x18), 8);
  EXPECT_GE(widest_row(0x19), 8);
  // The integral halves join across the row boundary.
  EXPECT_NE(cp437_glyph(0xF4)[15] & cp437_glyph(0xF5)[0], 0);
}

}  // namespace
}  // namespace pcsim::video_test
