#include "elf_symbols.h"

#include "common/tool_io.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pcsim {
namespace {

// C++ functions are known by their plain name: _Z13key_availablev is
// key_available, _ZL13set_bios_modet is set_bios_mode.
std::string plain_name(const std::string& mangled) {
  if (mangled.rfind("_Z", 0) != 0) return mangled;
  int status = 0;
  char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return mangled;
  std::string s(d);
  std::free(d);
  size_t paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  return s;
}

}  // namespace

ElfSymbols ElfSymbols::read(const std::string& path) {
  const std::vector<uint8_t> f = tools::read_file(path, tools::elf_input);
  auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
  if (f.size() < sizeof(Elf32_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0)
    fail("not an ELF file");
  if (f[EI_CLASS] != ELFCLASS32 || f[EI_DATA] != ELFDATA2LSB) fail("not a 32-bit little-endian ELF");
  Elf32_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Elf32_Shdr) ||
      eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr) > f.size())
    fail("bad section header table");
  std::vector<Elf32_Shdr> sh(eh.e_shnum);
  std::memcpy(sh.data(), f.data() + eh.e_shoff, sh.size() * sizeof(Elf32_Shdr));

  ElfSymbols out;
  bool found = false;
  for (const auto& s : sh) {
    if ((s.sh_flags & SHF_EXECINSTR) && (s.sh_flags & SHF_ALLOC))
      out.code_end_ = std::max(out.code_end_, s.sh_addr + s.sh_size);
    if (s.sh_type != SHT_SYMTAB) continue;
    found = true;
    if (s.sh_link >= sh.size()) fail("symbol table without string table");
    const Elf32_Shdr& strs = sh[s.sh_link];
    if (uint64_t(s.sh_offset) + s.sh_size > f.size() || uint64_t(strs.sh_offset) + strs.sh_size > f.size())
      fail("symbol table outside the file");
    for (size_t i = 0; i + sizeof(Elf32_Sym) <= s.sh_size; i += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      std::memcpy(&sym, f.data() + s.sh_offset + i, sizeof sym);
      if (sym.st_name >= strs.sh_size) continue;
      const char* name = reinterpret_cast<const char*>(f.data() + strs.sh_offset + sym.st_name);
      size_t len = strnlen(name, strs.sh_size - sym.st_name);
      if (len == 0 || name[0] == '.' || name[0] == '$') continue;
      unsigned type = ELF32_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_NOTYPE && type != STT_OBJECT) continue;
      if (sym.st_shndx == SHN_UNDEF) continue;
      bool code = false;
      if (sym.st_shndx < sh.size() && (type == STT_FUNC || type == STT_NOTYPE))
        code = sh[sym.st_shndx].sh_flags & SHF_EXECINSTR;
      std::string n = plain_name(std::string(name, len));
      auto it = out.symbols_.find(n);
      // A global definition wins over a local of the same name.
      if (it != out.symbols_.end() && ELF32_ST_BIND(sym.st_info) == STB_LOCAL) continue;
      out.symbols_[n] = ElfSymbol{sym.st_value, sym.st_size, code};
      if (code) out.code_.push_back({sym.st_value, n});
    }
  }
  if (!found) fail("no symbol table");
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

const ElfSymbol* ElfSymbols::find(const std::string& name) const {
  auto it = symbols_.find(name);
  return it == symbols_.end() ? nullptr : &it->second;
}

}  // namespace pcsim
