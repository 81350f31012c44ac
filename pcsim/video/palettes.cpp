/*
 * Builds both DAC palettes by arithmetic from a few constants and the 16 text colours. Each setter
 * writes entries 0 to 255 in full, so nothing of an earlier palette survives a mode switch.
 */
#include "palettes.h"

#include <cmath>

namespace pcsim {

// clang-format off
const std::array<std::array<uint8_t, 3>, 16> kTextColours = {{
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
    {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
}};
// clang-format on

void set_text_palette(VgaDac& dac) {
  for (unsigned i = 0; i < 256; ++i) {
    if (i >= 64) {
      dac.set_entry(i, 0, 0, 0);
      continue;
    }
    auto level = [i](unsigned primary, unsigned secondary) {
      // A primary bit adds 42 and a secondary bit 21, so both together reach the 6-bit maximum of
      // 63. Entry 20 has bits 4 and 2 set, which gives red 42, green 21, blue 0: the brown of
      // kTextColours[6].
      return uint8_t(((i >> primary) & 1) * 42 + ((i >> secondary) & 1) * 21);
    };
    dac.set_entry(i, level(2, 5), level(1, 4), level(0, 3));
  }
}

void set_default_256_palette(VgaDac& dac) {
  for (unsigned i = 0; i < 16; ++i) dac.set_entry(i, kTextColours[i][0], kTextColours[i][1], kTextColours[i][2]);
  for (unsigned i = 0; i < 16; ++i) {
    uint8_t g = uint8_t(std::lround(i * 63.0 / 15.0));
    dac.set_entry(16 + i, g, g, g);
  }
  static constexpr double kIntensity[3] = {63, 28, 16};
  static constexpr double kWhite[3] = {0.0, 0.5, 0.7};  // share of white mixed in
  unsigned index = 32;
  for (double top : kIntensity) {
    for (double white : kWhite) {
      for (unsigned h = 0; h < 24; ++h) {
        // Hue wheel blue -> magenta -> red -> yellow -> green -> cyan -> blue.
        double pos = h / 4.0;  // six sectors of four steps
        int sector = int(pos);
        double f = pos - sector;
        double r = 0, g = 0, b = 0;
        // clang-format off
        switch (sector) {
          case 0: b = 1; r = f; break;
          case 1: r = 1; b = 1 - f; break;
          case 2: r = 1; g = f; break;
          case 3: g = 1; r = 1 - f; break;
          case 4: g = 1; b = f; break;
          default: b = 1; g = 1 - f; break;
        }
        // clang-format on
        auto c = [&](double v) { return uint8_t(std::lround(top * (white + (1 - white) * v))); };
        // The hue is mixed towards white first, then scaled by the ring's intensity. With h = 5,
        // top 28 and white 0.5, sector 1 and f = 0.25 give r 1, g 0, b 0.75, stored as 28, 14, 25.
        dac.set_entry(index++, c(r), c(g), c(b));
      }
    }
  }
  for (; index < 256; ++index) dac.set_entry(index, 0, 0, 0);
}

}  // namespace pcsim
