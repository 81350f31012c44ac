// Text and ANSI art taller than the screen: --credits-rows picks the first
// row shown, the 24 rows the scroll shows are filled from it, and one
// warning says what is left out; both readers follow the same rule, which
// leaves no content on row 24 to warn about a second time.
#include "../../common/byte_mutator.h"
#include "../../common/screen_cells.h"
#include "../../tools/subprocess.h"
#include "common/tool_io.h"
#include "credits/credits_input.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using kit::Bytes;
using kit::CreditsOptions;
using kit::Warnings;
using screen_cells::Cell;
using screen_cells::cell;

// Row n (from 1) says "row n" at a column of its own, so that a row shown in
// the wrong place, or twice, is seen.
std::string label(int n) { return "row " + std::to_string(n); }
int column_of(int n) { return n % 7; }

// `rows` rows of content and then `blank_after` empty lines, as plain text
// or as ANSI art (its own colour per row, written with escape sequences).
std::string text_of(int rows, int blank_after) {
  std::string t;
  for (int n = 1; n <= rows; ++n) t += std::string(std::size_t(column_of(n)), ' ') + label(n) + "\r\n";
  return t + std::string(std::size_t(blank_after), '\n');
}
std::string ansi_of(int rows, int blank_after, bool blink) {
  std::string t = blink ? "\x1B[5m" : "";
  for (int n = 1; n <= rows; ++n)
    t += "\x1B[" + std::to_string(31 + n % 7) + "m" + std::string(std::size_t(column_of(n)), ' ') + label(n) +
         "\r\n";
  return t + std::string(std::size_t(blank_after), '\n');
}

// The row number a stored row shows, 0 when it is blank, -1 when it shows
// something else.
int shown_on(const Bytes& screen, int stored_row) {
  std::string row;
  for (int c = 0; c < 80; ++c) row += char(cell(screen, stored_row, c).ch);
  std::size_t first = row.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  int n = std::atoi(row.c_str() + first + 4);
  if (row.compare(first, 4, "row ") != 0 || int(first) != column_of(n)) return -1;
  std::string rest = row.substr(first + label(n).size());
  return rest.find_first_not_of(' ') == std::string::npos ? n : -1;
}

TEST(CreditsRows, TextAndAnsiShowTheChosenRowsAndSayWhatIsLeftOut) {
  // clang-format off
  struct Case {
    const char* what;
    int rows, blank_after, first;
    bool blink;
    int shown_first, shown_last;       // the source rows on stored rows 0.. (the rest blank)
    std::vector<std::string> warnings;  // as found in each warning, in order
  } cases[] = {
      {"25 rows fill the stored screen; row 24 is warned about", 25, 0, 1, false, 1, 25,
       {"row 24 (the 25th) has content from column 4, but the loader's scroll never shows that row"}},
      {"24 rows and blank lines after them", 24, 30, 1, false, 1, 24, {}},
      {"43 rows from the first", 43, 0, 1, false, 1, 24,
       {"43 rows, and the loader's scroll shows 24: rows 1-24 show (counted from 1), 19 are left out (25-43); "
        "--credits-rows FIRST picks the first row shown"}},
      {"43 rows from row 10", 43, 2, 10, false, 10, 33,
       {"43 rows, and the loader's scroll shows 24: rows 10-33 show (counted from 1), 19 are left out (1-9 and "
        "34-43)"}},
      {"the last rows", 43, 0, 30, false, 30, 43, {"rows 30-43 show (counted from 1), 29 are left out (1-29)"}},
      {"a short file from its third row", 10, 0, 3, false, 3, 10, {"10 rows, and the loader's scroll shows 24: "
                                                                   "rows 3-10 show (counted from 1), 2 are left out (1-2)"}},
      {"one row left out", 25, 0, 2, false, 2, 25, {"rows 2-25 show (counted from 1), 1 is left out (1)"}},
      {"the last row alone", 43, 0, 43, false, 43, 43, {"row 43 shows (counted from 1), 42 are left out (1-42)"}},
      {"blinking and cut: each said once", 43, 0, 10, true, 10, 33,
       {"rows 10-33 show", "cells have attribute bit 7 set (first at row 0, column 0)"}},
  };
  // clang-format on
  tooltest::ScratchDir dir;
  for (const auto& c : cases) {
    for (bool ansi : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (ansi ? " (ANSI art)" : " (text)"));
      CreditsOptions options;
      options.first_row = c.first;
      if (c.blink && !ansi) options.text_colour = 0x8E;
      std::string name = ansi ? "tall.ans" : "TALL.NFO";
      dir.remove(name);
      std::string path =
          dir.write(name, ansi ? ansi_of(c.rows, c.blank_after, c.blink) : text_of(c.rows, c.blank_after));
      Warnings warnings;
      Bytes s = kit::read_credits(path, options, warnings);
      for (int r = 0; r < 25; ++r) {
        int want = c.shown_first + r <= c.shown_last ? c.shown_first + r : 0;
        EXPECT_EQ(shown_on(s, r), want) << "stored row " << r;
      }
      ASSERT_EQ(warnings.size(), c.warnings.size()) << (warnings.empty() ? "" : warnings[0]);
      for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i].rfind(path + ": ", 0), 0u) << warnings[i];
        EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
      }
    }
  }
}

