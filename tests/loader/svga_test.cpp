// Super VGA: detection, mode set and banked pixel writes on every family,
// the detection edge cases, put_pixel's bounds and bank edges, and the
// bank routines' register values.
#include "loader_harness.h"

namespace loader_test {
namespace {

using F = AdapterFamily;

// One adapter and what a full run of the program must show on it: the flag, the bank routine, the
// BIOS mode and the bank values.
struct Lifecycle {
  const char* name;
  F family;
  unsigned granularity_kb;
  uint32_t flag_field;
  const char* bank_routine;
  uint16_t bios_mode;
  // Bank numbers count 64 KB each, but the value written depends on the adapter. With a VESA
  // granularity of 16 KB a bank is four units, so bank 3 is position 12; with 4 KB it is 48.
  std::vector<uint16_t> banks_0_to_4;  // register value (or window position) per bank
};

class SvgaLifecycle : public ::testing::TestWithParam<Lifecycle> {};

// Runs the whole program rather than single routines. It stops at the first key_available, when
// the picture is complete and still on the screen, and lets the program run to its exit only after
// the checks.
TEST_P(SvgaLifecycle, DetectsSetsModeAndDrawsTheStoredPicture) {
  const auto& c = GetParam();
  auto config = config_for(c.family);
  config.adapter.vesa_granularity_kb = c.granularity_kb;
  // The first stop does not need the key, but the run to the exit at the end does.
  config.keys = {esc_at_wait()};
  auto m = boot(config);
  ASSERT_EQ(m->run_until("key_available"), pcsim::StopReason::breakpoint);

  EXPECT_EQ(program_word(*m, "svga_found"), 1);
  EXPECT_EQ(svga_word(*m, svga_field::svga_present), 1);
  for (uint32_t field :
       {svga_field::is_tseng, svga_field::is_paradise, svga_field::is_trident, svga_field::is_vesa}) {
    bool expected = field == c.flag_field || (c.family == F::et4000 && field == svga_field::is_tseng);
    EXPECT_EQ(svga_word(*m, field), expected ? 1 : 0) << "field at " << field;
  }
  // An ET4000 sets this word in addition to is_tseng, while an ET3000 sets is_tseng alone.
  EXPECT_EQ(svga_word(*m, svga_field::is_et4000), c.family == F::et4000 ? 1 : 0);
  EXPECT_EQ(svga_bank_routine(*m), m->symbol_offset(c.bank_routine));
  // The whole list is compared, so a second mode set before this point fails as well as a wrong
  // mode.
  EXPECT_EQ(mode_sets(*m), std::vector<uint16_t>{c.bios_mode});
  EXPECT_EQ(svga_word(*m, svga_field::screen_width), 640);
  EXPECT_EQ(svga_word(*m, svga_field::screen_height), 480);

  auto banks = bank_writes(*m, c.family, phase_index("drawing"));
  // The 307200 pixels of 640x480 reach into five 64 KB banks. 3200 switches are 640 rounds of
  // five, which fits a draw that goes down each of the 640 columns and crosses banks 0 to 4 in
  // each.
  ASSERT_EQ(banks.size(), 3200u);
  for (size_t i = 0; i < banks.size(); ++i) ASSERT_EQ(banks[i], c.banks_0_to_4[i % 5]) << "switch " << i;

  auto picture = vram_picture(*m);
  const auto& stored = stored_picture();
  ASSERT_EQ(picture.size(), stored.size());
  // All wrong pixels are counted, but the position is kept only for the first, when wrong is still
  // 0 before its increment. Offset 1285 would be reported as (5, 2).
  size_t wrong = 0, first_wrong = 0;
  for (size_t i = 0; i < picture.size(); ++i)
    if (picture[i] != stored[i] && wrong++ == 0) first_wrong = i;
  EXPECT_EQ(wrong, 0u) << "first wrong pixel (" << first_wrong % 640 << ", " << first_wrong / 640 << ")";
  auto dac = m->dac();
  EXPECT_TRUE(std::equal(dac.begin(), dac.end(), stored_palette().begin()));

  EXPECT_EQ(m->run(), pcsim::StopReason::exited);
  EXPECT_EQ(m->exit_code(), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Families, SvgaLifecycle,
    ::testing::Values(
        Lifecycle{"paradise", F::paradise, 64, svga_field::is_paradise, "bank_paradise", 0x5F,
                  {0x00, 0x10, 0x20, 0x30, 0x40}},
        Lifecycle{"vesa64", F::vesa, 64, svga_field::is_vesa, "bank_vesa", 0x101, {0, 1, 2, 3, 4}},
        Lifecycle{"vesa16", F::vesa, 16, svga_field::is_vesa, "bank_vesa", 0x101, {0, 4, 8, 12, 16}},
        Lifecycle{"vesa4", F::vesa, 4, svga_field::is_vesa, "bank_vesa", 0x101, {0, 16, 32, 48, 64}},
        Lifecycle{"trident", F::trident, 64, svga_field::is_trident, "bank_trident", 0x5D,
                  {0x02, 0x03, 0x00, 0x01, 0x06}},
        Lifecycle{"et3000", F::et3000, 64, svga_field::is_tseng, "bank_et3000", 0x2E,
                  {0x40, 0x49, 0x52, 0x5B, 0x64}},
        Lifecycle{"et4000", F::et4000, 64, svga_field::is_tseng, "bank_et4000", 0x2E,
                  {0x00, 0x11, 0x22, 0x33, 0x44}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Detection alone, called by its symbol, on adapters that decide real machines.
struct DetectCase {
  const char* name;
  F family;
  // Null leaves the adapter as config_for sets it up.
  void (*tweak)(pcsim::AdapterConfig&);
  // Expected in both svga_found and svga_present, which must agree.
  uint16_t found;
  const char* bank_routine;
  uint32_t flag_field;  // 0: none
};

class SvgaDetection : public ::testing::TestWithParam<DetectCase> {};

// Calls detect_svga on its own, with no mode set after it. That is why the screen width and the
// current bank must still be 0 at the end.
TEST_P(SvgaDetection, RecordsTheRightFamily) {
  const auto& c = GetParam();
  auto config = config_for(c.family);
  if (c.tweak) c.tweak(config.adapter);
  auto m = boot_to_main(config);
  m->call("detect_svga");
  EXPECT_EQ(program_word(*m, "svga_found"), c.found);
  EXPECT_EQ(svga_word(*m, svga_field::svga_present), c.found);
  EXPECT_EQ(svga_bank_routine(*m), m->symbol_offset(c.bank_routine));
  for (uint32_t field :
       {svga_field::is_tseng, svga_field::is_paradise, svga_field::is_trident, svga_field::is_vesa}) {
    bool expected = field == c.flag_field;
    EXPECT_EQ(svga_word(*m, field), expected ? 1 : 0) << "field at " << field;
  }
  // Taken from the expected routine and not from the emulated family: in crtc33_holds_0a_only the
  // adapter is an ET4000, but detection must settle on ET3000.
  EXPECT_EQ(svga_word(*m, svga_field::is_et4000), std::string(c.bank_routine) == "bank_et4000" ? 1 : 0);
  EXPECT_EQ(svga_word(*m, svga_field::current_bank), 0);
  EXPECT_EQ(svga_word(*m, svga_field::screen_width), 0);
}

// The rows fix the limits of each probe and their order. Trident versions 02h and 0Fh are
// accepted, 01h and 10h are not. Paradise goes before VESA: an adapter that answers both is
// recorded as Paradise.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SvgaDetection,
    ::testing::Values(
        DetectCase{"paradise_gc09_nonzero_then_not_vesa", F::paradise,
                   [](pcsim::AdapterConfig& a) { a.paradise_gc09_initial = 0x01; }, 0, "bank_none", 0},
        DetectCase{"paradise_gc09_nonzero_with_vesa", F::paradise,
                   [](pcsim::AdapterConfig& a) {
                     // The nonzero GC 09h makes the Paradise probe fail, so the same adapter is
                     // now found through its VESA answer.
                     a.paradise_gc09_initial = 0x01;
                     a.paradise_also_vesa = true;
                   },
                   1, "bank_vesa", svga_field::is_vesa},
        DetectCase{"paradise_memory_40h", F::paradise,
                   [](pcsim::AdapterConfig& a) { a.paradise_memory_bits = 0x40; }, 0, "bank_none", 0},
        DetectCase{"paradise_memory_80h", F::paradise,
                   [](pcsim::AdapterConfig& a) { a.paradise_memory_bits = 0x80; }, 1, "bank_paradise",
                   svga_field::is_paradise},
        DetectCase{"paradise_memory_c0h", F::paradise,
                   [](pcsim::AdapterConfig& a) { a.paradise_memory_bits = 0xC0; }, 1, "bank_paradise",
                   svga_field::is_paradise},
        DetectCase{"paradise_that_answers_vesa", F::paradise,
                   [](pcsim::AdapterConfig& a) { a.paradise_also_vesa = true; }, 1, "bank_paradise",
                   svga_field::is_paradise},
        DetectCase{"vesa_014f", F::vesa, [](pcsim::AdapterConfig& a) { a.vesa_answers_014f = true; }, 0,
                   "bank_none", 0},
        DetectCase{"trident_01", F::trident, [](pcsim::AdapterConfig& a) { a.trident_version = 0x01; }, 0,
                   "bank_none", 0},
        DetectCase{"trident_02", F::trident, [](pcsim::AdapterConfig& a) { a.trident_version = 0x02; }, 1,
                   "bank_trident", svga_field::is_trident},
        DetectCase{"trident_0f", F::trident, [](pcsim::AdapterConfig& a) { a.trident_version = 0x0F; }, 1,
                   "bank_trident", svga_field::is_trident},
        DetectCase{"trident_10", F::trident, [](pcsim::AdapterConfig& a) { a.trident_version = 0x10; }, 0,
                   "bank_none", 0},
        // CRTC 33h keeps 0Ah but not 05h: no ET4000 mark, the 3CDh test decides.
        DetectCase{"crtc33_holds_0a_only", F::et4000, [](pcsim::AdapterConfig& a) { a.et4000_crtc33_mask = 0xFA; },
                   1, "bank_et3000", svga_field::is_tseng},
        DetectCase{"segment_select_holds_aa_only", F::et4000,
                   [](pcsim::AdapterConfig& a) { a.tseng_3cd_mask = 0xAA; }, 0, "bank_none", 0},
        DetectCase{"plain_vga", F::vga, nullptr, 0, "bank_none", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// What the failed probes leave behind: ET4000 CRTC 33h is not written back
// when its test fails; 3CDh is left as written.
TEST(SvgaDetection, FailedTsengProbesLeaveTheirRegistersAsWritten) {
  auto config = config_for(F::et4000);
  // Each mask lets the first test value through and spoils the second: 0Ah & FAh is 0Ah but 05h &
  // FAh is 0, and AAh & AAh is AAh but 55h & AAh is 0. Both probes therefore get as far as their
  // second write before they fail.
  config.adapter.et4000_crtc33_mask = 0xFA;
  config.adapter.tseng_3cd_mask = 0xAA;
  auto m = boot_to_main(config);
  m->call("detect_svga");
  std::vector<uint16_t> crtc33, segment_select;
  for (const auto& a : m->port_log()) {
    if (!a.write) continue;
    // A 16-bit write to 3D4h carries the index in the low byte and the data in the high byte, so
    // 0A33h writes 0Ah to register 33h.
    if (a.port == 0x3D4 && a.width == 2 && (a.value & 0xFF) == 0x33) crtc33.push_back(a.value >> 8);
    if (a.port == 0x3CD) segment_select.push_back(a.value);
  }
  EXPECT_EQ(crtc33, (std::vector<uint16_t>{0x0A, 0x05}));  // no restore of the saved value
  EXPECT_EQ(segment_select, (std::vector<uint16_t>{0xAA, 0x55}));
}

class PutPixel : public ::testing::Test {
 protected:
  // Detection runs here but the mode set does not. Tests that need a screen call set_svga_mode
  // themselves, and one depends on its absence.
  void SetUp() override {
    m = boot_to_main(config_for(F::et4000));
    m->call("detect_svga");
  }
  // Going through uint16_t stops the sign from spreading into the upper half of the argument: -1
  // is passed as 0000FFFFh, not FFFFFFFFh.
  void put(int16_t x, int16_t y, int16_t colour) {
    m->call("put_pixel", {uint32_t(uint16_t(x)), uint32_t(uint16_t(y)), uint32_t(uint16_t(colour))});
  }
  std::unique_ptr<Machine> m;
};

// Both corners are valid once the mode is set. Before that they must cause no port access and
// leave the bank word alone.
TEST_F(PutPixel, WritesNothingBeforeTheModeSet) {
  size_t before = m->port_log().size();
  put(0, 0, 7);
  put(639, 479, 7);
  EXPECT_EQ(m->port_log().size(), before);
  EXPECT_EQ(svga_word(*m, svga_field::current_bank), 0);
}

TEST_F(PutPixel, IgnoresCoordinatesOutsideTheScreen) {
  m->call("set_svga_mode");
  put(10, 10, 1);  // selects bank 0
  // Taken after the one valid pixel, so any later difference comes from the coordinates outside
  // the screen.
  auto vram = m->video_ram();
  size_t writes = m->port_log().size();
  // Four points lie just past one edge each, and two are the 16-bit extremes. Without a check on
  // x, (640, 0) would land on offset 640, which is the pixel (0, 1).
  for (auto [x, y] : {std::pair{-1, 0}, {640, 0}, {0, -1}, {0, 480}, {-32768, -32768}, {32767, 32767}}) {
    put(int16_t(x), int16_t(y), 0x55);
  }
  EXPECT_EQ(m->video_ram(), vram);
  EXPECT_EQ(m->port_log().size(), writes);
  EXPECT_EQ(svga_word(*m, svga_field::current_bank), 0);
}

TEST_F(PutPixel, BankEdgesAndSwitches) {
  m->call("set_svga_mode");
  // FFFFh is no bank of the screen, so the first pixel finds a mismatch whatever bank it needs.
  EXPECT_EQ(svga_word(*m, svga_field::current_bank), 0xFFFF);
  // The offset is y * 640 + x; its upper part is the bank and its low 16 bits the address. (255,
  // 102) is 65535, the last byte of bank 0, and (256, 102) is 65536, the first of bank 1. (639,
  // 479) is 307199, which is bank 4 at AFFFh.
  struct Edge {
    int16_t x, y;
    uint16_t bank;
    uint32_t address;
    bool switches;
  };
  // The first pixel switches even into bank 0; a pixel in the selected bank does not.
  const Edge edges[] = {{0, 0, 0, 0x0000, true},      {255, 102, 0, 0xFFFF, false}, {256, 102, 1, 0x0000, true},
                        {257, 102, 1, 0x0001, false}, {511, 204, 1, 0xFFFF, false}, {512, 204, 2, 0x0000, true},
                        {128, 307, 3, 0x0000, true},  {384, 409, 4, 0x0000, true},  {639, 479, 4, 0xAFFF, false},
                        {0, 0, 0, 0x0000, true}};
  // From 80h on the top bit is set, so each value is negative once sign-extended: 80h is passed as
  // FF80h. A new colour per pixel also shows that the second write to (0, 0) took place.
  uint8_t colour = 0x80;
  for (const auto& e : edges) {
    SCOPED_TRACE(testing::Message() << "(" << e.x << ", " << e.y << ")");
    size_t before = bank_writes(*m, F::et4000).size();
    put(e.x, e.y, int16_t(int8_t(colour)));  // sign-extended as the draw passes it
    EXPECT_EQ(bank_writes(*m, F::et4000).size() - before, e.switches ? 1u : 0u);
    EXPECT_EQ(svga_word(*m, svga_field::current_bank), e.bank);
    EXPECT_EQ(m->video_ram()[e.bank * 0x10000u + e.address], colour);
    ++colour;
  }
}

TEST_F(PutPixel, WritesOnlyTheLowByteOfTheColour) {
  m->call("set_svga_mode");
  put(3, 0, int16_t(0xFFFF));
  put(4, 0, int16_t(0x1234));
  EXPECT_EQ(m->video_ram()[3], 0xFF);
  EXPECT_EQ(m->video_ram()[4], 0x34);
  // A 16-bit store of 1234h at offset 4 would have left 12h here.
  EXPECT_EQ(m->video_ram()[5], 0x00);
}

// Each routine called with one bank: the register value it writes.
TEST(BankRoutines, RegisterValuesModuloTheBankField) {
  // Banks beyond the field wrap. ET3000 keeps three bits, so 9 acts as 1 and gives 40h + 8 + 1 =
  // 49h. ET4000 repeats four bits in both halves, so 17 gives 11h. Trident flips bit 1, so 102h
  // acts as 2 and gives 0.
  struct Case {
    F family;
    const char* routine;
    uint16_t bank, value;
  };
  const Case cases[] = {{F::et3000, "bank_et3000", 9, 0x49},      {F::et3000, "bank_et3000", 4, 0x64},
                        {F::et4000, "bank_et4000", 17, 0x11},     {F::et4000, "bank_et4000", 15, 0xFF},
                        {F::paradise, "bank_paradise", 16, 0x00}, {F::paradise, "bank_paradise", 15, 0xF0},
                        {F::trident, "bank_trident", 4, 0x06},    {F::trident, "bank_trident", 0x102, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.routine << "(" << c.bank << ")");
    // A new machine for each case keeps the writes of earlier cases out of the log, which must
    // hold exactly one bank write.
    auto m = boot_to_main(config_for(c.family));
    m->call(c.routine, {c.bank});
    auto writes = bank_writes(*m, c.family);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], c.value);
  }
}

// ET4000: the key before every bank write. Paradise: the unlock before it.
// Trident: GC 06h gets bit 2 with its other bits kept.
TEST(BankRoutines, WriteTheirRegistersInOrder) {
  // Keeps port and value of the writes in order and drops the reads. The exact comparisons below
  // need a log with no writes in it when boot_to_main returns.
  auto port_writes = [](const Machine& m) {
    std::vector<std::pair<uint16_t, uint16_t>> w;
    for (const auto& a : m.port_log())
      if (a.write) w.push_back({a.port, a.value});
    return w;
  };
  {
    auto m = boot_to_main(config_for(F::et4000));
    m->call("bank_et4000", {2});
    EXPECT_EQ(port_writes(*m),
              (std::vector<std::pair<uint16_t, uint16_t>>{{0x3BF, 0x03}, {0x3D8, 0xA0}, {0x3CD, 0x22}}));
  }
  {
    auto m = boot_to_main(config_for(F::paradise));
    m->call("bank_paradise", {3});
    // Both are 16-bit writes with the index in the low byte: 05h goes to register 0Fh as the
    // unlock, then 30h, which is bank 3 times 16, to register 09h.
    EXPECT_EQ(port_writes(*m), (std::vector<std::pair<uint16_t, uint16_t>>{{0x3CE, 0x050F}, {0x3CE, 0x3009}}));
  }
  {
    auto m = boot_to_main(config_for(F::trident));
    m->call("bank_trident", {1});
    auto w = port_writes(*m);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], (std::pair<uint16_t, uint16_t>{0x3CE, 0x06}));  // select GC 06h, read it
    EXPECT_EQ(w[1].first, 0x3CE);
    EXPECT_EQ(w[1].second & 0xFF, 0x06);
    // Only the index and bit 2 are compared, because the other bits repeat whatever the register
    // held before.
    EXPECT_EQ((w[1].second >> 8) & 0x04, 0x04);
    EXPECT_EQ(w[2], (std::pair<uint16_t, uint16_t>{0x3C4, 0x0B}));    // version register read
    EXPECT_EQ(w[3], (std::pair<uint16_t, uint16_t>{0x3C4, 0x030E}));  // SR 0Eh = 1 XOR 2
  }
  {
    auto m = boot_to_main(config_for(F::vga));
    m->call("detect_svga");
    // Detection writes ports of its own, so the count is taken after it.
    size_t before = m->port_log().size();
    m->call("bank_switch", {3});
    EXPECT_EQ(m->port_log().size(), before);  // bank_none: recorded only
    EXPECT_EQ(svga_word(*m, svga_field::current_bank), 3);
  }
}

// Bank routines run with interrupts masked and end by enabling them.
TEST(BankRoutines, BankSwitchMasksInterruptsAndTheRoutineEnablesThem) {
  auto m = boot_to_main(config_for(F::et3000));
  m->call("detect_svga");
  // With the flag cleared before the call, finding it set afterwards can only be the work of the
  // called code. 200h is the interrupt flag in EFLAGS.
  m->set_interrupt_flag(false);
  m->call("bank_switch", {1});
  EXPECT_TRUE(m->last_call_eflags() & 0x200);
  EXPECT_EQ(svga_word(*m, svga_field::current_bank), 1);
}

}  // namespace
}  // namespace loader_test
