// The comparison's own tools: the CMF builder's encoding and its oracle
// rules, and the AdPlug loop's tick times, checked on songs small enough to
// know the answer of.
#include <gtest/gtest.h>

#include <cmath>

#include "adplug_oracle.h"
#include "cmf_builder.h"

namespace fmtest {
namespace {

TEST(CmfBuilder, DeltasAreBase128BigEndian) {
  const std::pair<uint32_t, Bytes> cases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& [value, bytes] : cases) {
    Bytes out;
    put_vlq(out, value);
    EXPECT_EQ(out, bytes) << value;
  }
}

TEST(CmfBuilder, FlagsSongsAdplugPlaysWrong) {
  auto base = [] { return CmfBuilder().instrument(kOrgan).program(0, 0, 0); };
  const std::pair<const char*, CmfBuilder> cases[] = {
      {"8n note off", base().note(1, 5, 0, 60).raw(6, {0x80, 60, 0})},
      {"system or meta event", base().raw(3, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})},
      {"program change after tick 0", base().program(4, 0, 0)},
      {"program without an instrument", CmfBuilder().instrument(kOrgan).program(0, 0, 1)},
      {"note at tick 0", base().note(0, 5, 0, 60)},
      {"note on a channel without a program change", base().note(1, 5, 1, 60)},
      {"note above 107", base().note(1, 5, 0, 108)},
      {"note struck again while sounding", base().note(1, 9, 0, 60).note(4, 12, 0, 60)},
      {"the first event is not at tick 0", CmfBuilder().instrument(kOrgan).program(2, 0, 0)},
      {"more notes at once than voices",
       [&] {
         auto b = base();
         for (uint8_t k = 0; k < 10; ++k) b.note(1 + k, 40, 0, uint8_t(50 + k));
         return b;
       }()},
      // Rhythm mode leaves six melodic voices; drums on 11-15 do not count.
      {"more notes at once than voices",
       [&] {
         auto b = base().controller(0, 0, 0x67, 1);
         for (uint8_t k = 0; k < 7; ++k) b.note(1 + k, 40, 0, uint8_t(50 + k));
         return b;
       }()},
  };
  for (const auto& [rule, song] : cases) {
    EXPECT_EQ(song.oracle_rule_broken().rfind(rule, 0), 0u) << rule << ": " << song.oracle_rule_broken();
  }
  auto ok = base().program(0, 11, 0).controller(0, 0, 0x67, 1);
  for (uint8_t k = 0; k < 6; ++k) ok.note(1 + k, 40, 0, uint8_t(50 + k));
  ok.note(2, 3, 11, 36).note(3, 4, 11, 36).note(40, 41, 0, 60);  // re-struck after its off
  EXPECT_EQ(ok.oracle_rule_broken(), "");
}

// A4 from tick 10 to 30 and C4 from 40 to 41; the song ends at 50. The
// loop must place AdPlug's writes on those ticks, whatever the tick rate,
// delta sizes and running status.
TEST(AdplugOracle, PlaysEventsAtTheirTicks) {
  struct {
    uint16_t tps;
    uint32_t scale;
    bool running;
  } cases[] = {{96, 1, false}, {96, 1, true}, {1000, 1, false}, {140, 500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("tps " + std::to_string(c.tps) + " x" + std::to_string(c.scale) + (c.running ? " running" : ""));
    const uint32_t s = c.scale;
    CmfBuilder song(c.tps);
    song.instrument(kOrgan)
        .program(0, 0, 0)
        .note(10 * s, 30 * s, 0, 69)
        .note(40 * s, 41 * s, 0, 60)
        .end_at(50 * s);
    song.running_status(c.running);
    ASSERT_EQ(song.oracle_rule_broken(), "");
    const OracleRun run = play_with_adplug(song.build());
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.end_tick, 50u * s);
    const auto notes = pcsim::decode_opl_notes(run.writes, kAdplugClockHz);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].start, 10u * s);
    EXPECT_EQ(notes[0].end, 30u * s);
    EXPECT_NEAR(notes[0].pitch, 69.0, 0.03);
    EXPECT_EQ(notes[1].start, 40u * s);
    EXPECT_EQ(notes[1].end, 41u * s);
    EXPECT_NEAR(notes[1].pitch, 60.0, 0.03);
  }
}

}  // namespace
}  // namespace fmtest
