/*
 * Builds two views of an ELF symbol table: a map from plain name to symbol, and a list of code
 * labels in address order. of() filters and renames the symbols, fills both views in one pass,
 * then sorts the labels and thins them to one per address. The sort looks sizes up in the map, so
 * the map has to be complete first.
 */
#include "elf_symbols.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

#include "common/elf_file.h"

namespace pcsim {
namespace {

// C++ functions are known by their plain name: _Z13key_availablev is
// key_available, _ZL13set_bios_modet is set_bios_mode.
std::string plain_name(const std::string& mangled) {
  if (mangled.rfind("_Z", 0) != 0) return mangled;
  int status = 0;
  // The demangler returns a malloc'd string, so it is copied and then freed. A name it cannot
  // demangle is kept as stored.
  char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return mangled;
  std::string s(d);
  std::free(d);
  // Dropping the parameter list turns draw(int) into draw, so overloads share one name.
  size_t paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  return s;
}

}  // namespace

ElfSymbols ElfSymbols::read(const std::string& path) { return of(tools::ElfFile::read(path)); }

ElfSymbols ElfSymbols::of(const tools::ElfFile& f) {
  if (!f.has_symbol_table()) tools::fail(f.path() + ": no symbol table");
  const auto& sh = f.sections();
  ElfSymbols out;
  for (const auto& s : sh)
    if ((s.sh_flags & SHF_EXECINSTR) && (s.sh_flags & SHF_ALLOC))
      out.code_end_ = std::max(out.code_end_, s.sh_addr + s.sh_size);
  for (const auto& [stored, sym] : f.symbols()) {
    if (stored[0] == '.' || stored[0] == '$') continue;
    unsigned type = ELF32_ST_TYPE(sym.st_info);
    if (type != STT_FUNC && type != STT_NOTYPE && type != STT_OBJECT) continue;
    if (sym.st_shndx == SHN_UNDEF) continue;
    // Special section indexes such as SHN_ABS lie past the section table; those symbols are kept,
    // but not as code.
    bool code = false;
    if (sym.st_shndx < sh.size() && (type == STT_FUNC || type == STT_NOTYPE))
      code = sh[sym.st_shndx].sh_flags & SHF_EXECINSTR;
    std::string n = plain_name(stored);
    // A later local is skipped whole, label included; a later global replaces the entry.
    auto it = out.symbols_.find(n);
    // A global definition wins over a local of the same name.
    if (it != out.symbols_.end() && ELF32_ST_BIND(sym.st_info) == STB_LOCAL) continue;
    out.symbols_[n] = ElfSymbol{sym.st_value, sym.st_size, code};
    if (code) out.code_.push_back({sym.st_value, n});
  }
  // At equal addresses the larger symbol comes first, and unique() below keeps the first.
  std::stable_sort(out.code_.begin(), out.code_.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return out.symbols_[a.second].size > out.symbols_[b.second].size;  // sized (FUNC) first
  });
  // One label per address.
  out.code_.erase(std::unique(out.code_.begin(), out.code_.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  out.code_.end());
  return out;
}

// The pointer refers into the map, so it must not outlive this object.
const ElfSymbol* ElfSymbols::find(const std::string& name) const {
  auto it = symbols_.find(name);
  return it == symbols_.end() ? nullptr : &it->second;
}

}  // namespace pcsim
