/*
 * Turns a program file into a load image plus the start values the loader needs. The first two
 * bytes decide the kind; the file name matters only when they are not an MZ signature. For an EXE
 * the sizes are checked before the image is cut out, and the entry point and relocations are then
 * checked against that image. code_bytes() later reads from the same unrelocated image.
 */
#include "dos_program.h"

#include "common/tool_io.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pcsim {
namespace {

bool named_com(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".com";
}

}  // namespace

DosProgram DosProgram::read(const std::string& path) {
  std::vector<uint8_t> f = tools::read_file(path, tools::dos_program_input);
  auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
  DosProgram p;
  bool mz = f.size() >= 2 && ((f[0] == 'M' && f[1] == 'Z') || (f[0] == 'Z' && f[1] == 'M'));
  if (!mz) {
    if (!named_com(path)) fail("not a DOS program (no MZ header, and not named .COM)");
    if (f.empty()) fail("an empty .COM program");
    if (f.size() > kComLargest)
      fail("too large for a .COM program (" + std::to_string(f.size()) + " bytes, at most " +
           std::to_string(kComLargest) + ")");
    p.kind = Kind::com;
    p.image = std::move(f);
    p.ip = uint16_t(kComOrigin);
    return p;
  }
  if (f.size() < 0x1C) fail("not an MZ executable (the header is cut short)");
  auto w = [&](size_t o) -> uint16_t { return uint16_t(f[o] | f[o + 1] << 8); };
  uint32_t last = w(2), pages = w(4), nrel = w(6), hdr = w(8) * 16u;
  // The last page counts only its used bytes, and 0 means it is full: 3 pages with 100 in the last
  // give 1536 - 412 = 1124 bytes, header included.
  uint32_t total = pages * 512 - (last ? 512 - last : 0);
  if (pages == 0 || total > f.size() || hdr > total) fail("MZ header sizes do not match the file");
  // Bytes past the size in the header are left out of the image.
  p.image.assign(f.begin() + hdr, f.begin() + total);
  p.min_paragraphs = w(0x0A);
  p.max_paragraphs = w(0x0C);
  p.ss = w(0x0E);
  p.sp = w(0x10);
  p.ip = w(0x14);
  p.cs = w(0x16);
  if (p.cs * 16u + p.ip >= p.image.size()) fail("entry point outside the load image");
  uint32_t reloc_at = w(0x18);
  if (reloc_at + nrel * 4ull > f.size()) fail("relocation table outside the file");
  for (uint32_t i = 0; i < nrel; ++i) {
    Relocation r{w(reloc_at + 4 * i), w(reloc_at + 4 * i + 2)};
    // A relocation patches a two-byte word, so its second byte must lie in the image too.
    if (r.segment * 16u + r.offset + 1 >= p.image.size()) fail("relocation outside the load image");
    p.relocations.push_back(r);
  }
  return p;
}

std::vector<uint8_t> DosProgram::code_bytes(uint32_t offset, uint32_t n) const {
  // For a .COM offset below 100h this subtraction wraps; the next line returns before the result
  // is used.
  uint64_t from = kind == Kind::com ? uint64_t(offset) - kComOrigin : cs * 16ull + offset;
  if (kind == Kind::com && offset < kComOrigin) return {};
  if (from + n > image.size()) return {};
  return std::vector<uint8_t>(image.begin() + from, image.begin() + from + n);
}

}  // namespace pcsim
