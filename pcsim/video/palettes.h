// Colour tables the video BIOS loads into the DAC on a mode set.
#pragma once
#include <array>
#include <cstdint>

#include "vga_core.h"

namespace pcsim {

// The 16 colours of the colour text attribute, as 6-bit R, G, B: the IBM
// CGA/EGA set with brown (colour 6) at half green.
extern const std::array<std::array<uint8_t, 3>, 16> kTextColours;

// Mode 03h: DAC 0-63 hold the 64 EGA colours (index bits 5-0 = r'g'b'rgb,
// primary bits at 2/3 intensity, secondary bits at 1/3), 64-255 black. The
// attribute controller's palette then picks the 16 text colours from them.
void set_text_palette(VgaDac& dac);

// 256-colour modes: 0-15 the text colours, 16-31 a grey ramp, 32-247 nine
// rings of 24 hues (three intensities by three saturations), 248-255 black.
// This follows the layout of the IBM default table; the values are our own.
void set_default_256_palette(VgaDac& dac);

}  // namespace pcsim
