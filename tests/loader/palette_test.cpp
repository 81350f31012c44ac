// Palette: the fade's 64 subtraction steps over 130 retrace waits, from
// whatever the DAC holds; rotation of a range in a table and the DAC.
#include <algorithm>

#include "loader_harness.h"

namespace loader_test {
namespace {

// The multiplier 7 is odd, so i * 7 % 64 runs through all 64 DAC levels. The first three bytes pin
// the edge cases: 0 is black from the start, 1 is black after one step, and 63 needs 63 steps.
std::array<uint8_t, 768> test_palette() {
  std::array<uint8_t, 768> p{};
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 7) % 64);
  p[0] = 0;
  p[1] = 1;
  p[2] = 63;
  return p;
}

// Counts over the whole log, so callers subtract a count taken earlier to get the writes of one
// stretch.
unsigned dac_port_writes(const Machine& m, uint16_t port) {
  unsigned n = 0;
  for (const auto& a : m.port_log())
    if (a.write && a.port == port) ++n;
  return n;
}

// Runs on to the n-th further entry of `symbol` (stopped before it).
void run_to_entry(Machine& m, const std::string& symbol, unsigned n) {
  for (unsigned i = 0; i < n; ++i) ASSERT_EQ(m.run_until(symbol), pcsim::StopReason::breakpoint);
}

// Everything counted here happens between the entry of fade_out and the entry of set_text_mode.
// With check_steps the DAC is also compared part of the way through.
void run_fade_from(const std::array<uint8_t, 768>& start, bool check_steps) {
  auto config = config_for(AdapterFamily::vesa);
  config.keys = {esc_at_wait()};
  auto m = boot(config);
  ASSERT_EQ(m->run_until("fade_out"), pcsim::StopReason::breakpoint);
  m->set_dac(start);  // not the stored palette: the fade begins from the DAC
  unsigned waits_before = m->retrace_waits_seen();
  unsigned writes_before = dac_port_writes(*m, 0x3C9);

  if (check_steps) {
    // Waits 1 and 2 precede the reads; waits 2s+1 and 2s+2 the writes of step s,
    // so before wait 2s+3 the DAC shows s steps done.
    unsigned entry = 0;
    for (unsigned steps : {1u, 2u, 62u, 63u}) {
      // The run stops before the wait it counts to. For step 1 that is wait 5, with waits 3 and 4
      // and their writes done. The targets are 5, 7, 127 and 129, so the loop runs on by 5, 2, 120
      // and 2 entries.
      unsigned target = 2 * steps + 3;
      run_to_entry(*m, "wait_retrace_end", target - entry);
      entry = target;
      auto dac = m->dac();
      for (size_t i = 0; i < dac.size(); ++i)
        ASSERT_EQ(dac[i], std::max(0, int(start[i]) - int(steps))) << "after step " << steps << ", byte " << i;
    }
  }
  ASSERT_EQ(m->run_until("set_text_mode"), pcsim::StopReason::breakpoint);
  auto dac = m->dac();
  EXPECT_TRUE(std::all_of(dac.begin(), dac.end(), [](uint8_t v) { return v == 0; }));
  // 2 waits before the reads and 2 for each of the 64 steps make 130.
  EXPECT_EQ(m->retrace_waits_seen() - waits_before, 130u);
  EXPECT_EQ(dac_port_writes(*m, 0x3C9) - writes_before, 64u * 768u);
}

TEST(Fade, SubtractsOneAStepFromTheCurrentDacAndEndsBlack) { run_fade_from(test_palette(), true); }

// Nothing is left to subtract here, yet the fade must not end early. The steps in between would
// all read 0, so they are not compared.
TEST(Fade, BlackDacStillTakesAllStepsAndWaits) { run_fade_from(std::array<uint8_t, 768>{}, false); }

// rotate_palette on a table of our own in free conventional memory.
class Rotate : public ::testing::Test {
 protected:
  static constexpr uint16_t segment = 0x9000;
  static constexpr uint16_t table_offset = 0x0000, save_offset = 0x0400;

