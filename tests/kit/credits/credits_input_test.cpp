// The credits readers: .BIN screens, ANSI art, plain UTF-8 text and mkcredits
// markup, each from a small file this test writes, with their errors and the
// warnings about how the loader's scroll will show the screen.
#include "credits/credits_input.h"
#include "../../common/byte_mutator.h"
#include "../../common/screen_cells.h"
#include "../../tools/subprocess.h"
#include "common/tool_io.h"
#include "credits/credits_ansi.h"
#include "credits/credits_convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using kit::Bytes;
using kit::CreditsFormat;
using kit::CreditsOptions;
using kit::Warnings;

using screen_cells::Cell;
using screen_cells::cell;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A directory of its own per test, removed afterwards.
class CreditsFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    // A fresh file each time: ext4 flushes a file truncated and written over when it is closed.
    scratch_.remove(name);
    return scratch_.write(name, bytes);
  }
  std::string write(const std::string& name, std::string_view text) { return write(name, bytes_of(text)); }

  Bytes read(const std::string& name, std::string_view text, CreditsOptions options = {}) {
    warnings.clear();
    return kit::read_credits(write(name, text), options, warnings);
  }
  Bytes read(const std::string& name, const Bytes& bytes, CreditsOptions options = {}) {
    warnings.clear();
    return kit::read_credits(write(name, bytes), options, warnings);
  }

  // The Failure's message, with the directory taken out of it.
  template <typename Content>
  std::string error_of(const std::string& name, const Content& content, CreditsOptions options = {}) {
    try {
      read(name, content, options);
    } catch (const tools::Failure& e) {
      std::string m = e.what();
      std::size_t at = m.find(dir_ + "/");
      if (at != std::string::npos) m.erase(at, dir_.size() + 1);
      return m;
    }
    return "(no error)";
  }

  std::string all_warnings() const {
    std::string s;
    for (const auto& w : warnings) s += w + "\n";
    return s;
  }

  tooltest::ScratchDir scratch_;
  const std::string dir_ = scratch_.dir();
  Warnings warnings;
};

