// An 8x16 character set in code page 437 order, for the text previews.
#pragma once
#include <array>
#include <cstdint>

namespace pcsim {

// Row y of the glyph for `code`: bit 7 is the leftmost pixel. Printable
// ASCII, the shade and block characters (B0h-B2h, DBh-DFh, FEh) and the line
// drawing characters (B3h-DAh) are drawn; 00h, 20h and FFh are blank; the
// other codes show a hollow box.
const std::array<uint8_t, 16>& cp437_glyph(uint8_t code);

}  // namespace pcsim