// An ANSI cursor move lands on the art's row, which the choice then moves
// to its stored row; an erase on a colour reaches as far as the art does.
TEST(CreditsRows, AnsiCursorMovesCountInTheArtsRows) {
  tooltest::ScratchDir dir;
  std::string path = dir.write("jump.ans", std::string("top\x1B[40;5Hdeep\x1B[30;1H\x1B[44m\x1B[2K\x1B[0m"));
  CreditsOptions options;
  options.first_row = 30;
  Warnings warnings;
  Bytes s = kit::read_credits(path, options, warnings);
  EXPECT_EQ(cell(s, 0, 0), (Cell{' ', 0x17}));   // the art's row 30, erased on blue
  EXPECT_EQ(cell(s, 10, 4), (Cell{'d', 0x07}));  // its row 40
  EXPECT_EQ(cell(s, 11, 4), (Cell{' ', 0x07}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(
      warnings[0].find("40 rows, and the loader's scroll shows 24: rows 30-40 show (counted from 1), 29 are left "
                       "out (1-29)"),
      std::string::npos)
      << warnings[0];
}

TEST(CreditsRows, FirstRowPastTheContentIsRefusedNamingTheFile) {
  struct Case {
    std::string name, content;
    int first;
    std::string error;
  } cases[] = {
      {"a.nfo", text_of(43, 5), 44,
       "a.nfo: --credits-rows 44 starts past its last row with content (row 43, counted from 1)"},
      {"a.ans", ansi_of(43, 0, false), 50,
       "a.ans: --credits-rows 50 starts past its last row with content (row 43, counted from 1)"},
      {"b.nfo", "\n\n   \n", 2, "b.nfo: --credits-rows 2 starts past its last row with content (it has none)"},
  };
  tooltest::ScratchDir dir;
  for (const auto& c : cases) {
    CreditsOptions options;
    options.first_row = c.first;
    Warnings warnings;
    std::string path = dir.write(c.name, c.content);
    try {
      kit::read_credits(path, options, warnings);
      ADD_FAILURE() << c.name << " was read";
    } catch (const tools::Failure& e) { EXPECT_EQ(e.what(), dir.dir() + "/" + c.error); }
  }
}

// The readers of whole screens have their 25 rows: --credits-rows and
// --credits-encoding are said to mean nothing to them.
TEST(CreditsRows, OptionsForOtherReadersAreWarnedAbout) {
  tooltest::ScratchDir dir;
  Bytes screen(4000, 0x07);
  for (std::size_t i = 0; i < screen.size(); i += 2) screen[i] = ' ';
  screen[0] = 'b';
  struct Case {
    std::string name;
    Bytes content;
    int first;
    kit::CreditsEncoding encoding;
    std::string warning;
  } cases[] = {
      {"s.bin", screen, 2, kit::CreditsEncoding::automatic,
       "--credits-rows is for text and ANSI art taller than the screen"},
      {"m.txt", Bytes{'{', 'r', 'e', 's', 'e', 't', '}', 'x'}, 5, kit::CreditsEncoding::automatic,
       "--credits-rows is for text and ANSI art taller than the screen"},
      {"m.txt", Bytes{'{', 'r', 'e', 's', 'e', 't', '}', 'x'}, 1, kit::CreditsEncoding::cp437,
       "--credits-encoding is for plain text; mkcredits markup (.txt) is read as UTF-8"},
      {"a.ans", Bytes{'h', 'i'}, 1, kit::CreditsEncoding::utf8,
       "--credits-encoding is for plain text; ANSI art (.ANS) is read as code page 437 bytes"},
  };
  for (const auto& c : cases) {
    CreditsOptions options;
    options.first_row = c.first;
    options.encoding = c.encoding;
    Warnings warnings;
    dir.remove(c.name);
    kit::read_credits(dir.write(c.name, c.content), options, warnings);
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
  }
}

// Tall text and art mutated, from a row chosen at random: a screen with at
// most one warning of rows left out and none of row 24, or one line naming
// the file.
TEST(CreditsRows, MutatedTallFilesGiveAScreenOrAFailure) {
  tooltest::ScratchDir dir;
  const std::string seeds[] = {text_of(43, 2), ansi_of(43, 0, true), "\xC9\xCD\xBB\r\n" + text_of(30, 0)};
  std::mt19937 rng(2026);
  fuzzing::Mutation how;
  how.spice = "\r\n\t\x1B[;0123456789mHJK\xB0\xDB\xC9\x01";
  how.spice_share = 0.5;
  how.most_edits = 6;
  how.longest_run = 32;
  int screens = 0, failures = 0;
  for (int round = 0; round < 600; ++round) {
    const std::string& seed = seeds[round % 3];
    Bytes m = fuzzing::mutate(Bytes(seed.begin(), seed.end()), rng, how);
    std::string name = round % 3 == 1 ? "f.ans" : "f.nfo";
    dir.remove(name);
    std::string path = dir.write(name, m);
    CreditsOptions options;
    options.first_row = 1 + int(rng() % 50);
    Warnings warnings;
    try {
      Bytes s = kit::read_credits(path, options, warnings);
      ASSERT_EQ(s.size(), 4000u);
      int left_out = 0;
      for (const auto& w : warnings) {
        ASSERT_EQ(w.find('\n'), std::string::npos);
        left_out += w.find("left out") != std::string::npos;
        ASSERT_EQ(w.find("row 24 (the 25th)") != std::string::npos && options.first_row > 1, false) << w;
      }
      ASSERT_LE(left_out, 1);
      ++screens;
    } catch (const tools::Failure& e) {
      std::string what = e.what();
      ASSERT_EQ(what.find('\n'), std::string::npos);
      ASSERT_EQ(what.rfind(path + ":", 0), 0u) << what;
      ++failures;
    }
  }
  RecordProperty("screens", screens);
  RecordProperty("failures", failures);
  EXPECT_GT(screens, 100);
  EXPECT_GT(failures, 50);
}

}  // namespace
