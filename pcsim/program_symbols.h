// Where a program's symbols come from. Symbols are optional: any DOS program
// runs without them, only phases, `run_until` and symbol key triggers need
// them. An ELF names a program's symbols only when its code is the
// program's, byte for byte; a loader made by mkloader is recognised the same
// way, against the template's ELF, whose code it carries unchanged.
#pragma once
#include <string>
#include <vector>

#include "dos/dos_program.h"
#include "elf_symbols.h"

namespace tools {
class ElfFile;
}

namespace pcsim {

// Empty when every code section of the ELF (allocated, executable, with
// bytes in the file) is what the program's code segment holds at the
// section's address; else where they differ. The one word that mkloader
// writes into the code, the paragraphs the start-up keeps
// (program_paragraphs_word), moves with the song and is not compared.
std::string code_mismatch(const DosProgram& program, const tools::ElfFile& elf);

struct ProgramSymbols {
  std::string elf;  // the ELF read, empty when the program has none
  ElfSymbols symbols;
};

// In this order: `elf_option` (--elf), which must match; the ELF beside the
// program (X.EXE's X.ELF, any case of the extension), which must match if
// present; the first of `templates` (the kit's LOADER_TEMPLATE.ELF where
// the command looks for it) whose code the program has; else none. A
// mismatch is a std::runtime_error "elf: not the ELF of exe (...)".
ProgramSymbols find_program_symbols(const std::string& exe, const std::string& elf_option,
                                    const std::vector<std::string>& templates);

// Where the kit's template ELF lies for the running command: the build tree
// beside it (build/pcsim, build/loader/LOADER_TEMPLATE.ELF, as mkloader finds
// its template), then an installed layout (bin/pcsim,
// share/loader/LOADER_TEMPLATE.ELF).
std::vector<std::string> kit_templates();

}  // namespace pcsim
