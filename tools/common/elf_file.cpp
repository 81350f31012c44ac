/*
 * Parses a 32-bit little-endian i386 ELF image held in memory into copied headers and a flat list
 * of named symbols. The constructor works in dependency order: identification, header, table
 * bounds, section and program headers, then symbols, which need the sections to find their string
 * table. Any failed check ends construction, so an existing object has tables that lie within its
 * bytes.
 */
#include "common/elf_file.h"

#include <utility>

namespace tools {

ElfFile::ElfFile(Bytes bytes, std::string path) : bytes_(std::move(bytes)), path_(std::move(path)) {
  if (bytes_.size() < SELFMAG || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0)
    fail(path_ + ": not a 32-bit i386 ELF file");
  header_ = at<Elf32_Ehdr>(0);
  if (header_.e_ident[EI_CLASS] != ELFCLASS32 || header_.e_ident[EI_DATA] != ELFDATA2LSB ||
      header_.e_machine != EM_386)
    fail(path_ + ": not a 32-bit i386 ELF file");
  // An empty table passes whatever its offset. Dividing the room left avoids multiplying count by
  // entry size: in a 1000-byte file, three 40-byte entries at offset 900 fail, since 100 / 40 is
  // 2.
  auto table = [&](std::uint32_t offset, unsigned count, unsigned entry, unsigned expected, const char* what) {
    if (count == 0) return;
    if (entry != expected) fail(path_ + ": bad " + what + " entry size " + std::to_string(entry));
    if (offset > bytes_.size() || (bytes_.size() - offset) / entry < count) fail(path_ + ": truncated ELF");
  };
  table(header_.e_shoff, header_.e_shnum, header_.e_shentsize, sizeof(Elf32_Shdr), "section header");
  table(header_.e_phoff, header_.e_phnum, header_.e_phentsize, sizeof(Elf32_Phdr), "program header");
  for (unsigned i = 0; i < header_.e_shnum; ++i)
    sections_.push_back(at<Elf32_Shdr>(header_.e_shoff + std::size_t(i) * sizeof(Elf32_Shdr)));
  for (unsigned i = 0; i < header_.e_phnum; ++i)
    segments_.push_back(at<Elf32_Phdr>(header_.e_phoff + std::size_t(i) * sizeof(Elf32_Phdr)));

  // Compares the size with the room after the offset, because adding two 32-bit fields could wrap.
  // NOBITS sections occupy no file bytes.
  auto inside = [&](const Elf32_Shdr& s) {
    return s.sh_type == SHT_NOBITS || (s.sh_offset <= bytes_.size() && bytes_.size() - s.sh_offset >= s.sh_size);
  };
  for (const auto& s : sections_) {
    if (s.sh_type != SHT_SYMTAB) continue;
    has_symtab_ = true;
    if (s.sh_link >= sections_.size() || sections_[s.sh_link].sh_type != SHT_STRTAB)
      fail(path_ + ": bad symbol table (no string table)");
    const Elf32_Shdr& strings = sections_[s.sh_link];
    if (!inside(s) || !inside(strings)) fail(path_ + ": truncated ELF");
    const char* names = reinterpret_cast<const char*>(bytes_.data() + strings.sh_offset);
    // A partial entry at the end is ignored: with 16-byte entries, a size of 40 yields two
    // symbols.
    for (std::uint32_t off = 0; off + sizeof(Elf32_Sym) <= s.sh_size; off += sizeof(Elf32_Sym)) {
      auto sym = at<Elf32_Sym>(s.sh_offset + std::size_t(off));
      if (sym.st_name == 0) continue;
      if (sym.st_name >= strings.sh_size) fail(path_ + ": bad symbol name");
      // The search stops at the table's end; a length equal to the room left means no terminator
      // was found.
      std::size_t len = strnlen(names + sym.st_name, strings.sh_size - sym.st_name);
      if (len == strings.sh_size - sym.st_name) fail(path_ + ": bad symbol name");
      symbols_.push_back({std::string(names + sym.st_name, len), sym});
    }
  }
}

ElfFile ElfFile::read(const std::string& path) { return ElfFile(read_file(path, elf_input), path); }

std::optional<std::uint32_t> ElfFile::symbol(const std::string& name) const {
  for (const auto& s : symbols_)
    if (s.name == name) return s.entry.st_value;
  return std::nullopt;
}

// Bounds are tested here because the constructor tests only symbol tables and their strings. An
// empty section returns before its offset is looked at.
Bytes ElfFile::section_bytes(const Elf32_Shdr& s) const {
  if (s.sh_type == SHT_NOBITS || s.sh_size == 0) return {};
  if (s.sh_offset > bytes_.size() || bytes_.size() - s.sh_offset < s.sh_size) fail(path_ + ": truncated ELF");
  return Bytes(bytes_.begin() + s.sh_offset, bytes_.begin() + s.sh_offset + s.sh_size);
}

}  // namespace tools
