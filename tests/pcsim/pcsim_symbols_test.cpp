// Running to a symbol, calling a function by symbol, phases, per-function
// counts, key triggers on a symbol, and the pcsim command.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../tools/subprocess.h"
#include "pcsim_test_progs.h"

namespace pcsim::testing {
namespace {

class SymbolTest : public ProgTest {};

TEST_F(SymbolTest, RunUntilStopsBeforeTheFirstInstruction) {
  auto m = boot_prog("symbols", {}, true);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->run_until("spin"), StopReason::breakpoint);
  EXPECT_EQ(m->instructions_per_function().count("spin"), 0u);
  uint64_t at = m->instructions();
  ASSERT_EQ(m->run_until("wait_key"), StopReason::breakpoint);
  EXPECT_EQ(m->instructions() - at, 1002u + 2);  // spin, phase_one's ret, main's call
  EXPECT_EQ(m->instructions_per_function()["spin"], 1002u);
}

TEST_F(SymbolTest, CallPassesRegisterArgumentsAndRestoresTheProgram) {
  MachineConfig c;
  c.type_ahead = {0x1C0D};
  auto m = boot_prog("symbols", c, true);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->run_until("phase_one"), StopReason::breakpoint);
  EXPECT_EQ(m->call("add3", {1, 0x10000, 0x7FFF0000}), 0x7FFF0000u + 0x10001u);
  EXPECT_EQ(m->call("counter_bump", {5}), 5u);
  EXPECT_EQ(m->call("counter_bump", {7}), 12u);
  EXPECT_EQ(m->peek16(m->linear_of("counter")), 12);
  // The program goes on from where it was stopped.
  ASSERT_EQ(m->run(), StopReason::exited);
  EXPECT_EQ(m->exit_code(), 7);
  EXPECT_EQ(result(*m, 0), 0x1C0D);
  EXPECT_THROW(m->call("add3", {1, 2, 3}), std::runtime_error);  // the process has ended
  EXPECT_THROW(m->symbol_offset("no_such_symbol"), std::runtime_error);
}

TEST_F(SymbolTest, PhasesTagPortAccessesAndKeysFollowASymbol) {
  MachineConfig c;
  c.phases = {{"one", "phase_one"}, {"waiting", "wait_key"}};
  c.keys.push_back(KeyEvent{std::nullopt, "wait_key", 200000, {0x39, 0xB9}});
  auto m = boot_prog("symbols", c, true);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  const auto& marks = m->phase_marks();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].name, "one");
  EXPECT_EQ(marks[1].name, "waiting");
  EXPECT_LT(marks[0].instruction, marks[1].instruction);
  EXPECT_EQ(result(*m, 0), 0x3920);
  bool tagged = false;
  uint64_t first_key_read = 0;
  for (const auto& p : m->port_log()) {
    if (p.port == 0x3C8 && p.write) tagged = p.phase == 0;
    if (p.port == 0x60 && !p.write && !first_key_read) {
      first_key_read = p.time_ns;
      EXPECT_EQ(p.phase, 1);
    }
  }
  EXPECT_TRUE(tagged);
  EXPECT_GE(first_key_read, marks[1].time_ns + 200'000'000);
  EXPECT_LT(first_key_read, marks[1].time_ns + 200'100'000);
  // wait_key loops back to its first instruction while it waits (with timer
  // interrupts in between): still one entry.
  EXPECT_EQ(m->function_entries("wait_key"), 1u);
  EXPECT_EQ(m->function_entries("spin"), 1u);
  EXPECT_EQ(m->function_entries("add3"), 0u);
  EXPECT_GT(m->instructions_per_function()["wait_key"], 3u * 3);
  // Per-function totals add up to the whole.
  uint64_t sum = 0;
  for (const auto& [name, n] : m->instructions_per_function()) sum += n;
  EXPECT_EQ(sum, m->instructions());
}

// The command.
// Its exit status and what it printed, stdout then stderr; `args` as a shell
// would split them.
std::pair<int, std::string> run_command(const std::string& args) {
  tooltest::RunResult r = tooltest::run({"/bin/sh", "-c", std::string(PCSIM_COMMAND) + " " + args}, 60'000);
  return {r.exit_code, r.out + r.err};
}

TEST(PcsimCommand, JsonSummaryIsDeterministic) {
  std::string args =
      "run " + test_prog("symbols") + " --elf " + test_prog_elf("symbols") + " --keys 'wait_key+2ms:1e,9e' --json";
  auto a = run_command(args), b = run_command(args);
  EXPECT_EQ(a.first, 0) << a.second;
  EXPECT_EQ(a.second, b.second);
  EXPECT_NE(a.second.find("\"exit_code\": 7"), std::string::npos) << a.second;
  EXPECT_NE(a.second.find("\"spin\": 1002"), std::string::npos) << a.second;
}

TEST(PcsimCommand, BadOptionsGiveOneLineAndStatus2) {
  const char* bad[] = {"--adapter s3", "--vram 256", "--sound sb@999", "--sound sb@388", "--sound fm-only@389",
                       "--keys 'wait:zz'", "--keys 'nosuchfn:01'", "--cpu-mhz x", "--wav out.wav", "--frobnicate",
                       // Strictly: no spaces, signs or wrap-around.
                       "--sound 'sb@ 0x220'", "--vram +512", "--cpu-mhz ' 5'", "--keys '5ms: 01'",
                       "--keys '18446744073709552us:01'", "--keys 'wait+-5ms:01'", "--max-seconds 1e3",
                       // An option where a value belongs.
                       "--sound sb@220 --wav --json"};
  for (const char* opt : bad) {
    auto [rc, out] = run_command("run " + test_prog("symbols") + " --elf " + test_prog_elf("symbols") + " " + opt);
    EXPECT_EQ(rc, 2) << opt;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << opt << ": " << out;
  }
  // Outputs that cannot be written are found before the run, with a status
  // of their own.
  const char* unwritable[] = {"--keys none --sound sb@220 --wav /nonexistent-dir/song.wav",
                              "--keys none --png /proc/pcsim-out"};
  for (const char* opt : unwritable) {
    auto [rc, out] = run_command("run " + test_prog("symbols") + " --elf " + test_prog_elf("symbols") + " " + opt);
    EXPECT_EQ(rc, 3) << opt;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << opt << ": " << out;
  }
}

// A file that is no DOS program is named as such, before any ELF is sought.
TEST(PcsimCommand, NonProgramIsNamedBeforeItsElf) {
  auto dir = std::filesystem::temp_directory_path() / ("pcsim_notmz_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string exe = (dir / "TEXT.EXE").string();
  std::ofstream(exe) << "hello, not a program\n";
  auto [rc, out] = run_command("run " + exe);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(out.find(exe + ": not a DOS program"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
}  // namespace pcsim::testing
