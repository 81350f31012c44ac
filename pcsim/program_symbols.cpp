/*
 * Finds the ELF whose symbols may be used for a DOS program, by comparing machine code rather than
 * trusting file names. find_program_symbols tries the sources in order and stops at the first that
 * applies. An ELF that was asked for or lies beside the program goes through matching(), which
 * turns a mismatch into an exception, while a template that does not fit is passed over. Both
 * paths rest on code_mismatch, where an empty string means a match.
 */
#include "program_symbols.h"

#include <filesystem>
#include <stdexcept>

#include "common/elf_file.h"
#include "common/tool_io.h"

namespace pcsim {
namespace {

namespace fs = std::filesystem;

// X.ELF or X.elf beside X.EXE (or X.COM, or X).
std::string elf_beside(const std::string& exe) {
  for (const char* ext : {".ELF", ".elf"}) {
    fs::path p = fs::path(exe).replace_extension(ext);
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return "";
}

ProgramSymbols matching(const DosProgram& program, const std::string& exe, const std::string& elf_path) {
  tools::ElfFile elf = tools::ElfFile::read(elf_path);
  if (std::string why = code_mismatch(program, elf); !why.empty())
    throw std::runtime_error(elf_path + ": not the ELF of " + exe + " (" + why + ")");
  return {elf_path, ElfSymbols::of(elf)};
}

}  // namespace

std::string code_mismatch(const DosProgram& program, const tools::ElfFile& elf) {
  std::optional<uint32_t> patched = elf.symbol("program_paragraphs_word");
  bool any = false;
  for (const auto& s : elf.sections()) {
    // Sections without bytes in the file have nothing to compare, and data may differ without
    // making it another program.
    if (!(s.sh_flags & SHF_ALLOC) || !(s.sh_flags & SHF_EXECINSTR) || s.sh_type != SHT_PROGBITS || !s.sh_size)
      continue;
    any = true;
    tools::Bytes code = elf.section_bytes(s);
    std::vector<uint8_t> have = program.code_bytes(s.sh_addr, uint32_t(code.size()));
    if (have.empty()) return "its code at " + tools::hex(s.sh_addr, 4) + " lies outside the program's image";
    for (uint32_t i = 0; i < code.size(); ++i) {
      uint32_t at = s.sh_addr + i;
      // Unsigned subtraction tests both bytes of the word at once: with the word at 200h, 200h and
      // 201h give 0 and 1 and are skipped, while 1FFh wraps to FFFFFFFFh and is compared.
      if (patched && at - *patched < 2) continue;
      if (have[i] != code[i]) return "the code differs at " + tools::hex(at, 4);
    }
  }
  // Without this an ELF with no code would match every program.
  if (!any) return "it has no code";
  return "";
}

ProgramSymbols find_program_symbols(const std::string& exe, const std::string& elf_option,
                                    const std::vector<std::string>& templates) {
  DosProgram program = DosProgram::read(exe);
  if (!elf_option.empty()) return matching(program, exe, elf_option);
  if (std::string beside = elf_beside(exe); !beside.empty()) return matching(program, exe, beside);
  for (const std::string& t : templates) {
    // A template that is missing or unreadable only means that no program
    // is recognised by it.
    try {
      tools::ElfFile elf = tools::ElfFile::read(t);
      if (code_mismatch(program, elf).empty()) return {t, ElfSymbols::of(elf)};
    } catch (const std::runtime_error&) {}
  }
  return {};
}

std::vector<std::string> kit_templates() {
  std::error_code ec;
  // On Linux this link names the running executable, so the result does not depend on the current
  // directory.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = self.parent_path();
  return {(dir / "loader" / "LOADER_TEMPLATE.ELF").string(),
          (dir.parent_path() / "share" / "loader" / "LOADER_TEMPLATE.ELF").string()};
}

}  // namespace pcsim
