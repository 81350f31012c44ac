/*
 * Builds PNG files in memory for the picture tests and repairs the checksums of files that were
 * altered afterwards. encode_png drives libpng from a PngImage, in the order the library needs:
 * output function, header chunks, row transformations, rows, end. fix_chunk_crcs uses only zlib
 * and works on the finished bytes, so a test can change a byte and still get past the checksums.
 */
#include "png_fixture.h"

#include <png.h>
#include <zlib.h>
#include <csetjmp>
#include <stdexcept>

namespace tooltest {

namespace {
// The io pointer is the `out` vector that encode_png passed to png_set_write_fn.
void append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing to do, as `append` stores the bytes at once.
void flush(png_structp) {}

int channels(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGBA: return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
  }
}
}  // namespace

std::vector<std::uint8_t> encode_png(const PngImage& s) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, where setjmp then returns non-zero. The structs
  // are freed and the error goes on as an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the test picture");
  }
  png_set_write_fn(png, &out, append, flush);
  png_set_check_for_invalid_index(png, 0);  // the tests also want pixels past the palette
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte;
  for (std::size_t i = 0; i + 2 < s.palette.size(); i += 3)
    plte.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
  if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
  if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
  if (s.trns_colour) {
    png_color_16 c{};
    c.red = s.trns_r, c.green = s.trns_g, c.blue = s.trns_b, c.gray = s.trns_grey;
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  // Lets libpng pack one-byte samples into 1, 2 or 4 bits, which is why the stride below counts
  // one byte per pixel at those depths. For 640 pixels of 16-bit RGB it is 640 * 3 * 2 = 3840.
  if (s.bit_depth < 8) png_set_packing(png);
  std::size_t stride = std::size_t(s.width) * (s.bit_depth < 8 ? 1 : channels(s.color_type) * (s.bit_depth / 8));
  // Seven passes for Adam7, otherwise one. Every pass is handed all full rows, and libpng picks
  // the pixels it needs.
  int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p)
    for (int y = 0; y < s.height; ++y) png_write_row(png, const_cast<png_bytep>(s.samples.data() + stride * y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

void fix_chunk_crcs(std::vector<std::uint8_t>& png) {
  // Starts after the 8-byte signature. A chunk is length, type, data and CRC, so at least 12
  // bytes.
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    std::uint32_t len =
        (std::uint32_t(png[pos]) << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    // Compared by subtraction, since pos + 12 + len might overflow. A length that runs past the
    // end stops the walk and leaves the rest as it is.
    if (len > png.size() - pos - 12) return;
    // The CRC covers the type and the data but not the length field, and is stored high byte
    // first.
    uLong crc = crc32(0, png.data() + pos + 4, len + 4);
    std::size_t at = pos + 8 + len;
    png[at] = std::uint8_t(crc >> 24), png[at + 1] = std::uint8_t(crc >> 16);
    png[at + 2] = std::uint8_t(crc >> 8), png[at + 3] = std::uint8_t(crc);
    pos = at + 4;
  }
}

}  // namespace tooltest
