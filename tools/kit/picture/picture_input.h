// A person's picture file -> the stored picture and palette.
#pragma once

#include "assets.h"

namespace kit {

struct PictureOptions {
  bool quantize = false;  // more than 256 colours: reduce them (libimagequant)
  bool dither = false;    // with --quantize: dither while reducing
  bool fit = false;       // another size: scale into 640x480 keeping the aspect ratio
  // Under transparent pixels: black unless the person names a colour, the
  // colour of the screen around the loader's picture and of its fades.
  std::array<std::uint8_t, 3> background{0, 0, 0};
  bool background_given = false;  // no warning that transparency became black
};

struct Picture {
  Bytes indices;  // 307,200
  Bytes palette;  // 768, 6-bit DAC values
};

// Whichever format its first bytes show, by the table of readers
// (picture_readers.cpp): PNG through libpng, PCX, GIF, BMP and JPEG through
// GraphicsMagick, IFF ILBM and PBM through our own reader. A paletted
// picture keeps its indices; a true-colour one with at most 256 distinct
// colours gets a palette. Transparent pixels show the background. Throws
// tools::Failure ("file: problem") on anything it cannot store faithfully,
// naming in one line every option the picture needs.
Picture read_picture(const std::string& path, const PictureOptions& options, Warnings& warnings);

// The formats read_picture reads, "PNG, PCX, GIF, BMP, ...", from the table of
// readers, for --help.
std::string picture_format_list();

}  // namespace kit
