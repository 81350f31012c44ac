// A DOS program file as DOS tells the two kinds apart: a file that begins
// with "MZ" (or "ZM") is an executable with a header, relocations and its
// own CS:IP and SS:SP; any other file named .COM is a memory image loaded
// whole at PSP:0100h, with CS = DS = ES = SS = the PSP.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pcsim {

struct DosProgram {
  enum class Kind { exe, com };
  static constexpr uint32_t kComOrigin = 0x100;        // a .COM image's offset in its segment
  static constexpr uint32_t kComLargest = 0xFF00 - 2;  // the image, then a stack of one word

  Kind kind = Kind::exe;
  std::vector<uint8_t> image;  // the load image: the file after the header, or the whole .COM
  struct Relocation {
    uint16_t offset, segment;
  };
  std::vector<Relocation> relocations;                   // words in the image that get the load segment added
  uint16_t min_paragraphs = 0, max_paragraphs = 0xFFFF;  // beyond the image
  uint16_t cs = 0, ip = 0, ss = 0, sp = 0;               // relative to the load segment (EXE)

  // Throws std::runtime_error "path: problem": a file that cannot be read,
  // an MZ header that does not fit the file (sizes, entry point,
  // relocations), a file that is neither MZ nor
  // named .COM, a .COM too large for its segment.
  static DosProgram read(const std::string& path);

  // The program's code segment as the file has it (before relocation):
  // `n` bytes from `offset`, or nothing when they lie outside the image.
  // For an EXE that segment is CS; for a .COM the PSP's.
  std::vector<uint8_t> code_bytes(uint32_t offset, uint32_t n) const;
};

}  // namespace pcsim
