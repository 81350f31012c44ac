// The markup compiler (credits_convert.cpp) and the CP437 table (cp437.cpp):
// credits source text in, 80x25 text screen out.
#include "../../common/screen_cells.h"
#include "../../tools/subprocess.h"
#include "credits/cp437.h"
#include "credits/credits_convert.h"

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

using screen_cells::Cell;
using screen_cells::cell;

// Feeds short credits sources to the markup compiler and compares the result with literal
// expectations. build() compiles a string under the fixed name "credits.txt", the prefix that the
// expected messages carry. error_of() goes through build() and turns a tools::Failure into its
// text, while the layout and markup tests read the returned screen through cell() by row and
// column. The tests share no state, so their order does not matter.
Bytes build(const std::string& text) { return mkcredits::build_credits(text, "credits.txt"); }

// Accepted input gives "(no error)", which matches no expected message, so a missing failure shows
// up as a failed search. Only tools::Failure is caught; another exception type fails the calling
// test.
std::string error_of(const std::string& text) {
  try {
    build(text);
  } catch (const tools::Failure& e) { return e.what(); }
  return "(no error)";
}

}  // namespace

TEST(CreditsCp437, MapsBlocksShadesAndBoxDrawing) {
  struct Case {
    char32_t c;
    int byte;
  } cases[] = {{U'░', 0xB0}, {U'▒', 0xB1}, {U'▓', 0xB2},      {U'█', 0xDB}, {U'▄', 0xDC}, {U'▌', 0xDD},
               {U'▐', 0xDE}, {U'▀', 0xDF}, {U'■', 0xFE},      {U'─', 0xC4}, {U'│', 0xB3}, {U'┌', 0xDA},
               {U'┘', 0xD9}, {U'═', 0xCD}, {U'║', 0xBA},      {U'╔', 0xC9}, {U'╝', 0xBC}, {U'╬', 0xCE},
               {U'é', 0x82}, {U'Ç', 0x80}, {U'ß', 0xE1},      {U'♥', 0x03}, {U'☺', 0x01}, {U'⌂', 0x7F},
               {U'A', 0x41}, {U'~', 0x7E}, {U'\u00A0', 0xFF}, {U'·', 0xFA}, {U'∙', 0xF9}};
  for (const auto& k : cases) EXPECT_EQ(mkcredits::cp437_from_unicode(k.c), k.byte) << std::hex << unsigned(k.c);
  // -1 means no glyph. U+0000 is among these, which is why the round trip below starts at byte 1.
  for (char32_t c : {U'☃', U'€', U'\u0000', U'\t', U'😀'}) EXPECT_EQ(mkcredits::cp437_from_unicode(c), -1);
  // Every glyph of the font is reachable, and by exactly one byte.
  for (int b = 1; b < 256; ++b) EXPECT_EQ(mkcredits::cp437_from_unicode(mkcredits::unicode_from_cp437(b)), b);
}

TEST(CreditsLayout, CellsRowsAndTheBlankBottom) {
  std::string row0 = "AB";
  std::string full(80, 'x');
  // The directive takes no row, so "AB" is row 0. An attribute holds the background in its high
  // four bits and the foreground in its low four: blue 1 and light gray 7 make 17h.
  Bytes s = build("@default fg=lightgray,bg=blue\n" + row0 + "\n" + full + "\n\n░▒▓█\n");
  ASSERT_EQ(s.size(), 4000u);
  EXPECT_EQ(cell(s, 0, 0), (Cell{'A', 0x17}));
  EXPECT_EQ(cell(s, 0, 1), (Cell{'B', 0x17}));
  EXPECT_EQ(cell(s, 0, 2), (Cell{' ', 0x17}));   // past the row's text: default colour
  EXPECT_EQ(cell(s, 1, 79), (Cell{'x', 0x17}));  // 80 columns fit
  EXPECT_EQ(cell(s, 2, 0), (Cell{' ', 0x17}));   // an empty row
  EXPECT_EQ(cell(s, 3, 0), (Cell{0xB0, 0x17}));
  EXPECT_EQ(cell(s, 3, 3), (Cell{0xDB, 0x17}));
  EXPECT_EQ(cell(s, 22, 79), (Cell{' ', 0x17}));  // rows not given
  // Rows 23 and 24 are spaces on 0Fh whatever the default is; the last cell
  // is bytes 3998 and 3999.
  for (int r = 23; r < 25; ++r)
    for (int c = 0; c < 80; ++c) ASSERT_EQ(cell(s, r, c), (Cell{' ', 0x0F})) << r << "," << c;
  // Read straight from the buffer, without cell(): 24 * 160 + 79 * 2 = 3998 is the character, and
  // the attribute follows it.
  EXPECT_EQ(s[3998], ' ');
  EXPECT_EQ(s[3999], 0x0F);
  // Without @default, everything blank is 0Fh.
  Bytes plain = build("");
  // i steps over two-byte cells, 160 bytes to a row: i = 162 is row 1, column 81 % 80 = 1.
  for (int i = 0; i < 4000; i += 2) ASSERT_EQ(cell(plain, i / 160, (i / 2) % 80), (Cell{' ', 0x0F}));
  // 23 rows are allowed, with blank lines after them.
  std::string rows;
  for (int r = 0; r < 23; ++r) rows += "row\n";
  // This makes 25 lines, but the blank ones at the end do not count against the limit of 23.
  Bytes many = build(rows + "\n\n");
  EXPECT_EQ(cell(many, 22, 0), (Cell{'r', 0x0F}));
}

