// Plain text in its two encodings: UTF-8 when all of the file is, else code
// page 437, the bytes of an NFO or DIZ file drawn as the VGA font draws them;
// --credits-encoding forces one, and the reader says which it used.
#include "../../common/screen_cells.h"
#include "../../tools/subprocess.h"
#include "common/tool_io.h"
#include "credits/credits_input.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kit::Bytes;
using kit::CreditsEncoding;
using kit::CreditsOptions;
using kit::Warnings;
using screen_cells::Cell;
using screen_cells::cell;

// An NFO as a DOS editor saves it: a double box of CDh, BAh and its corners,
// shades B0h-B2h and a block DBh, CR LF line ends, 43 lines.
std::string cp437_nfo() {
  std::string nfo = "\xC9" + std::string(78, '\xCD') + "\xBB\r\n";
  for (int n = 2; n <= 42; ++n) {
    std::string inner = " line " + std::to_string(n) + " \xB0\xB1\xB2\xDB";
    nfo += "\xBA" + inner + std::string(78 - inner.size(), ' ') + "\xBA\r\n";
  }
  return nfo + "\xC8" + std::string(78, '\xCD') + "\xBC\r\n";
}

TEST(CreditsText, EncodingIsUtf8WhenAllOfItIsElseCodePage437) {
  struct Case {
    const char* what;
    std::string text;
    CreditsEncoding forced;
    std::vector<int> cells;  // row 0's characters from column 0
    std::string told;        // what -v hears, after "credits: plain text, read as "
  } cases[] = {
      {"ASCII", "Hi", CreditsEncoding::automatic, {'H', 'i', ' '}, "UTF-8 (all of it is UTF-8)"},
      {"UTF-8 box drawing",
       "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC3\xA9",
       CreditsEncoding::automatic,
       {0xC9, 0xCD, 0xBB, ' ', 0x82},
       "UTF-8 (all of it is UTF-8)"},
      {"the same drawn in code page 437",
       "\xC9\xCD\xBB \x82",
       CreditsEncoding::automatic,
       {0xC9, 0xCD, 0xBB, ' ', 0x82},
       "code page 437 (byte C9h on line 1 is not UTF-8)"},
      {"shades, blocks, the house and the blank FFh",
       "\xB0\xB1\xB2\xDB\x7F\xFF|",
       CreditsEncoding::automatic,
       {0xB0, 0xB1, 0xB2, 0xDB, 0x7F, 0xFF, '|'},
       "code page 437 (byte B0h on line 1 is not UTF-8)"},
      // One byte that is not UTF-8 makes all of it code page 437: C3h A9h is then two glyphs.
      {"UTF-8 until line 2",
       "\xC3\xA9\n\xB3",
       CreditsEncoding::automatic,
       {0xC3, 0xA9, ' '},
       "code page 437 (byte B3h on line 2 is not UTF-8)"},
      {"UTF-8 read as code page 437 when told",
       "\xE2\x95\x94",
       CreditsEncoding::cp437,
       {0xE2, 0x95, 0x94, ' '},
       "code page 437 (as --credits-encoding says)"},
      {"UTF-8 when told", "\xC3\xA9", CreditsEncoding::utf8, {0x82, ' '}, "UTF-8 (as --credits-encoding says)"},
  };
  tooltest::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CreditsOptions options;
    options.encoding = c.forced;
    std::vector<std::string> told;
    options.tell = [&](const std::string& line) { told.push_back(line); };
    Warnings warnings;
    dir.remove("t.nfo");
    Bytes s = kit::read_credits(dir.write("t.nfo", c.text), options, warnings);
    for (std::size_t col = 0; col < c.cells.size(); ++col)
      EXPECT_EQ(cell(s, 0, int(col)), (Cell{c.cells[col], 0x0F})) << "column " << col;
    EXPECT_EQ(told, std::vector<std::string>{"credits: plain text, read as " + c.told});
    EXPECT_TRUE(warnings.empty()) << warnings[0];
  }
}

TEST(CreditsText, CodePage437ErrorsNameLineAndColumn) {
  struct Case {
    std::string text;
    CreditsEncoding forced;
    std::string error;
  } cases[] = {
      {"\xB0\x01", CreditsEncoding::automatic, "t.nfo:1:2: control character U+0001"},
      {"\xB0\n" + std::string(81, '\xDB'), CreditsEncoding::automatic,
       "t.nfo:2:81: line is wider than 80 columns (the screen's width)"},
      {"ok\n\xB0", CreditsEncoding::utf8,
       "t.nfo:2:1: not UTF-8 text (byte B0h); --credits-encoding cp437 reads it as code page 437"},
  };
  tooltest::ScratchDir dir;
  for (const auto& c : cases) {
    CreditsOptions options;
    options.encoding = c.forced;
    Warnings warnings;
    dir.remove("t.nfo");
    try {
      kit::read_credits(dir.write("t.nfo", c.text), options, warnings);
      ADD_FAILURE() << c.error << ": read";
    } catch (const tools::Failure& e) { EXPECT_EQ(e.what(), dir.dir() + "/" + c.error); }
  }
}

// The NFO of 43 lines from its 10th: the box's sides and shades as drawn,
// on the rows the scroll shows, and the one warning of what is left out.
TEST(CreditsText, TallNfoFromTheChosenRow) {
  tooltest::ScratchDir dir;
  const std::string nfo = cp437_nfo();
  CreditsOptions options;
  options.first_row = 10;
  Warnings warnings;
  Bytes s = kit::read_credits(dir.write("GROUP.NFO", nfo), options, warnings);
  for (int row = 0; row < 24; ++row) {
    std::string line = " line " + std::to_string(row + 10) + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(cell(s, row, 0), (Cell{0xBA, 0x0F}));
    for (std::size_t i = 0; i < line.size(); ++i) EXPECT_EQ(cell(s, row, int(1 + i)).ch, line[i]);
    EXPECT_EQ(cell(s, row, int(1 + line.size())).ch, 0xB0);
    EXPECT_EQ(cell(s, row, int(4 + line.size())).ch, 0xDB);
    EXPECT_EQ(cell(s, row, 79), (Cell{0xBA, 0x0F}));
  }
  for (int col = 0; col < 80; ++col) EXPECT_EQ(cell(s, 24, col), (Cell{' ', 0x0F}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("GROUP.NFO: 43 rows, and the loader's scroll shows 24: rows 10-33 show"),
            std::string::npos)
      << warnings[0];
}

TEST(CreditsText, EncodingNames) {
  struct Case {
    const char* name;
    std::optional<CreditsEncoding> encoding;
  } cases[] = {
      {"auto", CreditsEncoding::automatic},
      {"UTF8", CreditsEncoding::utf8},
      {"utf-8", CreditsEncoding::utf8},
      {"cp437", CreditsEncoding::cp437},
      {"437", CreditsEncoding::cp437},
      {"latin1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::credits_encoding_from_name(c.name), c.encoding) << c.name;
}

}  // namespace