// A SAUCE record with its comment block and the 1Ah before them.
Bytes sauce(std::uint8_t data_type, std::uint8_t file_type, std::uint16_t width, std::uint8_t flags,
            int comment_lines) {
  Bytes out{0x1A};
  if (comment_lines > 0) {
    std::string block = "COMNT" + std::string(64 * std::size_t(comment_lines), 'c');
    out.insert(out.end(), block.begin(), block.end());
  }
  Bytes record(128, ' ');
  std::string id = "SAUCE00Title";
  std::copy(id.begin(), id.end(), record.begin());
  record[94] = data_type;
  record[95] = file_type;
  record[96] = std::uint8_t(width);
  record[97] = std::uint8_t(width >> 8);
  record[98] = 25;
  record[99] = 0;
  record[104] = std::uint8_t(comment_lines);
  record[105] = flags;
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every cell different: character and attribute from its position (no blink bit).
Bytes patterned_screen() {
  Bytes s(4000);
  for (std::size_t i = 0; i < 2000; ++i) {
    s[2 * i] = std::uint8_t(i * 7 + 1);
    s[2 * i + 1] = std::uint8_t((i * 13) & 0x7F);
  }
  for (int c = 0; c < 80; ++c) s[2 * (24 * 80 + c)] = ' ', s[2 * (24 * 80 + c) + 1] = 0x07;  // row 24 blank
  return s;
}

// ---------------------------------------------------------------- .BIN

TEST_F(CreditsFiles, BinIsTakenAsItIsWithOrWithoutSauce) {
  Bytes screen = patterned_screen();
  EXPECT_EQ(read("SCREEN.BIN", screen), screen);
  EXPECT_EQ(all_warnings(), "");
  EXPECT_EQ(read("screen.bin", screen + sauce(5, 40, 0, 0, 0)), screen);
  EXPECT_EQ(read("screen.bin", screen + sauce(5, 40, 0, 0, 2)), screen);  // with comments

  // The screen's last attribute may itself be 1Ah: it stays.
  screen[3999] = 0x1A;
  Bytes record = sauce(5, 40, 0, 0, 0);
  record.erase(record.begin());  // no end-of-file byte this time
  EXPECT_EQ(read("screen.bin", screen + record), screen);
}

TEST_F(CreditsFiles, BinOfAnotherSizeOrWidthIsRefused) {
  struct Case {
    Bytes content;
    std::string error;
  } cases[] = {
      {Bytes(3999, 7),
       "s.bin: a .BIN credits screen is 4,000 bytes (80x25 cells of character and attribute); this one has 3999 "
       "bytes"},
      {Bytes(8000, 7),
       "s.bin: a .BIN credits screen is 4,000 bytes (80x25 cells of character and attribute); this one has 8000 "
       "bytes (80 columns x 50 rows)"},
      {Bytes(4002, 7) + sauce(5, 40, 0, 0, 0),
       "s.bin: a .BIN credits screen is 4,000 bytes (80x25 cells of character and attribute); this one has 4002 "
       "bytes"},
      {Bytes(4000, 7) + sauce(5, 20, 0, 0, 0),
       "s.bin: its SAUCE record says the screen is 40 columns wide; the credits screen is 80 columns"},
      {Bytes{}, "s.bin: the credits file is empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of("s.bin", c.content), c.error);
  try {
    kit::read_credits(dir_ + "/missing.bin", {}, warnings);
    ADD_FAILURE() << "a missing file was read";
  } catch (const tools::Failure& e) {
    EXPECT_EQ(std::string(e.what()).find(dir_ + "/missing.bin: cannot open"), 0u) << e.what();
  }
}

// ---------------------------------------------------------------- ANSI

TEST_F(CreditsFiles, AnsiColoursCursorMovesAndSauce) {
  // clang-format off
  std::string art =
      "\x1B[2J"                       // clear, home
      "A\x1B[31mB\x1B[1mC\x1B[0m"     // red, then bold red is light red, reset
      "\x1B[44;33mD\x1B[5mE\x1B[0m"   // brown on blue, blinking
      "\x1B[7;32mF\x1B[27mG\x1B[m"    // reverse (black on green), reverse off
      "\x1B[3;10HH"                   // row 2, column 9
      "\x1B[s\x1B[5Bb\x1B[u\x1B[2Cc"  // down 5 (row 7, column 10); back, right 2 (column 12)
      "\x1B[AU\x1B[3DL"               // up (row 1, column 13); left 3 (column 11)
      "\r\n\r\n\r\n\x1B[96mcyan\x1B[1;30mgrey\x1B[0m"  // row 4 from column 0
      "\r\nt\tx"                      // tab stop at column 8
      "\x1B[10;1H\x1B[42mrow9\x1B[K\x1B[0m"  // row 9 green to the end of the line
      "\x1B[12;1H" + std::string(80, '=') + "\r\nnext"  // a full row, then CR LF once
      "\x1B[15;1H" + std::string(83, '-') +             // wraps after 80
      "\x1B[20;5H\x1B[38;5;9m9\x1B[48;5;4m4\x1B[0m"    // 256-colour numbers 0-15
      "\x1A" "after the end of file";
  // clang-format on
  Bytes s = read("art.ANS", bytes_of(art) + sauce(1, 1, 80, 0, 1));
  ASSERT_EQ(s.size(), 4000u);
  ASSERT_EQ(warnings.size(), 1u) << all_warnings();
  EXPECT_NE(warnings[0].find("art.ANS: 1 cell has attribute bit 7 set (first at row 0, column 4)"),
            std::string::npos);

  struct Case {
    int row, col;
    Cell expected;
  } cases[] = {
      {0, 0, {'A', 0x07}},  {0, 1, {'B', 0x04}},   {0, 2, {'C', 0x0C}},   {0, 3, {'D', 0x16}},
      {0, 4, {'E', 0x96}},  {0, 5, {'F', 0x20}},   {0, 6, {'G', 0x02}},   {0, 7, {' ', 0x07}},
      {2, 9, {'H', 0x07}},  {7, 10, {'b', 0x07}},  {2, 12, {'c', 0x07}},  {1, 13, {'U', 0x07}},
      {1, 11, {'L', 0x07}}, {4, 0, {'c', 0x0B}},   {4, 4, {'g', 0x08}},   {4, 8, {' ', 0x07}},
      {5, 0, {'t', 0x07}},  {5, 1, {' ', 0x07}},   {5, 8, {'x', 0x07}},   {9, 3, {'9', 0x27}},
      {9, 4, {' ', 0x27}},  {9, 79, {' ', 0x27}},  {11, 79, {'=', 0x07}}, {12, 0, {'n', 0x07}},
      {13, 0, {' ', 0x07}}, {14, 79, {'-', 0x07}}, {15, 2, {'-', 0x07}},  {15, 3, {' ', 0x07}},
      {19, 4, {'9', 0x0C}}, {19, 5, {'4', 0x1C}},  {24, 0, {' ', 0x07}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cell(s, c.row, c.col), c.expected) << "row " << c.row << ", column " << c.col;
}

TEST_F(CreditsFiles, AnsiEraseAndBareLineFeeds) {
  std::string art = std::string(80 * 3, '#') +   // rows 0-2 full
                    "\x1B[2;5H\x1B[1K"           // row 1 up to column 4
                    "\x1B[3;78H\x1B[0K"          // row 2 from column 77
                    "\x1B[1;41H\x1B[44m\x1B[J"   // from row 0 column 40 to the end, on blue
                    "\x1B[0m\x1B[6;1Hone\ntwo";  // a bare LF starts the next row at column 0
  Bytes s = read("erase.ans", art);
  EXPECT_EQ(cell(s, 0, 39), (Cell{'#', 0x07}));
  EXPECT_EQ(cell(s, 0, 40), (Cell{' ', 0x17}));  // erased cells take the current colour
  EXPECT_EQ(cell(s, 1, 4), (Cell{' ', 0x17}));
  EXPECT_EQ(cell(s, 24, 79), (Cell{' ', 0x17}));
  EXPECT_EQ(cell(s, 5, 0), (Cell{'o', 0x07}));
  EXPECT_EQ(cell(s, 6, 0), (Cell{'t', 0x07}));

  s = read("erase.ans", std::string(80 * 3, '#') + "\x1B[2;5H\x1B[1K\x1B[3;78H\x1B[K\x1B[1;3H\x1B[2K");
  EXPECT_EQ(cell(s, 0, 79), (Cell{' ', 0x07}));
  EXPECT_EQ(cell(s, 1, 4), (Cell{' ', 0x07}));
  EXPECT_EQ(cell(s, 1, 5), (Cell{'#', 0x07}));
  EXPECT_EQ(cell(s, 2, 76), (Cell{'#', 0x07}));
  EXPECT_EQ(cell(s, 2, 77), (Cell{' ', 0x07}));
}

TEST_F(CreditsFiles, AnsiWarnsOfWhatItCannotShow) {
  struct Case {
    std::string art;
    Bytes trailer;
    std::string warning;  // empty: none
  } cases[] = {
      {std::string(25, '\n') + "cut",
       {},
       "26 rows, and the loader's scroll shows 24: rows 1-24 show (counted from 1), 2 are left out (25-26)"},
      {std::string(24, '\n') + "last\r\n\x1B[0m\r\n   \r\n", {}, "row 24 (the 25th) has content from column 0"},
      {"\x1B[38;2;10;20;30mrgb\x1B[1;2;3;4tx",
       {},
       "ignored 2 escape sequences the text screen cannot show (first: ESC[38;2;10;20;30m at byte 0)"},
      {"\x1B[5mblink",
       {},
       "5 cells have attribute bit 7 set (first at row 0, column 0): in the BIOS text mode those cells blink"},
      {"\x1B[?33h\x1B[5mice",
       {},
       "the art asks for iCE colours (bit 7 = bright background), but the loader's BIOS text mode blinks: 3 "
       "cells"},
      {"\x1B[105mx", sauce(1, 1, 80, 1, 0), "the art asks for iCE colours"},
      {"wide", sauce(1, 1, 160, 0, 0), "its SAUCE record says the art is 160 columns wide"},
      {"\x1B[?7h\x1B[?25l\x1B[4mplain" + std::string(23, '\n') + "row 23", {}, ""},
  };
  for (const auto& c : cases) {
    read("w.ans", bytes_of(c.art) + c.trailer);
    if (c.warning.empty()) {
      EXPECT_EQ(all_warnings(), "") << c.art;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << all_warnings();
      EXPECT_NE(warnings[0].find("/w.ans: "), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
  }
}

// ---------------------------------------------------------------- plain text and markup

TEST_F(CreditsFiles, PlainTextOnTheChosenColour) {
  CreditsOptions blue;
  blue.text_colour = 0x1F;
  Bytes s = read("CREDITS.TXT", "\xEF\xBB\xBFHi {you}\r\n\t╔═╗ é\r\n\n" + std::string(80, 'x') + "   \n", blue);
  EXPECT_EQ(cell(s, 0, 0), (Cell{'H', 0x1F}));
  EXPECT_EQ(cell(s, 0, 3), (Cell{'{', 0x1F}));  // braces that are no markup stay text
  EXPECT_EQ(cell(s, 1, 0), (Cell{' ', 0x1F}));
  EXPECT_EQ(cell(s, 1, 8), (Cell{0xC9, 0x1F}));
  EXPECT_EQ(cell(s, 1, 9), (Cell{0xCD, 0x1F}));
  EXPECT_EQ(cell(s, 1, 12), (Cell{0x82, 0x1F}));
  EXPECT_EQ(cell(s, 3, 79), (Cell{'x', 0x1F}));
  EXPECT_EQ(cell(s, 24, 79), (Cell{' ', 0x1F}));
  EXPECT_EQ(all_warnings(), "");  // a blue row 24 of spaces is nothing to warn about

  // 25 lines are allowed (the last is warned about), blank ones after them too.
  std::string lines;
  for (int i = 0; i < 25; ++i) lines += "line " + std::to_string(i) + "\n";
  s = read("CREDITS.TXT", lines + "\n  \n");
  EXPECT_EQ(cell(s, 24, 5), (Cell{'2', 0x0F}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("row 24 (the 25th) has content from column 0"), std::string::npos);
}

TEST_F(CreditsFiles, PlainTextErrorsNameLineAndColumn) {
  std::string lines25;
  for (int i = 0; i < 25; ++i) lines25 += "x\n";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"ok\nprice 5 €", "t.TXT:2:9: character U+20AC (€) has no code page 437 glyph"},
      {"snow ☃", "t.TXT:1:6: character U+2603 (☃) has no code page 437 glyph"},
      {std::string(80, 'a') + "b", "t.TXT:1:81: line is wider than 80 columns (the screen's width)"},
      {"\t\t\t\t\t\t\t\t\t\tz", "t.TXT:1:11: line is wider than 80 columns (the screen's width)"},
      {lines25 + "\n" + std::string(81, 'b'), "t.TXT:27:81: line is wider than 80 columns (the screen's width)"},
      {"bell\x07", "t.TXT:1:5: control character U+0007"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of("t.TXT", c.text), c.error);
  CreditsOptions utf8;
  utf8.encoding = kit::CreditsEncoding::utf8;
  EXPECT_EQ(error_of("t.TXT", "caf\xE9", utf8),
            "t.TXT:1:4: not UTF-8 text (byte E9h); --credits-encoding cp437 reads it as code page 437");
}

TEST_F(CreditsFiles, MarkupIsKnownByItsSyntaxWhateverTheExtension) {
  const std::string markup = "@default fg=7,bg=1\n{center}{fg=yellow}ZOrP\n{fill=▒}\n";
  Bytes expected = mkcredits::build_credits(markup, "x");
  for (const char* name : {"credits.txt", "credits.Txt", "credits", "credits.asc"}) {
    EXPECT_EQ(read(name, markup), expected) << name;
    EXPECT_EQ(all_warnings(), "") << name;
  }
  // The project's own credits are markup.
  std::string shipped = ASSETS_SOURCE_DIR "/credits.txt";
  Bytes source = tools::read_file(shipped);
  EXPECT_EQ(kit::read_credits(shipped, {}, warnings),
            mkcredits::build_credits(std::string(source.begin(), source.end()), shipped));

  // Upper-case .TXT usually means plain text: the markup is read, and said so.
  EXPECT_EQ(read("CREDITS.TXT", markup), expected);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("CREDITS.TXT: read as mkcredits markup (its syntax at line 1)"), std::string::npos);

  // Forced plain text shows the markup as it is written.
  CreditsOptions text;
  text.format = CreditsFormat::text;
  Bytes s = read("credits.txt", markup, text);
  EXPECT_EQ(cell(s, 0, 0), (Cell{'@', 0x0F}));
  EXPECT_EQ(cell(s, 1, 0), (Cell{'{', 0x0F}));

  // One markup item anywhere is enough; braces of other words are text.
  struct Case {
    std::string text;
    bool markup;
  } cases[] = {
      {"a {fg=14} b", true},  {"{bg=blue,fg=yellow}x", true},
      {"x {reset}", true},    {"{cp=DBh}", true},
      {"{{literal", true},    {"@# a comment\nplain", true},
      {"@@twitter", true},    {"{attr=1Eh}", true},
      {"{fill= }", true},     {"{hello}", false},
      {"{fg}", false},        {"{ }", false},
      {"@home", false},       {"a } b { c", false},
      {"{reset now}", false},
  };
  for (const auto& c : cases) {
    s = read("probe.txt", c.text);
    // Markup never shows its braces or directives; plain text starts with the file's first character.
    bool read_as_markup = s != kit::read_credits(write("probe.txt", c.text), text, warnings);
    EXPECT_EQ(read_as_markup, c.markup) << c.text;
  }

  // Markup errors come from mkcredits, with line and column.
  EXPECT_EQ(error_of("m.txt", "{fg=14}ok\n{bg=12}x"),
            "m.txt:2:1: background 12 would set the blink bit (bit 7); backgrounds are 0-7");
  CreditsOptions forced;
  forced.format = CreditsFormat::markup;
  EXPECT_EQ(error_of("m.txt", "{hello}", forced),
            "m.txt:1:1: unknown markup 'hello' (known: fg, bg, attr, reset, fill, center, cp)");
}

// ---------------------------------------------------------------- choosing the reader

TEST_F(CreditsFiles, ContentDecidesWhereTheExtensionDoesNot) {
  // ANSI art under another name, a .BIN screen under another name.
  Bytes s = read("art.txt", "\x1B[31mred");
  EXPECT_EQ(cell(s, 0, 0), (Cell{'r', 0x04}));
  Bytes screen = patterned_screen();
  EXPECT_EQ(read("screen.scr", screen), screen);
  // Its last attribute may be 1Ah there too: still the screen, not text.
  screen[3999] = 0x1A;
  EXPECT_EQ(read("screen.scr", screen), screen);

  // A forced reader wins over the extension.
  CreditsOptions ansi;
  ansi.format = CreditsFormat::ansi;
  s = read("art.bin", "\x1B[32mgreen", ansi);
  EXPECT_EQ(cell(s, 0, 0), (Cell{'g', 0x02}));
  CreditsOptions bin;
  bin.format = CreditsFormat::bin;
  EXPECT_EQ(error_of("art.ans", "short", bin).find("art.ans: a .BIN credits screen is 4,000 bytes"), 0u);
}

TEST(CreditsFormatNames, NamesOfTheReaders) {
  struct Case {
    const char* name;
    std::optional<CreditsFormat> format;
  } cases[] = {
      {"auto", CreditsFormat::automatic},
      {"BIN", CreditsFormat::bin},
      {"ansi", CreditsFormat::ansi},
      {"ans", CreditsFormat::ansi},
      {"Text", CreditsFormat::text},
      {"markup", CreditsFormat::markup},
      {"txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::credits_format_from_name(c.name), c.format) << c.name;
}

// ---------------------------------------------------------------- warnings of every reader

TEST_F(CreditsFiles, WarnsOfRow24AndBlinkingCells) {
  Bytes clean = patterned_screen();
  Bytes row23 = clean;
  row23[2 * (23 * 80 + 5)] = 'x';
  Bytes row24 = clean;
  row24[2 * (24 * 80 + 7)] = 'x';
  Bytes blue_row24 = clean;
  blue_row24[2 * (24 * 80 + 9) + 1] = 0x10;  // a space on blue shows as colour
  Bytes blink = clean;
  blink[2 * (3 * 80 + 4) + 1] = 0x8F;
  blink[2 * (9 * 80 + 0) + 1] = 0xCF;
  Bytes blink_on_row24 = clean;
  blink_on_row24[2 * (24 * 80) + 1] = 0x80;
  struct Case {
    const char* what;
    Bytes screen;
    std::vector<std::string> warnings;
  } cases[] = {
      {"clean", clean, {}},
      {"row 23 shows", row23, {}},
      {"row 24",
       row24,
       {"row 24 (the 25th) has content from column 7, but the loader's scroll never shows that row"}},
      {"blue row 24", blue_row24, {"row 24 (the 25th) has content from column 9"}},
      {"blink", blink, {"2 cells have attribute bit 7 set (first at row 3, column 4)"}},
      {"blink on row 24, which never shows", blink_on_row24, {}},
  };
  for (const auto& c : cases) {
    read("s.bin", c.screen);
    ASSERT_EQ(warnings.size(), c.warnings.size()) << c.what << "\n" << all_warnings();
    for (std::size_t i = 0; i < warnings.size(); ++i)
      EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << c.what << ": " << warnings[i];
  }
  // An iCE .BIN: the same bits, said as what the artist meant.
  read("s.bin", blink + sauce(5, 40, 0, 1, 0));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("asks for iCE colours"), std::string::npos);

  // Plain text on a blinking colour.
  CreditsOptions blinking;
  blinking.text_colour = 0x8E;
  read("c.TXT", "hi", blinking);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("1920 cells have attribute bit 7 set"), std::string::npos);
}

// ---------------------------------------------------------------- fuzz

// Mutations of ANSI art that reach the parser's corners: escape sequences cut,
// doubled, with odd parameters; bytes flipped; pieces moved; ends cut off.
Bytes mutate(Bytes in, std::mt19937& rng) {
  static const std::string spice = "\x1B[;0123456789?mHfABCDJKsut\r\n\t\x1A:=";
  fuzzing::Mutation how;
  how.spice = spice;
  how.spice_share = 2.0 / 3;
  how.most_edits = 6;
  how.longest_run = 48;
  how.digit_runs = true;
  return fuzzing::mutate(std::move(in), rng, how);
}

std::string seed_art() {
  std::string art = "\x1B[2J\x1B[0;1;44;33m";
  for (int row = 0; row < 26; ++row) {
    art += "\x1B[" + std::to_string(row + 1) + ";" + std::to_string(row * 3 % 80 + 1) + "H";
    art += "\x1B[" + std::to_string(30 + row % 8) + ";" + std::to_string(40 + row % 8) + (row % 5 ? "m" : ";5;7m");
    art += "\xDB\xB2\xB1\xB0 row\t" + std::to_string(row) + "\x1B[s\x1B[3A\x1B[2C*\x1B[u\x1B[K\r\n";
  }
  return art + std::string(100, '=') + "\x1B[38;5;12m\x1B[48;2;1;2;3m\x1B[?33h\x1B[1J\x1B[u";
}

TEST(CreditsFuzz, MutatedAnsiArtDrawsAScreen) {
  Bytes good = bytes_of(seed_art());
  std::mt19937 rng(2024);
  int rounds = 0;
  std::size_t warned = 0;
  for (; rounds < 10000; ++rounds) {
    Bytes m = mutate(good, rng);
    Warnings w;
    kit::credits::AnsiArt art = kit::credits::read_ansi(m, "fuzz.ans", w);
    ASSERT_EQ(art.screen.size(), 4000u) << "round " << rounds;
    ASSERT_LE(w.size(), 2u);
    for (const auto& line : w) ASSERT_EQ(line.find('\n'), std::string::npos);
    warned += w.size();
  }
  RecordProperty("rounds", rounds);
  RecordProperty("warnings", int(warned));
  EXPECT_GT(warned, 0u);
}

// The whole path from a file, SAUCE included: a screen or a one-line Failure
// naming the file. ANSI art as .ANS and left to the detection; a .BIN screen,
// whose mutations mostly change its size.
TEST_F(CreditsFiles, MutatedFilesGiveAScreenOrAFailure) {
  const Bytes art = bytes_of(seed_art()) + sauce(1, 1, 80, 1, 1);
  const Bytes bin = patterned_screen() + sauce(5, 40, 0, 0, 1);
  std::mt19937 rng(2025);
  int screens = 0, failures = 0;
  for (int round = 0; round < 900; ++round) {
    const char* names[] = {"fuzz.ans", "fuzz.dat", "fuzz.bin"};
    std::string name = names[round % 3];
    Bytes m = mutate(round % 3 == 2 ? bin : art, rng);
    try {
      Bytes s = read(name, m);
      ASSERT_EQ(s.size(), 4000u);
      ++screens;
    } catch (const tools::Failure& e) {
      std::string what = e.what();
      ASSERT_EQ(what.find('\n'), std::string::npos);
      ASSERT_NE(what.find("/" + name + ":"), std::string::npos) << what;
      ++failures;
    }
  }
  RecordProperty("screens", screens);
  RecordProperty("failures", failures);
  EXPECT_GT(screens, 500);
  EXPECT_GT(failures, 40);
}

}  // namespace