TEST(CreditsMarkup, ColoursFillCentreAndEscapes) {
  struct Probe {
    int col;
    Cell want;
  };
  // A setting changes only its own half of the attribute: {bg=1} after {fg=14} gives 1Eh. Centring
  // counts visible characters, not markup: "abcd" starts at (80 - 4) / 2 = 38.
  struct Case {
    const char* line;
    std::vector<Probe> probes;
  } cases[] = {
      {"a{fg=14}b{bg=1}c{reset}d", {{0, {'a', 0x0F}}, {1, {'b', 0x0E}}, {2, {'c', 0x1E}}, {3, {'d', 0x0F}}}},
      {"{fg=yellow,bg=blue}Y{fg=lightgrey bg=black}g", {{0, {'Y', 0x1E}}, {1, {'g', 0x07}}}},
      {"{attr=4Fh}R{attr=0x20}G{attr=112}W", {{0, {'R', 0x4F}}, {1, {'G', 0x20}}, {2, {'W', 0x70}}}},
      {"ab{bg=red}{fill=▒}", {{1, {'b', 0x0F}}, {2, {0xB1, 0x4F}}, {79, {0xB1, 0x4F}}}},
      {"{fg=2}{fill}", {{0, {' ', 0x02}}, {79, {' ', 0x02}}}},
      {"{center}{fg=1}abcd", {{37, {' ', 0x0F}}, {38, {'a', 0x01}}, {41, {'d', 0x01}}, {42, {' ', 0x0F}}}},
      {"{{x}", {{0, {'{', 0x0F}}, {1, {'x', 0x0F}}, {2, {'}', 0x0F}}}},
      {"{cp=0}{cp=DBh}{cp=3}", {{0, {0x00, 0x0F}}, {1, {0xDB, 0x0F}}, {2, {0x03, 0x0F}}}},
      {"@@home", {{0, {'@', 0x0F}}, {1, {'h', 0x0F}}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    Bytes s = build(std::string(k.line) + "\nnext\n");
    for (const auto& p : k.probes) EXPECT_EQ(cell(s, 0, p.col), p.want) << "column " << p.col;
    EXPECT_EQ(cell(s, 1, 0), (Cell{'n', 0x0F}));  // colours end with their row
  }
  // Comments take no row; CRLF and a byte order mark are plain text files too.
  Bytes s = build("\xEF\xBB\xBF@# note\r\n@default fg=3\r\nX\r\n");
  EXPECT_EQ(cell(s, 0, 0), (Cell{'X', 0x03}));
}

// Lines and columns count from 1. A markup error points at its opening brace, a bad @default
// setting at the setting itself. Backgrounds stop at 7 because 8 and up reach attribute bit 7, the
// blink bit: 9 would give 90h.
TEST(CreditsErrors, NameTheLineAndColumn) {
  struct Case {
    const char* text;
    // Searched for as a substring, so a message may say more after it.
    const char* expect;
  } cases[] = {
      {"ok\nsnow ☃ man\n", "credits.txt:2:6: character U+2603 has no code page 437 glyph"},
      {"{bg=9}x\n", "credits.txt:1:1: background 9 would set the blink bit"},
      {"ab{attr=8Fh}\n", "credits.txt:1:3: attribute 8Fh sets the blink bit"},
      {"@default bg=12\n", "credits.txt:1:10: background 12 would set the blink bit"},
      {"{fg=16}\n", "credits.txt:1:1: foreground 16"},
      {"{fg=pink}\n", "credits.txt:1:1: bad colour 'pink'"},
      {"{blink}\n", "credits.txt:1:1: unknown markup 'blink'"},
      {"x{fg=1\n", "credits.txt:1:2: '{' without '}'"},
      {"a\tb\n", "credits.txt:1:2: tab character"},
      {"\x01\n", "credits.txt:1:1: control character U+0001"},
      {"ok\n\xC3(\n", "credits.txt:2:1: not UTF-8"},
      {"\xE2\x96\n", "credits.txt:1:1: not UTF-8"},
      {"\xC0\x80\n", "credits.txt:1:1: not UTF-8"},
      {"x\n@default fg=1\n", "credits.txt:2:1: directives must come before the first row"},
      {"@colour 1\n", "credits.txt:1:1: unknown directive @colour"},
      {"{fill}x\n", "credits.txt:1:7: text after {fill}"},
      {"{center}{fill}\n", "credits.txt:1: {center} and {fill}"},
      {"{}\n", "credits.txt:1:1: empty colour setting"},
  };
  for (const auto& k : cases)
    EXPECT_NE(error_of(k.text).find(k.expect), std::string::npos)
        << "input: " << k.text << "\nmessage: " << error_of(k.text);
  std::string wide(81, 'w');
  EXPECT_NE(error_of("\n" + wide).find("credits.txt:2:81: row is wider than 80 columns"), std::string::npos);
  std::string rows;
  for (int r = 0; r < 24; ++r) rows += "r\n";
  EXPECT_NE(error_of(rows).find("credits.txt:24: more than 23 rows"), std::string::npos) << error_of(rows);
}
