// mkcredits, the command: its arguments, its output or none, the shipped
// credits through it. The markup itself: tests/kit/credits/.
#include "../common/screen_cells.h"
#include "subprocess.h"

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

using screen_cells::Cell;
using screen_cells::cell;

}  // namespace

TEST(CreditsTool, WritesTheScreenOrNothing) {
  ScratchDir dir;
  dir.write("ok.txt", std::string("{fg=14}█\n"));
  RunResult r = run({MKCREDITS_PATH, dir.path("ok.txt"), dir.path("screen.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Bytes s = dir.read("screen.bin");
  ASSERT_EQ(s.size(), 4000u);
  EXPECT_EQ(cell(s, 0, 0), (Cell{0xDB, 0x0E}));

  dir.write("bad.txt", std::string("fine\n{bg=8}blink\n"));
  r = run({MKCREDITS_PATH, dir.path("bad.txt"), dir.path("bad.bin")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  EXPECT_NE(r.err.find("bad.txt:2:1:"), std::string::npos) << r.err;
  r = run({MKCREDITS_PATH, dir.path("nothing.txt"), dir.path("bad.bin")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("nothing.txt"), std::string::npos) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.txt", "ok.txt", "screen.bin"}));
  // A missing argument is a usage error and gives 2, unlike the 1 for an input that cannot be
  // converted.
  r = run({MKCREDITS_PATH, dir.path("ok.txt")});
  EXPECT_EQ(r.exit_code, 2);
}

TEST(CreditsAsset, FitsTheStoredScreenRules) {
  ScratchDir dir;
  RunResult r = run({MKCREDITS_PATH, ASSETS_DIR "/credits.txt", dir.path("screen.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Bytes s = dir.read("screen.bin");
  ASSERT_EQ(s.size(), 4000u);
  int blocks = 0;
  // A cell is two bytes, character then attribute, so 80 * 25 cells fill 4000 bytes. Bit 7 of the
  // attribute must stay clear.
  for (int i = 0; i < 4000; i += 2) {
    EXPECT_EQ(s[i + 1] & 0x80, 0) << "cell " << i / 2;
    blocks += s[i] >= 0xB0 && s[i] <= 0xB2;  // shades
    blocks += s[i] >= 0xDB && s[i] <= 0xDF;  // blocks
  }
  EXPECT_GT(blocks, 40);
  // Rows 23 and 24 must be blank. They start at byte 3680; byte 3682, for example, is row 3682 /
  // 160 = 23, column 1841 % 80 = 1.
  for (int i = 2 * 80 * 23; i < 4000; i += 2) ASSERT_EQ(cell(s, i / 160, (i / 2) % 80), (Cell{' ', 0x0F}));
}
