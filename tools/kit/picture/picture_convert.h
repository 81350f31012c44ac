// PNG picture -> the loader's stored picture (640x480 palette indices) and its
// 256-entry palette of 6-bit DAC values.
#pragma once

#include "assets.h"
#include "common/tool_io.h"

#include <cstdint>
#include <string>

namespace mkpicture {

// The VGA DAC takes 6 bits a primary: 8-bit v becomes round(v * 63 / 255).
constexpr std::uint8_t dac6(std::uint8_t v) { return static_cast<std::uint8_t>((v * 63 + 127) / 255); }

struct Picture {
  tools::Bytes pixels;   // row-major, y * 640 + x
  tools::Bytes palette;  // entry i at 3i: R, G, B, each 0-63
};

// Converts the PNG file contents; `name` is the file name used in errors.
// Palette PNGs keep their indices. Other colour types get indices in the order
// in which their colours first appear, scanning rows top to bottom and each row
// left to right. Throws tools::Failure on anything it cannot store faithfully.
Picture convert_png(const tools::Bytes& png, const std::string& name);

// A PNG of any size up to these bounds, as libpng decodes it, for readers
// that scale or reduce colours themselves. The bounds keep a forged header
// from asking for gigabytes.
constexpr std::uint32_t max_side = 16384;
constexpr std::uint64_t max_pixels = 16u << 20;

struct DecodedPng {
  int width = 0, height = 0;
  bool paletted = false;
  tools::Bytes palette;  // paletted: the PLTE entries, 8-bit R, G, B each
  tools::Bytes alpha;    // paletted: the tRNS alphas of the first entries
  // Paletted: one index a pixel (possibly past the palette). Otherwise:
  // 8-bit R, G, B, A a pixel, grey expanded, 16-bit samples cut to 8 bits,
  // a tRNS colour turned into alpha 0.
  tools::Bytes pixels;
};

// Throws tools::Failure on a file that is not a PNG, is corrupt or truncated,
// or exceeds the bounds.
DecodedPng decode_png(const tools::Bytes& png, const std::string& name);

}  // namespace mkpicture
