// Symbols of the ELF that the program's MZ image was written from. Values are
// offsets in the program segment (the link starts at 0).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pcsim {

struct ElfSymbol {
  uint32_t value = 0, size = 0;
  bool code = false;  // STT_FUNC, or an STT_NOTYPE label, in an executable section
};

class ElfSymbols {
 public:
  // Throws std::runtime_error naming the file on anything that is not a
  // 32-bit little-endian ELF with a symbol table.
  static ElfSymbols read(const std::string& path);

  const ElfSymbol* find(const std::string& name) const;
  const std::map<std::string, ElfSymbol>& all() const { return symbols_; }
  // Code labels sorted by address; where two share an address a STT_FUNC wins.
  const std::vector<std::pair<uint32_t, std::string>>& code_labels() const { return code_; }
  uint32_t code_end() const { return code_end_; }  // end of the last executable section

 private:
  std::map<std::string, ElfSymbol> symbols_;
  std::vector<std::pair<uint32_t, std::string>> code_;
  uint32_t code_end_ = 0;
};

}  // namespace pcsim
