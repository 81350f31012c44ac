// The emulated DOS: MZ loading, the start-up register state, INT 21h.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "clock.h"
#include "dos/dos_memory.h"
#include "pcsim_test_progs.h"

namespace pcsim::testing {
namespace {

class DosTest : public ProgTest {};

TEST_F(DosTest, LoadsMzAndHandsOverRegistersAsDos) {
  auto m = boot_prog("basics");
  ASSERT_TRUE(m);
  set_param(*m, 0, 0x100);
  set_param(*m, 1, 0x2A);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  EXPECT_EQ(m->exit_code(), 0x2A);
  uint16_t psp = m->psp_segment();
  EXPECT_EQ(m->program_segment(), psp + 0x10);
  EXPECT_EQ(m->program_segment() % 0x1000, 0);
  EXPECT_EQ(result(*m, 0), m->program_segment());   // CS
  EXPECT_EQ(result(*m, 1), m->program_segment());   // SS from the header, relocated
  EXPECT_EQ(result(*m, 2), 0xFFFE);                 // SP from the header
  EXPECT_EQ(result(*m, 3), psp);                    // DS = PSP
  EXPECT_EQ(result(*m, 4), psp);                    // ES = PSP
  EXPECT_EQ(result(*m, 6), 0x00FF);                 // CX
  EXPECT_EQ(result(*m, 7), psp);                    // DX
  EXPECT_EQ(result(*m, 9), 0x20CD);                 // INT 20h at PSP:0
  EXPECT_EQ(result(*m, 10), 0xA000);                // the whole of conventional memory
  EXPECT_EQ(result(*m, 11), 0);                     // empty command tail
  EXPECT_EQ(result(*m, 12), m->program_segment());  // the relocation got the load segment
}

TEST_F(DosTest, WriteStringGoesToStdoutAndLeavesDollarInAl) {
  auto m = boot_prog("basics");
  ASSERT_TRUE(m);
  set_param(*m, 0, 0x100);
  ASSERT_EQ(m->run(), StopReason::exited);
  std::string out(m->stdout_bytes().begin(), m->stdout_bytes().end());
  EXPECT_EQ(out, "Hello, world\r\n");
  EXPECT_EQ(result(*m, 13), 0x24);
  EXPECT_EQ(result(*m, 14), 0x0005);  // DOS 5.00
  // DOS echoes the console through the video BIOS: the text screen has it.
  auto text = m->text_screen();
  std::string row0;
  for (int i = 0; i < 12; ++i) row0 += char(text[2 * i]);
  EXPECT_EQ(row0, "Hello, world");
}

TEST_F(DosTest, SetAndGetVector) {
  auto m = boot_prog("basics");
  ASSERT_TRUE(m);
  set_param(*m, 0, 0x100);
  ASSERT_EQ(m->run(), StopReason::exited);
  EXPECT_EQ(result(*m, 15), 0x1234);
  EXPECT_EQ(result(*m, 16), m->program_segment());
  EXPECT_EQ(m->vector(0x60), (FarPtr{0x1234, m->program_segment()}));
  EXPECT_NE(m->vector_at_start(0x60), m->vector(0x60));
}

TEST_F(DosTest, MemoryArenaThroughInt21) {
  auto m = boot_prog("basics");
  ASSERT_TRUE(m);
  set_param(*m, 0, 0x14C);  // 332 paragraphs, the size the show asks for
  ASSERT_EQ(m->run(), StopReason::exited);
  EXPECT_EQ(result(*m, 17), 0);  // 4Ah shrink succeeded
  EXPECT_EQ(result(*m, 18), 0);  // first 48h succeeded
  uint16_t a = result(*m, 19), b = result(*m, 21);
  EXPECT_EQ(a % 0x1000, 0);
  EXPECT_EQ(b % 0x1000, 0);
  EXPECT_GT(a, m->psp_segment() + 0x1010);  // above the shrunk program block
  EXPECT_GT(b, a);
  EXPECT_EQ(result(*m, 20), 0);
  EXPECT_EQ(result(*m, 22), 0xFFFF);  // FFFFh paragraphs: CF
  EXPECT_EQ(result(*m, 23), 8);       // not enough memory
  uint16_t largest = result(*m, 24);
  EXPECT_GT(largest, 0x1000);
  EXPECT_LT(largest, 0xA000 - b);
  EXPECT_EQ(result(*m, 25), 0);       // 49h of the first block
  EXPECT_EQ(result(*m, 26), 0xFFFF);  // 49h of a non-block
  EXPECT_EQ(result(*m, 27), 9);
  EXPECT_EQ(result(*m, 28), 0xFFFF);  // growing into the first allocation's gap is fine,
  EXPECT_EQ(result(*m, 29), 8);       // but not over the second block
  EXPECT_EQ(result(*m, 30), b - 1 - m->psp_segment());
  auto blocks = m->dos_blocks();
  bool found_b = false;
  for (auto& blk : blocks) found_b |= blk.segment == b && blk.paragraphs == 0x14C;
  EXPECT_TRUE(found_b);
}

TEST_F(DosTest, RefusedAllocationKnob) {
  MachineConfig c;
  c.dos_refuse_allocation = true;
  auto m = boot_prog("basics", c);
  ASSERT_TRUE(m);
  set_param(*m, 0, 0x14C);
  ASSERT_EQ(m->run(), StopReason::exited);
  EXPECT_EQ(result(*m, 18), 0xFFFF);
  EXPECT_EQ(result(*m, 19), 8);
  EXPECT_EQ(result(*m, 17), 0);  // resizing is not refused
}

TEST_F(DosTest, PortWidthsAndBlockOutput) {
  auto m = boot_prog("basics");
  ASSERT_TRUE(m);
  set_param(*m, 0, 0x100);
  ASSERT_EQ(m->run(), StopReason::exited);
  bool word_out = false;
  int dac_bytes = 0;
  for (const auto& p : m->port_log()) {
    if (p.write && p.port == 0x3C4 && p.width == 2 && p.value == 0x0E0B) word_out = true;
    if (p.write && p.port == 0x3C9) ++dac_bytes;
  }
  EXPECT_TRUE(word_out);
  EXPECT_EQ(dac_bytes, 6);            // REP OUTSB: one access per byte
  EXPECT_EQ(result(*m, 35), 0x003F);  // REP INSB read the entries back
  EXPECT_EQ(result(*m, 36), 0x0302);
  auto dac = m->dac();
  EXPECT_EQ(dac[0], 63);
  EXPECT_EQ(dac[1], 0);
  EXPECT_EQ(dac[3], 1);
  EXPECT_EQ(dac[5], 3);
  // INT 10h went to the video BIOS and was logged.
  bool int10 = false;
  for (const auto& s : m->service_log()) int10 |= s.vector == 0x10 && s.in.ah() == 0x0F;
  EXPECT_TRUE(int10);
  EXPECT_EQ(result(*m, 31), 0x03);
}

TEST_F(DosTest, BiosEquipmentMemoryAndTicks) {
  auto m = boot_prog("basics");
  ASSERT_TRUE(m);
  set_param(*m, 0, 0x100);
  ASSERT_EQ(m->run(), StopReason::exited);
  EXPECT_EQ(result(*m, 32) & 0x30, 0x20);  // 80x25 colour
  EXPECT_EQ(result(*m, 33), 640);
  EXPECT_EQ(result(*m, 34), m->peek16(0x46C));  // no tick between the call and the exit
}

TEST_F(DosTest, RejectsFilesThatAreNotMz) {
  auto path = std::filesystem::temp_directory_path() / "pcsim_not_mz.exe";
  {
    std::ofstream f(path, std::ios::binary);
    f << "MZ but far too short";
  }
  for (const std::string& p : {path.string(), std::string("/nonexistent/x.exe")}) {
    Machine m{MachineConfig{}};
    try {
      m.load(p, "");
      ADD_FAILURE() << p << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove(path);
}

// The arena model on its own.
TEST(DosMemoryModel, AlignedFirstFitWithControlBlockGap) {
  DosMemory a(0x0800, 0xA000);
  ASSERT_TRUE(a.claim(0x0FF0, 0x1010));  // program block up to 2000h
  uint16_t seg = 0, largest = 0;
  ASSERT_EQ(a.allocate(0x10, seg, largest), DosMemory::ok);
  EXPECT_EQ(seg, 0x3000);  // 2000h would leave no room for its control block
  ASSERT_EQ(a.allocate(0x10, seg, largest), DosMemory::ok);
  EXPECT_EQ(seg, 0x4000);
  EXPECT_EQ(a.release(0x3000), DosMemory::ok);
  EXPECT_EQ(a.release(0x3000), DosMemory::bad_block);
  ASSERT_EQ(a.allocate(0x0FFF, seg, largest), DosMemory::ok);
  EXPECT_EQ(seg, 0x3000);  // exactly fills the gap below 4000h's control block
  EXPECT_EQ(a.release(0x3000), DosMemory::ok);
  ASSERT_EQ(a.allocate(0x1000, seg, largest), DosMemory::ok);
  EXPECT_EQ(seg, 0x5000);  // one paragraph too many for that gap
  EXPECT_EQ(a.allocate(0x8000, seg, largest), DosMemory::no_memory);
  EXPECT_EQ(largest, 0xA000 - 0x7000);
  EXPECT_EQ(a.resize(0x0FF0, 0x3010, largest), DosMemory::no_memory);
  EXPECT_EQ(largest, 0x4000 - 1 - 0x0FF0);
  EXPECT_EQ(a.resize(0x0FF0, 0x100, largest), DosMemory::ok);
  EXPECT_EQ(a.resize(0x1234, 0x100, largest), DosMemory::bad_block);
}

}  // namespace
}  // namespace pcsim::testing

namespace pcsim::testing {
namespace {

struct FaultCase {
  uint16_t kind;
  StopReason stop;
  const char* description;  // part of fault_description()
};

class FaultTest : public ProgTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EndsWithTheRightReason) {
  const FaultCase& f = GetParam();
  MachineConfig c;
  c.max_instructions = 2'000'000;
  auto m = boot_prog("faults", c);
  ASSERT_TRUE(m);
  set_param(*m, 0, f.kind);
  EXPECT_EQ(m->run(), f.stop);
  EXPECT_NE(m->fault_description().find(f.description), std::string::npos) << m->fault_description();
  EXPECT_FALSE(m->exit_code());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultTest,
                         ::testing::Values(FaultCase{0, StopReason::cpu_fault, "CPU exception 0 "},
                                           FaultCase{1, StopReason::cpu_fault, "CPU exception 6 "},
                                           FaultCase{2, StopReason::instruction_limit, ""},
                                           FaultCase{3, StopReason::halted, "HLT at"},
                                           FaultCase{5, StopReason::halted, "HLT at"},
                                           FaultCase{6, StopReason::cpu_fault, "not a multiple of 1000h"}));

// A program that never ends costs bounded memory and wall time: the logs
// keep their first entries and count the rest, and the emulated time ends
// the run (10 minutes by default, skipped through quickly while idling).
TEST_F(DosTest, EndlessProgramsStopAtTheTimeLimitWithBoundedLogs) {
  struct Case {
    uint16_t kind;
    uint64_t max_emulated_ms;
  };
  for (Case c : {Case{7, 600'000}, Case{8, 2'000}, Case{9, 2'000}}) {
    SCOPED_TRACE(c.kind);
    MachineConfig config;
    config.max_emulated_ms = c.max_emulated_ms;
    config.log_limit = 1000;
    auto m = boot_prog("faults", config);
    ASSERT_TRUE(m);
    set_param(*m, 0, c.kind);
    EXPECT_EQ(m->run(), StopReason::time_limit);
    // The loops ran (or, where they only wait, were credited) up to the
    // limit and no further; HLT passes the time without instructions.
    const uint64_t at_limit = pcsim::Clock(config.cpu_mhz).instruction_at_ns(c.max_emulated_ms * 1'000'000);
    if (c.kind == 7) EXPECT_LT(m->instructions(), at_limit / 1000);
    else EXPECT_EQ(m->instructions(), at_limit);
    EXPECT_GE(m->time_ns(), c.max_emulated_ms * 1'000'000);
    EXPECT_LT(m->time_ns(), c.max_emulated_ms * 1'000'000 + 1'000'000);
    EXPECT_LE(m->port_log().size(), 1000u);
    EXPECT_LE(m->service_log().size(), 1000u);
    if (c.kind == 8) { EXPECT_GT(m->service_log_dropped(), 100'000u); }
    if (c.kind == 9) { EXPECT_GT(m->port_log_dropped(), 100'000u); }
  }
}

// Without a limit of its own, the instruction limit follows the emulated
// time: a fast CPU gets as far in emulated time as a slow one.
TEST_F(DosTest, DefaultInstructionLimitFollowsTheEmulatedTime) {
  for (double mhz : {8.0, 700.0}) {
    MachineConfig config;
    config.cpu_mhz = mhz;
    config.max_emulated_ms = 50;
    auto m = boot_prog("faults", config);
    ASSERT_TRUE(m);
    set_param(*m, 0, 2);
    EXPECT_EQ(m->run(), StopReason::time_limit) << mhz;
    EXPECT_NEAR(m->time_ns() / 1e6, 50.0, 0.1) << mhz;
  }
}

TEST_F(DosTest, HltWithInterruptsOnWaitsForTheTimer) {
  auto m = boot_prog("faults");
  ASSERT_TRUE(m);
  set_param(*m, 0, 4);
  ASSERT_EQ(m->run(), StopReason::exited);
  EXPECT_EQ(m->exit_code(), 5);
  EXPECT_GT(m->time_ns(), 54'000'000u);  // the first tick of the 18.2 Hz timer
  EXPECT_LT(m->time_ns(), 56'000'000u);
}

TEST_F(DosTest, MaskedTimerDoesNotEndAHltOnlyAKeyDoes) {
  MachineConfig c;
  c.keys.push_back(KeyEvent{100'000, "", 0, {0x1E}});
  auto m = boot_prog("faults", c);
  ASSERT_TRUE(m);
  set_param(*m, 0, 5);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  EXPECT_EQ(m->exit_code(), 6);
  EXPECT_GT(m->time_ns(), 100'000'000u);
  EXPECT_LT(m->time_ns(), 100'100'000u);
  EXPECT_EQ(m->bios_keyboard_buffer(), (std::vector<uint16_t>{0x1E61}));
}

}  // namespace
}  // namespace pcsim::testing

namespace pcsim::testing {
namespace {

// Older processors as a program tells them apart, and a 386 instruction on
// them stopping the run.
struct CpuCase {
  CpuModel model;
  uint16_t bits_after_0, bits_after_7000;
  const char* name;
};

TEST_F(DosTest, OlderProcessorsAnswerTheFlagsTestAndStopAt386Code) {
  for (CpuCase c :
       {CpuCase{CpuModel::i386, 0x0000, 0x7000, "386"}, CpuCase{CpuModel::i286, 0x0000, 0x0000, "80286"},
        CpuCase{CpuModel::i8086, 0xF000, 0xF000, "8086"}}) {
    SCOPED_TRACE(c.name);
    for (uint16_t with_386_code : {0, 1}) {
      MachineConfig config;
      config.cpu_model = c.model;
      auto m = boot_prog("cpu_model", config);
      ASSERT_TRUE(m);
      set_param(*m, 0, with_386_code);
      StopReason r = m->run();
      EXPECT_EQ(result(*m, 0), c.bits_after_0);
      EXPECT_EQ(result(*m, 1), c.bits_after_7000);
      if (with_386_code && c.model != CpuModel::i386) {
        EXPECT_EQ(r, StopReason::cpu_fault);
        EXPECT_NE(m->fault_description().find(std::string("needs a 386")), std::string::npos)
            << m->fault_description();
        EXPECT_NE(m->fault_description().find(c.name), std::string::npos) << m->fault_description();
      } else {
        EXPECT_EQ(r, StopReason::exited) << m->fault_description();
      }
    }
  }
}

}  // namespace
}  // namespace pcsim::testing
