// The 80x25 colour text page as the previews and the video draw it.
#pragma once
#include <cstdint>
#include <vector>

namespace pcsim {

// 640x400 colour indices (0-15, kTextColours) of 4,000 bytes char/attr in
// 8x16 cells. Attribute bits 3-0 are the foreground colour, bits 6-4 the
// background; bit 7 (blink with the BIOS default setting) is shown in its
// "on" phase. The cursor is not drawn.
std::vector<uint8_t> text_page_pixels(const uint8_t* cells);

// 6-bit DAC value to 8 bits, as DOSBox's captures scale it.
inline uint8_t dac_to_8bit(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }

}  // namespace pcsim
