// Our small nasm test programs (progs/*.asm): paths and the fixed offsets of
// their parameter and result words (see progs/mz.inc).
#pragma once
#include <string>

#include "pc_test.h"

namespace pcsim::testing {

inline std::string test_prog(const std::string& name) {
  return std::string(PCSIM_TEST_PROG_DIR) + "/" + name + ".exe";
}

inline std::string test_prog_elf(const std::string& name) {
  return std::string(PCSIM_TEST_PROG_DIR) + "/" + name + ".elf";
}

// Free functions, for the tests that load a program without ProgTest.
inline void set_param(Machine& m, unsigned i, uint16_t v) {
  m.poke16(m.program_segment() * 16u + 0x100 + 2 * i, v);
}
inline uint16_t result(Machine& m, unsigned i) { return m.peek16(m.program_segment() * 16u + 0x120 + 2 * i); }

class ProgTest : public PcTest {
 protected:
  std::unique_ptr<Machine> boot_prog(const std::string& name, MachineConfig c = {}, bool symbols = false) {
    return boot_program(test_prog(name), symbols ? test_prog_elf(name) : "", std::move(c));
  }
};

}  // namespace pcsim::testing
