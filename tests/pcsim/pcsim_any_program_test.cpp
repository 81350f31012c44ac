// Any DOS program, with or without symbols: a .COM at PSP:0100h, an EXE
// whose code has a segment of its own, an ELF taken only when its code is
// the program's; and what `pcsim run` makes of each.
#include <fstream>
#include <string>

#include "../tools/subprocess.h"
#include "common/elf_file.h"
#include "dos/dos_program.h"
#include "pcsim_test_progs.h"
#include "program_symbols.h"

namespace pcsim::testing {
namespace {

std::string plain_prog(const std::string& file) { return std::string(PCSIM_TEST_PROG_DIR) + "/plain/" + file; }
std::string com_elf() { return plain_prog("hello_symbols.elf"); }

tooltest::Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return tooltest::Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string hex_of(const std::string& text) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : text) s += {d[c >> 4], d[c & 15]};
  return s;
}

class AnyProgramTest : public ProgTest {};

// The .COM stores what it found at 0110h (CS, DS, ES, SS, SP, [SS:SP]); the
// word at 0104h says how it ends.
TEST_F(AnyProgramTest, ComRunsAtPsp0100WithEverySegmentThePsp) {
  struct Case {
    const char* how;
    uint16_t param;
    int exit_code;
  } cases[] = {{"RET to the INT 20h at PSP:0000h", 0, 0}, {"INT 21h 4Ch", 3, 3}, {"INT 21h 4Ch", 0x2A, 0x2A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto m = boot_program(plain_prog("hello.com"), "");
    ASSERT_TRUE(m);
    uint16_t psp = m->psp_segment();
    EXPECT_EQ(psp % 0x1000, 0);  // the code segment: IP is only reported right there
    EXPECT_EQ(m->program_segment(), psp);
    m->poke16(psp * 16u + 0x104, c.param);
    ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
    EXPECT_EQ(m->exit_code(), c.exit_code);
    EXPECT_EQ(std::string(m->stdout_bytes().begin(), m->stdout_bytes().end()), "COM ok\r\n");
    const uint16_t want[] = {psp, psp, psp, psp, 0xFFFE, 0};
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(m->peek16(psp * 16u + 0x110 + 2 * i), want[i]) << "result " << i;
    // A .COM owns all the memory there is.
    auto blocks = m->dos_blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().segment, psp);
    EXPECT_EQ(blocks.back().segment + blocks.back().paragraphs, 0xA000);
  }
}

// CS 2 paragraphs into the image: the load segment moves so that the code's
// segment is a multiple of 1000h, and the relocated word still finds the
// data (else the message would be read from elsewhere).
TEST_F(AnyProgramTest, ExeWithCodeInItsOwnSegmentRunsWithoutElf) {
  auto m = boot_program(plain_prog("far_code.exe"), "");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->program_segment() % 0x1000, 0);
  EXPECT_EQ(m->program_segment(), m->psp_segment() + 0x10 + 2);
  ASSERT_EQ(m->run(), StopReason::exited) << m->fault_description();
  EXPECT_EQ(m->exit_code(), 5);
  EXPECT_EQ(std::string(m->stdout_bytes().begin(), m->stdout_bytes().end()), "far code ok\r\n");
}

TEST_F(AnyProgramTest, ComSymbolsCountFromItsPsp) {
  auto m = boot_program(plain_prog("hello.com"), com_elf());
  ASSERT_TRUE(m);
  ASSERT_EQ(m->run_until("printed"), StopReason::breakpoint);
  // Stopped between the print and the end.
  EXPECT_EQ(std::string(m->stdout_bytes().begin(), m->stdout_bytes().end()), "COM ok\r\n");
  EXPECT_FALSE(m->exit_code());
  EXPECT_EQ(m->run(), StopReason::exited);
}

TEST_F(AnyProgramTest, BadProgramFilesAreOneLineNamingTheFile) {
  tooltest::ScratchDir dir;
  tooltest::Bytes far = file_bytes(plain_prog("far_code.exe"));
  tooltest::Bytes entry_past = far;
  entry_past[0x16] = 0x40;  // CS 40h paragraphs: past the image
  tooltest::Bytes reloc_past = far;
  reloc_past[0x1E] = 0x40;  // the relocated word's segment
  struct Case {
    std::string path, problem;
  } cases[] = {
      {dir.write("EMPTY.COM", ""), "an empty .COM program"},
      {dir.write("BIG.COM", std::string(0xFF00, '\x90')),
       "too large for a .COM program (65280 bytes, at most 65278)"},
      {dir.write("TEXT.EXE", "no header here\n"), "not a DOS program (no MZ header, and not named .COM)"},
      {dir.write("CUT.EXE", "MZ\x10\x00"), "not an MZ executable (the header is cut short)"},
      {dir.write("ENTRY.EXE", entry_past), "entry point outside the load image"},
      {dir.write("RELOC.EXE", reloc_past), "relocation outside the load image"},
      {dir.path("MISSING.COM"), "cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      Machine m(MachineConfig{});
      m.load(c.path, "");
      ADD_FAILURE() << c.path << " loaded";
    } catch (const std::runtime_error& e) { EXPECT_EQ(std::string(e.what()), c.path + ": " + c.problem); }
  }
}

