// The show's song played by AdPlug 2.3.3's CMF player, an independent CMF
// reader: it must load our file, key on every note we wrote, and reach the end
// at the time our header and deltas say.
#include "cmf_reader.h"
#include "subprocess.h"

#include <adplug/cmf.h>
#include <adplug/fprovide.h>
#include <adplug/opl.h>
#include <gtest/gtest.h>
#include <cmath>

using namespace tooltest;

namespace {

// Counts key-ons: writes to B0h-B8h with bit 5 set.
class KeyOnCounter : public Copl {
 public:
  int key_ons = 0;
  void write(int reg, int val) override {
    if (reg >= 0xB0 && reg <= 0xB8 && (val & 0x20)) ++key_ons;
  }
  void init() override {}
};

}  // namespace

TEST(CmfAdplug, PlaysTheShowsSongToItsEnd) {
  ScratchDir dir;
  RunResult r = run({MKCMF_PATH, ASSETS_DIR "/song.txt", dir.path("song.cmf")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  CmfSong ours = read_cmf(dir.read("song.cmf"));
  ASSERT_EQ(check_rules(ours), "");
  int note_ons = 0;
  for (const auto& e : ours.events) note_ons += (e.status >> 4) == 9 && e.data[1] != 0;

  KeyOnCounter opl;
  CcmfPlayer player(&opl);
  ASSERT_TRUE(player.load(dir.path("song.cmf"), CProvider_Filesystem()));
  long ticks = 0;
  int calls = 0;
  // AdPlug calls back at event times: the next call is 1/getrefresh() seconds on.
  while (player.update()) {
    ticks += std::lround(ours.tps / player.getrefresh());
    ASSERT_LT(++calls, 100000) << "the song never ends";
  }
  EXPECT_EQ(ticks, ours.events.back().tick);
  EXPECT_EQ(opl.key_ons, note_ons);
  double seconds = double(ticks) / ours.tps;
  EXPECT_GT(seconds, 15.0);
  EXPECT_LT(seconds, 40.0);
}
