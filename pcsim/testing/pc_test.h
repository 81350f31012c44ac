// GoogleTest fixture for tests that run a program on the emulated PC.
//
//   class DetectTest : public pcsim::testing::PcTest {};
//   TEST_F(DetectTest, FindsEt4000) {
//     MachineConfig c;
//     c.adapter.family = AdapterFamily::et4000;
//     auto m = boot(c);
//     ASSERT_EQ(m->run_until("main"), StopReason::breakpoint);
//     m->call("detect_svga");
//     EXPECT_EQ(word(*m, "svga_found"), 1);
//   }
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "machine.h"

namespace pcsim::testing {

inline std::string loader_exe() { return PCSIM_LOADER_EXE; }
inline std::string loader_elf() { return PCSIM_LOADER_ELF; }

class PcTest : public ::testing::Test {
 protected:
  // LOADER.EXE (and its ELF) loaded into a new machine, stopped at the entry
  // point. A missing build of the program fails the test.
  std::unique_ptr<Machine> boot(MachineConfig config = {}) {
    return boot_program(loader_exe(), loader_elf(), std::move(config));
  }
  std::unique_ptr<Machine> boot_program(const std::string& exe, const std::string& elf,
                                        MachineConfig config = {}) {
    if (!std::filesystem::exists(exe)) {
      ADD_FAILURE() << exe << " does not exist: build it first";
      return nullptr;
    }
    auto m = std::make_unique<Machine>(std::move(config));
    m->load(exe, elf);
    return m;
  }

  // Program data by ELF symbol (offset in the program segment).
  static uint8_t byte(Machine& m, const std::string& symbol, uint32_t plus = 0) {
    return m.peek8(m.linear_of(symbol, plus));
  }
  static uint16_t word(Machine& m, const std::string& symbol, uint32_t plus = 0) {
    return m.peek16(m.linear_of(symbol, plus));
  }
  static uint32_t dword(Machine& m, const std::string& symbol, uint32_t plus = 0) {
    return word(m, symbol, plus) | uint32_t(word(m, symbol, plus + 2)) << 16;
  }
  static void set_word(Machine& m, const std::string& symbol, uint16_t v, uint32_t plus = 0) {
    m.poke16(m.linear_of(symbol, plus), v);
  }
};

}  // namespace pcsim::testing
