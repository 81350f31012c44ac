// A linked 32-bit i386 ELF as the host reads it (mzwrite, the kit, the
// emulated PC): its header, sections, program headers and symbols. The
// header and the tables are checked when the file is read; a section's
// bytes when they are asked for (a segment's data is its reader's to
// check). Every problem is one Failure "path: problem".
#pragma once

#include <elf.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/tool_io.h"

namespace tools {

class ElfFile {
 public:
  struct Symbol {
    std::string name;  // as stored (mangled for C++)
    Elf32_Sym entry;
  };

  // "path: not a 32-bit i386 ELF file" for anything else, "path: truncated
  // ELF" for tables past the file's end, "path: bad ..." for broken links.
  ElfFile(Bytes bytes, std::string path);
  // The file read whole; "path: cannot open: ..." when it cannot be read.
  static ElfFile read(const std::string& path);

  const Bytes& bytes() const { return bytes_; }
  const std::string& path() const { return path_; }
  const Elf32_Ehdr& header() const { return header_; }
  const std::vector<Elf32_Shdr>& sections() const { return sections_; }
  const std::vector<Elf32_Phdr>& segments() const { return segments_; }
  // Every named symbol of every symbol table, in table order.
  const std::vector<Symbol>& symbols() const { return symbols_; }
  bool has_symbol_table() const { return has_symtab_; }

  // The value of the first symbol of that name.
  std::optional<std::uint32_t> symbol(const std::string& name) const;

  // A section's bytes as the file holds them (none for NOBITS).
  Bytes section_bytes(const Elf32_Shdr& section) const;

 private:
  // The structure at `offset`; a Failure "path: truncated ELF" past the end.
  template <typename T>
  T at(std::size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) fail(path_ + ": truncated ELF");
    T v;
    std::memcpy(&v, bytes_.data() + offset, sizeof(T));
    return v;
  }

  Bytes bytes_;
  std::string path_;
  Elf32_Ehdr header_;
  std::vector<Elf32_Shdr> sections_;
  std::vector<Elf32_Phdr> segments_;
  std::vector<Symbol> symbols_;
  bool has_symtab_ = false;
};

}  // namespace tools
