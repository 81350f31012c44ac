// mzwrite: turns the linked ELF of the DOS program into an MZ executable.
//
// The ELF's loadable segments are laid out by load address (LMA) into one
// flat load image; gaps (BSS, the stack) become zeros. The header takes
// CS:IP from the entry point and SS:SP from the symbol __stack_top, both
// relative to the load segment, and carries no relocations.
//
//   mzwrite PROGRAM.ELF PROGRAM.EXE
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/elf_file.h"

namespace {

using tools::Failure;

void put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = v & 0xFF;
  out[at + 1] = (v >> 8) & 0xFF;
}

std::vector<uint8_t> make_exe(const tools::ElfFile& file) {
  const std::vector<uint8_t>& elf = file.bytes();
  const std::string& path = file.path();
  const Elf32_Ehdr& eh = file.header();

  std::vector<uint8_t> image;
  size_t memory_end = 0;
  for (const auto& ph : file.segments()) {
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    if (ph.p_offset > elf.size() || elf.size() - ph.p_offset < ph.p_filesz)
      throw Failure(path + ": segment data outside the file");
    if (ph.p_paddr + size_t(ph.p_memsz) > 0xA0000) throw Failure(path + ": load image larger than 640 KB");
    if (image.size() < ph.p_paddr + size_t(ph.p_filesz)) image.resize(ph.p_paddr + size_t(ph.p_filesz), 0);
    std::memcpy(image.data() + ph.p_paddr, elf.data() + ph.p_offset, ph.p_filesz);
    memory_end = std::max(memory_end, ph.p_paddr + size_t(ph.p_memsz));
  }
  if (image.empty()) throw Failure(path + ": no loadable segments");

  auto stack_top = file.symbol("__stack_top");
  if (!stack_top) throw Failure(path + ": no __stack_top symbol");
  if (*stack_top > 0x10000 || *stack_top < 2) throw Failure(path + ": __stack_top outside the first segment");
  if (eh.e_entry > 0xFFFF) throw Failure(path + ": entry point outside the first segment");

  // Header: 28 bytes padded to two paragraphs.
  constexpr size_t header_bytes = 32;
  size_t file_size = header_bytes + image.size();
  size_t extra_paragraphs = memory_end > image.size() ? (memory_end - image.size() + 15) / 16 : 0;
  std::vector<uint8_t> exe(header_bytes, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  put16(exe, 2, file_size % 512);          // bytes in the last 512-byte page
  put16(exe, 4, (file_size + 511) / 512);  // pages
  put16(exe, 6, 0);                        // relocations
  put16(exe, 8, header_bytes / 16);        // header paragraphs
  put16(exe, 10, extra_paragraphs);        // minimum allocation beyond the image
  put16(exe, 12, 0xFFFF);                  // maximum allocation: the start-up shrinks it
  put16(exe, 14, 0);                       // SS, relative to the load segment
  put16(exe, 16, *stack_top & 0xFFFF);     // SP (10000h wraps to 0: the first push lands at FFFEh)
  put16(exe, 18, 0);                       // checksum
  put16(exe, 20, eh.e_entry);              // IP
  put16(exe, 22, 0);                       // CS, relative to the load segment
  put16(exe, 24, 0x1C);                    // relocation table offset
  put16(exe, 26, 0);                       // overlay
  exe.insert(exe.end(), image.begin(), image.end());
  return exe;
}

}  // namespace

int main(int argc, char** argv) {
  // An option is no file name (a file really named so is given as ./--x).
  if (argc != 3 || std::string(argv[1]).starts_with("--") || std::string(argv[2]).starts_with("--")) {
    std::fprintf(stderr, "usage: mzwrite PROGRAM.ELF PROGRAM.EXE\n");
    return 2;
  }
  std::string in_path = argv[1], out_path = argv[2];
  try {
    auto exe = make_exe(tools::ElfFile::read(in_path));
    tools::PendingOutputs out;
    out.reads(in_path);
    out.add(out_path, std::move(exe));
    out.commit();
  } catch (const Failure& e) {
    std::fprintf(stderr, "mzwrite: %s\n", tools::one_line(e.what()).c_str());
    return 1;
  }
  return 0;
}
