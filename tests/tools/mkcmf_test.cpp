// mkcmf, the command: its output or none, the shipped song through it. The
// notation itself: tests/kit/song/.
#include "cmf_reader.h"
#include "subprocess.h"

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

// Ends in a newline so that it can be put before or after other lines of a song.
const std::string patch = "instrument p 01 02 03 04 05 06 07 08 01 02 0C\n";

// Little-endian: bytes 68 00 give 0x68. The caller makes sure that at + 1 is inside the file.
unsigned word(const Bytes& f, std::size_t at) { return f[at] | (f[at + 1] << 8); }

}  // namespace

// In bad.txt the tps line comes first and its value follows the four characters "tps ", hence
// position 1:5 in the message. The final listing shows that no bad.cmf was left.
TEST(CmfTool, WritesTheSongOrNothing) {
  ScratchDir dir;
  dir.write("ok.txt", patch + "voice a instrument=p\na: c4\n");
  RunResult r = run({MKCMF_PATH, dir.path("ok.txt"), dir.path("ok.cmf")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(check_rules(read_cmf(dir.read("ok.cmf"))), "");
  dir.write("bad.txt", "tps 5\n" + patch + "voice a instrument=p\na: c4\n");
  r = run({MKCMF_PATH, dir.path("bad.txt"), dir.path("bad.cmf")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  EXPECT_NE(r.err.find("bad.txt:1:5: tps must be 19 to 32767"), std::string::npos) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.txt", "ok.cmf", "ok.txt"}));
}

TEST(CmfAsset, TheShowsSongHasTheStoredHeaderAndObeysTheRules) {
  ScratchDir dir;
  RunResult r = run({MKCMF_PATH, ASSETS_DIR "/song.txt", dir.path("song.cmf")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Bytes f = dir.read("song.cmf");
  EXPECT_EQ(word(f, 0x06), 0x28u);
  // The music follows the header and four instruments of 16 bytes: 0x28 + 4 * 16 = 0x68, in step
  // with the count of 4 at 0x24.
  EXPECT_EQ(word(f, 0x08), 0x68u);
  EXPECT_EQ(word(f, 0x0C), 96u);
  EXPECT_EQ(f[0x24], 4);
  EXPECT_LE(4 + f.size(), 65536u);  // from song_ptr's offset 4, inside one segment
  CmfSong s = read_cmf(f);
  EXPECT_EQ(check_rules(s), "");
  // Ticks divided by ticks per second: a last event at tick 1920 with tps 96 would be 20 seconds.
  double seconds = double(s.events.back().tick) / s.tps;
  EXPECT_GE(seconds, 15.0);
  EXPECT_LE(seconds, 40.0);
}
