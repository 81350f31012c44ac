// PNG files through the libpng decoder that mkpicture uses, so that both
// tools read a PNG alike; the check the loader needs (indices inside the
// palette) is made here on the decoded pixels, and the alpha handed on for
// the background to show through.
#include "picture_convert.h"
#include "picture_source.h"

#include "common/tool_io.h"

namespace kit::picture {

Source read_png(const Bytes& file, const std::string& name) {
  mkpicture::DecodedPng png = mkpicture::decode_png(file, name);
  Source s;
  s.width = png.width;
  s.height = png.height;
  s.paletted = png.paletted;
  std::size_t count = std::size_t(png.width) * png.height;
  if (png.paletted) {
    std::size_t entries = png.palette.size() / 3;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t ix = png.pixels[i];
      int x = int(i % png.width), y = int(i / png.width);
      if (ix >= entries)
        tools::fail(name + ": " + pixel_name(x, y) + " uses colour index " + std::to_string(ix) +
                    " but the palette has only " + std::to_string(entries) + " entries");
    }
    s.indices = std::move(png.pixels);
    s.palette = std::move(png.palette);
    s.alpha = std::move(png.alpha);
    return s;
  }
  s.rgb.resize(count * 3);
  bool opaque = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = png.pixels.data() + 4 * i;
    s.rgb[3 * i] = p[0], s.rgb[3 * i + 1] = p[1], s.rgb[3 * i + 2] = p[2];
    opaque = opaque && p[3] == 255;
  }
  if (!opaque) {
    s.alpha.resize(count);
    for (std::size_t i = 0; i < count; ++i) s.alpha[i] = png.pixels[4 * i + 3];
  }
  return s;
}

}  // namespace kit::picture