// An ELF names a program's symbols only when its code is the program's.
TEST_F(AnyProgramTest, ElfIsTheProgramsWhenItsCodeIs) {
  tooltest::ScratchDir dir;
  tooltest::Bytes changed = file_bytes(test_prog("symbols"));
  changed[32 + 0x200] ^= 0x01;  // a byte of the code after the parameter block
  struct Case {
    std::string exe, elf, mismatch;
  } cases[] = {
      {plain_prog("hello.com"), com_elf(), ""},
      {test_prog("symbols"), test_prog_elf("symbols"), ""},
      {dir.write("CHANGED.EXE", changed), test_prog_elf("symbols"), "the code differs at 0200h"},
      {plain_prog("hello.com"), test_prog_elf("symbols"), "its code at 0000h lies outside the program's image"},
      {test_prog("symbols"), com_elf(), "the code differs at 0100h"},
      {plain_prog("far_code.exe"), test_prog_elf("symbols"), "its code at 0000h lies outside the program's image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe + " with " + c.elf);
    EXPECT_EQ(code_mismatch(DosProgram::read(c.exe), tools::ElfFile::read(c.elf)), c.mismatch);
  }
}

tooltest::RunResult pcsim_run(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {PCSIM_COMMAND, "run"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tooltest::run(argv);
}

TEST(PcsimAnyProgram, RunsWithoutElfAndReportsNoPhases) {
  struct Case {
    std::string program;
    int exit_code;
    std::string printed;
  } cases[] = {{plain_prog("hello.com"), 3, "COM ok\r\n"}, {plain_prog("far_code.exe"), 5, "far code ok\r\n"}};
  for (const auto& c : cases) {
    auto r = pcsim_run({c.program, "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;  // the program ended through DOS
    EXPECT_NE(r.out.find("\"exit_code\": " + std::to_string(c.exit_code) + ","), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"stdout_hex\": \"" + hex_of(c.printed) + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"elf\": null"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"phases\": [\n  ]"), std::string::npos) << r.out;
  }
  // With its ELF the .COM's symbols serve as triggers.
  auto r = pcsim_run({plain_prog("hello.com"), "--elf", com_elf(), "--keys", "printed+1ms:1e,9e", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"elf\": \"" + com_elf() + "\""), std::string::npos) << r.out;
}

TEST(PcsimAnyProgram, SymbolsThatCannotBeHadAreOneLineAndStatus2) {
  tooltest::ScratchDir dir;
  // X.EXE with an X.ELF beside it that is another program's.
  std::string stale = dir.write("STALE.EXE", file_bytes(test_prog("symbols")));
  dir.write("STALE.ELF", file_bytes(com_elf()));
  tooltest::Bytes elf = file_bytes(test_prog_elf("symbols"));
  std::string cut = dir.write("cut.elf", tooltest::Bytes(elf.begin(), elf.begin() + 100));
  std::string garbage = dir.write("garbage.elf", "this is no ELF\n");
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{plain_prog("hello.com"), "--keys", "wait:01,81"},
       "--keys names 'key_available', but " + plain_prog("hello.com") + " has no symbols"},
      {{plain_prog("far_code.exe"), "--keys", "start+1ms:01"}, "has no symbols"},
      {{plain_prog("hello.com"), "--elf", test_prog_elf("symbols")},
       test_prog_elf("symbols") + ": not the ELF of " + plain_prog("hello.com") +
           " (its code at 0000h lies outside the program's image)"},
      {{stale}, dir.path("STALE.ELF") + ": not the ELF of " + stale},
      {{plain_prog("hello.com"), "--elf", garbage}, garbage + ": not a 32-bit i386 ELF file"},
      {{plain_prog("hello.com"), "--elf", cut}, cut + ": truncated ELF"},
      {{plain_prog("hello.com"), "--elf", com_elf(), "--keys", "nosuch:01"},
       "which " + com_elf() + " does not have"},
  };
  for (const auto& c : cases) {
    auto r = pcsim_run(c.args);
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(tooltest::one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace pcsim::testing
