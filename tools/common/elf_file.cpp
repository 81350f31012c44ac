#include "common/elf_file.h"

#include <utility>

namespace tools {

ElfFile::ElfFile(Bytes bytes, std::string path) : bytes_(std::move(bytes)), path_(std::move(path)) {
    header_ = at<Elf32_Ehdr>(0);
    if (std::memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0 || header_.e_ident[EI_CLASS] != ELFCLASS32 ||
        header_.e_machine != EM_386)
        fail(path_ + ": not a 32-bit i386 ELF file");
}

std::optional<std::uint32_t> ElfFile::symbol(const std::string& name) const {
    for (unsigned i = 0; i < header_.e_shnum; ++i) {
        auto sh = at<Elf32_Shdr>(header_.e_shoff + std::size_t(i) * header_.e_shentsize);
        if (sh.sh_type != SHT_SYMTAB) continue;
        auto strtab = at<Elf32_Shdr>(header_.e_shoff + std::size_t(sh.sh_link) * header_.e_shentsize);
        for (std::uint32_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
            auto sym = at<Elf32_Sym>(sh.sh_offset + std::size_t(off));
            std::size_t name_at = std::size_t(strtab.sh_offset) + sym.st_name;
            if (name_at >= bytes_.size()) fail(path_ + ": bad symbol name");
            const char* s = reinterpret_cast<const char*>(bytes_.data() + name_at);
            if (strnlen(s, bytes_.size() - name_at) < bytes_.size() - name_at && name == s) return sym.st_value;
        }
    }
    return std::nullopt;
}

}  // namespace tools
