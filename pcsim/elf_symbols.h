// Symbols of the ELF that the program's MZ image was written from, as the
// emulated PC names them (C++ functions by their plain name). Values are
// offsets in the program segment (the link starts at 0).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tools {
class ElfFile;
}

namespace pcsim {

struct ElfSymbol {
  uint32_t value = 0, size = 0;
  bool code = false;  // STT_FUNC, or an STT_NOTYPE label, in an executable section
};

class ElfSymbols {
 public:
  // Read through the host's one ELF reader (tools::ElfFile): a
  // std::runtime_error "path: problem" for anything that is not a 32-bit
  // i386 ELF with a symbol table.
  static ElfSymbols read(const std::string& path);
  static ElfSymbols of(const tools::ElfFile& elf);

  const ElfSymbol* find(const std::string& name) const;
  // Code labels sorted by address; where two share an address a STT_FUNC wins.
  const std::vector<std::pair<uint32_t, std::string>>& code_labels() const { return code_; }
  uint32_t code_end() const { return code_end_; }  // end of the last executable section

 private:
  std::map<std::string, ElfSymbol> symbols_;
  std::vector<std::pair<uint32_t, std::string>> code_;
  uint32_t code_end_ = 0;
};

}  // namespace pcsim
