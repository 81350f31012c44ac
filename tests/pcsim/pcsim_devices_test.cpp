// PIC, PIT and IRQ 0 delivery.
#include "clock.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "pcsim_test_progs.h"

namespace pcsim::testing {
namespace {

TEST(PicModel, InitialisationMaskPriorityAndEoi) {
  Pic pic;
  // ICW1 (edge, single, ICW4), ICW2 base 50h, ICW4 8086 mode.
  pic.out8(0x20, 0x13);
  pic.out8(0x21, 0x50);
  pic.out8(0x21, 0x01);
  EXPECT_EQ(pic.vector_base(), 0x50);
  EXPECT_EQ(pic.in8(0x21), 0x00);  // initialisation clears the mask
  pic.out8(0x21, 0x02);            // OCW1: mask IRQ 1
  pic.raise(1);
  EXPECT_EQ(pic.pending(), -1);
  pic.raise(3);
  EXPECT_EQ(pic.pending(), 3);
  EXPECT_EQ(pic.acknowledge(3), 0x53);
  pic.raise(0);
  EXPECT_EQ(pic.pending(), 0);  // higher priority than the one in service
  pic.acknowledge(0);
  pic.raise(4);
  EXPECT_EQ(pic.pending(), -1);  // IRQ 0 in service blocks everything
  pic.out8(0x20, 0x0B);          // OCW3: read ISR
  EXPECT_EQ(pic.in8(0x20), 0x09);
  pic.out8(0x20, 0x20);  // non-specific EOI ends IRQ 0
  EXPECT_EQ(pic.in8(0x20), 0x08);
  EXPECT_EQ(pic.pending(), -1);  // IRQ 3 still in service, 4 waits
  pic.out8(0x20, 0x63);          // specific EOI for IRQ 3
  EXPECT_EQ(pic.pending(), 4);
  pic.out8(0x20, 0x0A);  // OCW3: read IRR
  EXPECT_EQ(pic.in8(0x20), 0x12);
}

TEST(PitModel, LatchedCountFollowsEmulatedTime) {
  Clock clock(33.0);
  Pit pit(clock);
  pit.out8(0x43, 0x34);  // channel 0, lo/hi, mode 2
  pit.out8(0x40, 0x00);
  pit.out8(0x40, 0x10);  // 1000h
  EXPECT_EQ(pit.reload(0), 0x1000u);
  // 1000 input clocks later the count is 1000 lower (counting starts one clock after the load).
  clock.advance(clock.instructions_until_ns(Pit::ns_of_tick(Pit::tick_of_ns(0) + 1001)));
  pit.out8(0x43, 0x00);  // latch
  clock.advance(5000);   // the latch holds while time goes on
  uint16_t v = pit.in8(0x40);
  v |= pit.in8(0x40) << 8;
  EXPECT_EQ(v, 0x1000 - 1000);
  EXPECT_NE(uint16_t(pit.in8(0x40) | pit.in8(0x40) << 8), v);  // unlatched now
}

TEST(PitModel, Irq0EdgesAtTheDivisorRate) {
  Clock clock(33.0);
  Pit pit(clock);
  pit.out8(0x43, 0x36);
  pit.out8(0x40, 0x00);
  pit.out8(0x40, 0x00);  // 0 = 65536
  EXPECT_NEAR(pit.irq0_hz(), 18.2065, 0.001);
  unsigned edges = 0;
  uint64_t one_second = clock.instructions_until_ns(1'000'000'000);
  for (uint64_t i = 0; i < one_second; i += 1000) {
    clock.advance(1000);
    edges += pit.poll_irq0();
  }
  EXPECT_EQ(edges, 18u);
}

class TimerTest : public ProgTest {};

TEST_F(TimerTest, Irq0OnlyWithInterruptsEnabledAndUnmasked) {
  auto m = boot_prog("timer");
  ASSERT_TRUE(m);
  set_param(*m, 0, 11932);
  set_param(*m, 1, 2);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  EXPECT_EQ(result(*m, 0), 0);  // > 4 timer periods with IF = 0
  EXPECT_EQ(result(*m, 1), 0);  // > 4 periods masked at the PIC
  EXPECT_EQ(result(*m, 2), 1);  // the edges latched while masked arrive once, at once
}

struct RateCase {
  uint16_t divisor;
  uint16_t ticks;
};

class TimerRateTest : public ProgTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TimerRateTest, TicksArriveAtTheProgrammedRate) {
  auto [divisor, ticks] = GetParam();
  auto m = boot_prog("timer");
  ASSERT_TRUE(m);
  set_param(*m, 0, divisor);
  set_param(*m, 1, ticks);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  EXPECT_EQ(result(*m, 3), ticks);
  // From the divisor's high byte to the exit: `ticks` periods, plus the few
  // instructions after the last tick.
  uint64_t loaded_ns = 0;
  for (const auto& p : m->port_log())
    if (p.write && p.port == 0x40) loaded_ns = p.time_ns;
  double period_ns = (divisor ? divisor : 65536) * 1e9 / 1193182.0;
  double elapsed = double(m->time_ns() - loaded_ns);
  EXPECT_GT(elapsed, ticks * period_ns - 1000);
  EXPECT_LT(elapsed, ticks * period_ns + 20000);
}

INSTANTIATE_TEST_SUITE_P(Divisors, TimerRateTest,
                         ::testing::Values(RateCase{1193, 50}, RateCase{11932, 10}, RateCase{0, 3},
                                           RateCase{2, 200}));

TEST_F(TimerTest, BiosTickCountRunsOnTheDefaultTimer) {
  // The keyboard program idles in HLT until Esc comes; meanwhile the BIOS
  // INT 8 counts ticks at 0040:006Ch.
  MachineConfig c;
  c.keys.push_back(KeyEvent{1'000'000, "", 0, {0x01, 0x81}});
  auto m = boot_prog("keys", c);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  uint32_t ticks = m->peek16(0x46C) | uint32_t(m->peek16(0x46E)) << 16;
  EXPECT_EQ(ticks, 18u);  // 1 s at 18.2 Hz
  EXPECT_GE(m->time_ns(), 1'000'000'000u);
  EXPECT_LT(m->instructions(), 2'000'000u);  // the second passed mostly in HLT
}

TEST_F(TimerTest, HookedTimerChainsToTheBiosAtItsOwnRate) {
  auto m = boot_prog("chain8");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  EXPECT_EQ(result(*m, 0), 1000);
  EXPECT_EQ(result(*m, 1), 1000 * 1193 / 65536);  // 18 calls of the BIOS handler
  uint32_t bios_ticks = m->peek16(0x46C) | uint32_t(m->peek16(0x46E)) << 16;
  EXPECT_EQ(bios_ticks, 18u);
  EXPECT_EQ(m->vector(8), m->vector_at_start(8));
  EXPECT_NEAR(m->time_ns() / 1e6, 1000.0, 1.5);
  unsigned eois = 0;
  for (const auto& p : m->port_log())
    if (p.write && p.port == 0x20 && p.value == 0x20) ++eois;
  EXPECT_EQ(eois, 1000u);  // one per interrupt, from the handler or from the BIOS
}

TEST_F(TimerTest, TwoRunsAreIdenticalToTheInstruction) {
  auto run = [&] {
    auto m = boot_prog("timer");
    set_param(*m, 0, 1193);
    set_param(*m, 1, 20);
    m->run();
    return m;
  };
  auto a = run(), b = run();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->instructions(), b->instructions());
  EXPECT_EQ(a->time_ns(), b->time_ns());
  ASSERT_EQ(a->port_log().size(), b->port_log().size());
  for (size_t i = 0; i < a->port_log().size(); ++i) {
    const auto &x = a->port_log()[i], &y = b->port_log()[i];
    EXPECT_TRUE(x.instruction == y.instruction && x.port == y.port && x.value == y.value && x.repeat == y.repeat)
        << "entry " << i;
  }
}

}  // namespace
}  // namespace pcsim::testing
