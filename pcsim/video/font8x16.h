// An 8x16 character set in code page 437 order, for the text previews.
#pragma once
#include <array>
#include <cstdint>

namespace pcsim {

// Row y of the glyph for `code`: bit 7 is the leftmost pixel. Every code
// page 437 character is drawn, 01h-1Fh and 7Fh as the pictures the adapter
// shows for them; 00h, 20h and FFh are blank.
const std::array<uint8_t, 16>& cp437_glyph(uint8_t code);

}  // namespace pcsim