  void SetUp() override {
    m = boot_to_main(config_for(AdapterFamily::vesa));
    for (unsigned i = 0; i < 768; ++i) m->poke8(linear(table_offset + i), uint8_t(i % 64));
    // EEh is above every table value (0 to 63), so a save area that was not written cannot pass
    // for a saved entry.
    for (unsigned i = 0; i < 3; ++i) m->poke8(linear(save_offset + i), 0xEE);
    m->set_dac(std::array<uint8_t, 768>{});
  }
  // Real-mode address: segment 9000h and offset 0400h give 90400h. The 768-byte table ends at
  // offset 02FFh, below the save area.
  uint32_t linear(uint16_t offset) const { return (uint32_t(segment) << 4) + offset; }
  std::vector<uint8_t> table() {
    std::vector<uint8_t> t;
    for (unsigned i = 0; i < 768; ++i) t.push_back(m->peek8(linear(table_offset + i)));
    return t;
  }
  std::vector<uint8_t> save() {
    return {m->peek8(linear(save_offset)), m->peek8(linear(save_offset + 1)), m->peek8(linear(save_offset + 2))};
  }
  // The two pointers go in as far pointers, segment in the high word: the save area is 90000400h.
  void rotate(uint16_t first, uint16_t count) {
    m->call("rotate_palette",
            {first, count, (uint32_t(segment) << 16) | table_offset, (uint32_t(segment) << 16) | save_offset});
  }
  std::unique_ptr<Machine> m;
};

TEST_F(Rotate, CountOneLeavesTheTableAndWritesThatEntry) {
  auto before = table();
  unsigned waits = m->retrace_waits_seen();
  rotate(5, 1);
  EXPECT_EQ(table(), before);
  EXPECT_EQ(save(), (std::vector<uint8_t>{before[15], before[16], before[17]}));
  EXPECT_EQ(m->retrace_waits_seen() - waits, 1u);
  auto dac = m->dac();
  for (unsigned i = 0; i < 768; ++i) EXPECT_EQ(dac[i], i / 3 == 5 ? before[i] : 0) << i;
}

TEST_F(Rotate, WholePaletteMovesUpOneAndTheTopWrapsToZero) {
  auto before = table();
  unsigned waits = m->retrace_waits_seen();
  unsigned data_writes = dac_port_writes(*m, 0x3C9);
  rotate(0, 256);
  auto after = table();
  // Entry e comes from the one below it: entry 1 from 0, and entry 0 from (0 + 255) % 256 = 255.
  for (unsigned e = 0; e < 256; ++e)
    for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(after[3 * e + c], before[3 * ((e + 255) % 256) + c]) << e;
  EXPECT_EQ(save(), (std::vector<uint8_t>{after[0], after[1], after[2]}));
  EXPECT_EQ(m->retrace_waits_seen() - waits, 1u);
  EXPECT_EQ(dac_port_writes(*m, 0x3C9) - data_writes, 768u);
  auto dac = m->dac();
  EXPECT_TRUE(std::equal(dac.begin(), dac.end(), after.begin()));
}

TEST_F(Rotate, RangeInTheMiddleTouchesNothingOutsideIt) {
  auto before = table();
  rotate(10, 4);
  auto after = table();
  for (unsigned e = 0; e < 256; ++e) {
    // In the range 10 to 13, entry 10 takes the old 13, entries 11 to 13 take 10 to 12, and the
    // rest stay.
    unsigned from = (e == 10) ? 13 : (e > 10 && e < 14) ? e - 1 : e;
    for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(after[3 * e + c], before[3 * from + c]) << e;
  }
  auto dac = m->dac();
  // SetUp cleared the DAC, so a write outside bytes 30 to 41 shows up unless it writes 0.
  for (unsigned i = 0; i < 768; ++i) EXPECT_EQ(dac[i], (i / 3 >= 10 && i / 3 < 14) ? after[i] : 0) << i;
}

}  // namespace
}  // namespace loader_test
