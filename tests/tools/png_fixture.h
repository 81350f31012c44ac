// Builds PNG files in memory for the mkpicture tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tooltest {

struct PngImage {
  int width = 640, height = 480;
  int color_type = 3;  // PNG_COLOR_TYPE_PALETTE
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> palette;  // R, G, B triples (palette type)
  std::vector<std::uint8_t> trns;     // tRNS alphas (palette type)
  bool trns_colour = false;           // tRNS colour (grey / RGB types)
  std::uint16_t trns_r = 0, trns_g = 0, trns_b = 0, trns_grey = 0;
  // Samples row by row: one byte a pixel for palette and grey below 8 bits,
  // otherwise channels x (1 or 2, big-endian) bytes a pixel.
  std::vector<std::uint8_t> samples;
};

std::vector<std::uint8_t> encode_png(const PngImage& image);

// Recomputes every chunk's CRC, so that a mutated file reaches past the CRC check.
void fix_chunk_crcs(std::vector<std::uint8_t>& png);

}  // namespace tooltest
