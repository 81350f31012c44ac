// PNG previews of display memory, written with libpng.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "font8x16.h"
#include "palettes.h"
#include "text_page.h"
#include "video_adapter.h"

namespace pcsim {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// libpng reports errors by longjmp; nothing with a destructor lives in this
// frame. Returns false (with errno-style text in `why`) on failure.
bool encode_indexed(FILE* f, unsigned width, unsigned height, const uint8_t* pixels, const Rgb* palette,
                    unsigned colours, const char** why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    *why = "cannot start the PNG encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // The jump target must be set before the libpng calls below, because an error in one of them
  // lands here with a nonzero setjmp result. A failed info allocation shares this path.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *why = "PNG encoding failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette has room for 256 entries, as many as an 8-bit index can reach, so `colours` must
  // not exceed that.
  png_color pal[256];
  for (unsigned i = 0; i < colours; ++i) pal[i] = {palette[i].r, palette[i].g, palette[i].b};
  png_set_PLTE(png, info, pal, int(colours));
  png_write_info(png, info);
  // Rows are packed without padding: at width 640, row 2 starts at byte 1280.
  for (unsigned y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(pixels + size_t(y) * width));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The PNG file's bytes, encoded into memory.
std::vector<uint8_t> indexed_png(unsigned width, unsigned height, const std::vector<uint8_t>& pixels,
                                 const std::vector<Rgb>& palette) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) throw std::bad_alloc();
  const char* why = nullptr;
  bool ok = encode_indexed(f, width, height, pixels.data(), palette.data(), unsigned(palette.size()), &why);
  // The stream must be closed before `data` and `size` are read, since open_memstream brings them
  // up to date only on a flush or close. The buffer is then ours to free, which happens before an
  // encoding error is thrown.
  std::fclose(f);
  std::vector<uint8_t> bytes(data, data + size);
  std::free(data);
  if (!ok) throw std::runtime_error(std::string("PNG preview: ") + why);
  return bytes;
}

}  // namespace

void VideoAdapter::write_picture_png(const std::string& path) const { tools::write_output(path, picture_png()); }
void VideoAdapter::write_text_png(const std::string& path) const { tools::write_output(path, text_png()); }

std::vector<uint8_t> VideoAdapter::picture_png() const {
  constexpr unsigned w = 640, h = 480;
  std::vector<uint8_t> pixels(w * h);
  // The picture needs 307,200 bytes, more than a 256 KB card holds, so each read goes through
  // vram_byte, which wraps, and not straight into vram_.
  for (unsigned i = 0; i < w * h; ++i) pixels[i] = vram_byte(i);
  std::vector<Rgb> palette(256);
  const auto& t = dac_.table();
  // Scaling repeats the top two bits at the bottom, so the full range is used: 63 becomes 255, 42
  // becomes 170 and 0 stays 0.
  for (unsigned i = 0; i < 256; ++i)
    palette[i] = {dac_to_8bit(t[3 * i]), dac_to_8bit(t[3 * i + 1]), dac_to_8bit(t[3 * i + 2])};
  return indexed_png(w, h, pixels, palette);
}

// `cells` must point to at least 4,000 readable bytes. The cell at row 1, column 2 is read from
// byte 164, and its top left pixel is written at index 16 * 640 + 16 = 10256.
std::vector<uint8_t> text_page_pixels(const uint8_t* cells) {
  constexpr unsigned cols = 80, rows = 25, w = cols * 8, h = rows * 16;
  std::vector<uint8_t> pixels(w * h);
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c) {
      uint32_t at = (r * cols + c) * 2;
      const auto& glyph = cp437_glyph(cells[at]);
      uint8_t attr = cells[at + 1];
      // Attribute 1Eh gives foreground 14 on background 1. 9Eh gives the same, because the mask
      // drops bit 7.
      uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
      for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 8; ++x) pixels[(r * 16 + y) * w + c * 8 + x] = (glyph[y] & (0x80 >> x)) ? fg : bg;
    }
  return pixels;
}

// Text page 0 as the adapter shows it (see text_page_pixels).
std::vector<uint8_t> VideoAdapter::text_png() const {
  std::vector<uint8_t> cells = text_screen();
  std::vector<uint8_t> pixels = text_page_pixels(cells.data());
  // Colours come from the fixed table, not the DAC, so a program that has changed the DAC does not
  // change this preview. Sixteen entries are enough, as text_page_pixels yields no index above 15.
  std::vector<Rgb> palette(16);
  for (unsigned i = 0; i < 16; ++i)
    palette[i] = {dac_to_8bit(kTextColours[i][0]), dac_to_8bit(kTextColours[i][1]),
                  dac_to_8bit(kTextColours[i][2])};
  return indexed_png(640, 400, pixels, palette);
}

}  // namespace pcsim
