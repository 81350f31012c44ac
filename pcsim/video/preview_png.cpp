// PNG previews of display memory, written with libpng.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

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
bool encode_indexed(FILE* f, unsigned width, unsigned height, const uint8_t* pixels,
                    const Rgb* palette, unsigned colours, const char** why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) { *why = "cannot start the PNG encoder"; return false; }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *why = "PNG encoding failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color pal[256];
  for (unsigned i = 0; i < colours; ++i) pal[i] = {palette[i].r, palette[i].g, palette[i].b};
  png_set_PLTE(png, info, pal, int(colours));
  png_write_info(png, info);
  for (unsigned y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(pixels + size_t(y) * width));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes to "<path>.tmp" and renames it over `path` only when complete.
void write_indexed_png(const std::string& path, unsigned width, unsigned height,
                       const std::vector<uint8_t>& pixels, const std::vector<Rgb>& palette) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw std::runtime_error(path + ": cannot create: " + std::strerror(errno));
  const char* why = nullptr;
  bool ok = encode_indexed(f, width, height, pixels.data(), palette.data(), unsigned(palette.size()), &why);
  // A full disk shows in the stream's error flag or at the close.
  std::string problem = ok ? "" : why;
  if (ok && std::ferror(f)) problem = std::string("cannot write: ") + std::strerror(errno);
  if (std::fclose(f) != 0 && problem.empty()) problem = std::string("cannot write: ") + std::strerror(errno);
  if (!problem.empty()) {
    std::remove(tmp.c_str());
    throw std::runtime_error(path + ": " + problem);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    throw std::runtime_error(path + ": cannot rename into place: " + ec.message());
  }
}

}  // namespace

void VideoAdapter::write_picture_png(const std::string& path) const {
  constexpr unsigned w = 640, h = 480;
  std::vector<uint8_t> pixels(w * h);
  for (unsigned i = 0; i < w * h; ++i) pixels[i] = vram_byte(i);
  std::vector<Rgb> palette(256);
  const auto& t = dac_.table();
  for (unsigned i = 0; i < 256; ++i)
    palette[i] = {dac_to_8bit(t[3 * i]), dac_to_8bit(t[3 * i + 1]), dac_to_8bit(t[3 * i + 2])};
  write_indexed_png(path, w, h, pixels, palette);
}

std::vector<uint8_t> text_page_pixels(const uint8_t* cells) {
  constexpr unsigned cols = 80, rows = 25, w = cols * 8, h = rows * 16;
  std::vector<uint8_t> pixels(w * h);
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < cols; ++c) {
      uint32_t at = (r * cols + c) * 2;
      const auto& glyph = cp437_glyph(cells[at]);
      uint8_t attr = cells[at + 1];
      uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
      for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 8; ++x)
          pixels[(r * 16 + y) * w + c * 8 + x] = (glyph[y] & (0x80 >> x)) ? fg : bg;
    }
  return pixels;
}

// Text page 0 as the adapter shows it (see text_page_pixels).
void VideoAdapter::write_text_png(const std::string& path) const {
  std::vector<uint8_t> cells = text_screen();
  std::vector<uint8_t> pixels = text_page_pixels(cells.data());
  std::vector<Rgb> palette(16);
  for (unsigned i = 0; i < 16; ++i)
    palette[i] = {dac_to_8bit(kTextColours[i][0]), dac_to_8bit(kTextColours[i][1]),
                  dac_to_8bit(kTextColours[i][2])};
  write_indexed_png(path, 640, 400, pixels, palette);
}

}  // namespace pcsim
