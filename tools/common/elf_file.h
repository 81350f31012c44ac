// A linked 32-bit i386 ELF as the build tools read it: its header, its
// structures by file offset and its symbols by name. Every failure is a
// Failure naming the file.
#pragma once

#include <elf.h>

#include <cstring>
#include <optional>
#include <string>

#include "common/tool_io.h"

namespace tools {

class ElfFile {
public:
    // A Failure "path: not a 32-bit i386 ELF file" for anything else.
    ElfFile(Bytes bytes, std::string path);

    const Bytes& bytes() const { return bytes_; }
    const std::string& path() const { return path_; }
    const Elf32_Ehdr& header() const { return header_; }

    // The structure at `offset`; a Failure "path: truncated ELF" past the end.
    template <typename T>
    T at(std::size_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) fail(path_ + ": truncated ELF");
        T v;
        std::memcpy(&v, bytes_.data() + offset, sizeof(T));
        return v;
    }

    // The value of the first symbol of that name in the symbol tables.
    std::optional<std::uint32_t> symbol(const std::string& name) const;

private:
    Bytes bytes_;
    std::string path_;
    Elf32_Ehdr header_;
};

}  // namespace tools
