// Picture files built byte by byte for the picture reader's tests: each
// format's own layout written out here, so that what the reader returns can
// be compared with indices and palettes the test chose itself.
#pragma once

#include "assets.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <string>

#include "../../tools/png_fixture.h"
#include "../../tools/subprocess.h"
#include "../read_failure.h"
#include "picture/picture_input.h"

namespace picture_fixtures {

using kit::Bytes;

// The line a picture file is refused with, or "" when it is read.
inline std::string failure_of(const std::string& path, const kit::PictureOptions& options = {}) {
  return kittest::failure_message([&] {
    kit::Warnings w;
    kit::read_picture(path, options, w);
  });
}

// A paletted picture: one index a pixel, palette as 8-bit R, G, B triples.
struct Paletted {
  int width = 640, height = 480;
  Bytes indices;
  Bytes palette;
};

// The 8-bit value whose 6-bit DAC value is exactly k (0-63).
inline std::uint8_t from_dac(int k) { return std::uint8_t((k * 255 + 31) / 63); }

// 256 entries, distinct on the DAC, in no sorted order, entry 0 not black:
// a reader that reorders or re-derives the palette cannot match it.
inline Bytes scrambled_palette() {
  Bytes p;
  for (int e = 0; e < 256; ++e)
    p.insert(p.end(), {from_dac((e + 9) % 64), from_dac(63 - e / 4), from_dac((e * 5) % 64)});
  return p;
}

// Every index used, in a pattern that differs across rows and columns.
inline Paletted pattern_picture(int width = 640, int height = 480) {
  Paletted p{width, height, Bytes(std::size_t(width) * height), scrambled_palette()};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.indices[std::size_t(y) * width + x] = std::uint8_t((x * 7 + y * 13 + x / 5) & 255);
  return p;
}

// push_back rather than an initializer-list insert: GCC 12 warns falsely (-Warray-bounds) on that once inlined.
inline void put16(Bytes& b, unsigned v) { b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8)); }
inline void put32(Bytes& b, unsigned v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// Uncompressed BMP with a BITMAPINFOHEADER: 8 bits with a colour table, or
// 24 bits (rgb given). Rows bottom-up, each padded to 4 bytes.
inline Bytes bmp(int width, int height, const Bytes& indices_or_rgb, const Bytes& palette, int bits) {
  std::size_t stride = (std::size_t(width) * bits / 8 + 3) & ~std::size_t(3);
  unsigned entries = bits == 8 ? unsigned(palette.size() / 3) : 0;
  unsigned offset = 14 + 40 + 4 * entries;
  Bytes b{'B', 'M'};
  put32(b, unsigned(offset + stride * height)), put32(b, 0), put32(b, offset);
  put32(b, 40), put32(b, width), put32(b, height), put16(b, 1), put16(b, bits), put32(b, 0);
  put32(b, unsigned(stride * height)), put32(b, 2835), put32(b, 2835), put32(b, entries), put32(b, 0);
  for (unsigned e = 0; e < entries; ++e)
    b.insert(b.end(), {palette[3 * e + 2], palette[3 * e + 1], palette[3 * e], 0});
  for (int y = height - 1; y >= 0; --y) {
    Bytes row(stride, 0);
    for (int x = 0; x < width; ++x) {
      std::size_t i = std::size_t(y) * width + x;
      if (bits == 8) row[x] = indices_or_rgb[i];
      else
        row[3 * x] = indices_or_rgb[3 * i + 2], row[3 * x + 1] = indices_or_rgb[3 * i + 1],
                row[3 * x + 2] = indices_or_rgb[3 * i];
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// ZSoft PCX version 5, one 8-bit plane, run-length coded a scan line at a
// time, the 256-colour palette after the 0Ch marker at the end.
inline Bytes pcx(const Paletted& p) {
  Bytes b(128, 0);
  b[0] = 0x0A, b[1] = 5, b[2] = 1, b[3] = 8;
  auto set16 = [&](std::size_t at, unsigned v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); };
  set16(8, p.width - 1), set16(10, p.height - 1), set16(12, 72), set16(14, 72);
  unsigned line = (p.width + 1) & ~1u;
  b[65] = 1, set16(66, line), set16(68, 1);
  for (int y = 0; y < p.height; ++y) {
    Bytes row(line, 0);
    std::copy_n(p.indices.begin() + std::ptrdiff_t(y) * p.width, p.width, row.begin());
    for (std::size_t x = 0; x < row.size();) {
      std::size_t run = 1;
      while (x + run < row.size() && run < 63 && row[x + run] == row[x]) ++run;
      if (run > 1 || row[x] >= 0xC0) b.push_back(std::uint8_t(0xC0 | run));
      b.push_back(row[x]);
      x += run;
    }
  }
  b.push_back(0x0C);
  Bytes palette = p.palette;
  palette.resize(768, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  return b;
}

// GIF89a with a 256-entry global table and one image, its LZW codes kept at
// 9 bits by a clear code every 253 literals (every decoder reads that), and a
// graphic control extension when `transparent` names an index.
inline Bytes gif(const Paletted& p, int transparent = -1) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  put16(b, p.width), put16(b, p.height);
  b.insert(b.end(), {0xF7, 0, 0});
  Bytes palette = p.palette;
  palette.resize(768, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  if (transparent >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, std::uint8_t(transparent), 0});
  b.push_back(0x2C);
  put16(b, 0), put16(b, 0), put16(b, p.width), put16(b, p.height);
  b.insert(b.end(), {0, 8});
  Bytes codes;
  std::uint32_t acc = 0;
  int bits = 0;
  auto emit = [&](unsigned code) {
    acc |= code << bits, bits += 9;
    while (bits >= 8) codes.push_back(std::uint8_t(acc)), acc >>= 8, bits -= 8;
  };
  for (std::size_t i = 0; i < p.indices.size(); ++i) {
    if (i % 253 == 0) emit(256);
    emit(p.indices[i]);
  }
  emit(257);
  if (bits) codes.push_back(std::uint8_t(acc));
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    std::size_t n = std::min<std::size_t>(255, codes.size() - at);
    b.push_back(std::uint8_t(n));
    b.insert(b.end(), codes.begin() + std::ptrdiff_t(at), codes.begin() + std::ptrdiff_t(at + n));
  }
  b.insert(b.end(), {0, 0x3B});
  return b;
}

// 32-bit BMP, rows bottom-up, pixels B, G, R and a fourth byte. BI_RGB with
// a 40-byte header (the fourth byte padding, however it is set), or
// BI_BITFIELDS with a 124-byte V5 header whose alpha mask says the fourth
// byte is alpha.
inline Bytes bmp32(int width, int height, const Bytes& rgb, const Bytes& fourth, bool alpha_mask) {
  const unsigned header = alpha_mask ? 124 : 40, offset = 14 + header;
  Bytes b{'B', 'M'};
  put32(b, unsigned(offset + 4u * width * height)), put32(b, 0), put32(b, offset);
  put32(b, header), put32(b, width), put32(b, height), put16(b, 1), put16(b, 32), put32(b, alpha_mask ? 3 : 0);
  put32(b, 4u * width * height), put32(b, 2835), put32(b, 2835), put32(b, 0), put32(b, 0);
  if (alpha_mask) {
    put32(b, 0x00FF0000), put32(b, 0x0000FF00), put32(b, 0x000000FF), put32(b, 0xFF000000);
    put32(b, 0x73524742);      // 'sRGB'
    b.resize(14 + header, 0);  // end points, gammas, intent, profile: none
  }
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) {
      std::size_t i = std::size_t(y) * width + x;
      b.push_back(rgb[3 * i + 2]), b.push_back(rgb[3 * i + 1]), b.push_back(rgb[3 * i]), b.push_back(fourth[i]);
    }
  return b;
}

// A GIF whose frame (the picture p) lies at (left, top) of a larger logical
// screen whose background is entry `background` of the global table.
inline Bytes gif_on_screen(const Paletted& p, int screen_width, int screen_height, int left, int top,
                           int background) {
  Bytes b = gif(p);
  b[6] = std::uint8_t(screen_width), b[7] = std::uint8_t(screen_width >> 8);
  b[8] = std::uint8_t(screen_height), b[9] = std::uint8_t(screen_height >> 8);
  b[11] = std::uint8_t(background);
  const std::size_t image = 13 + 768;  // the image descriptor, after the table
  b[image + 1] = std::uint8_t(left), b[image + 2] = std::uint8_t(left >> 8);
  b[image + 3] = std::uint8_t(top), b[image + 4] = std::uint8_t(top >> 8);
  return b;
}

// A JPEG photo through GraphicsMagick's writer (libjpeg), 4:4:4 sampling.
inline Bytes jpeg(int width, int height, const Bytes& rgb, int quality = 92) {
  Magick::InitializeMagick(nullptr);
  Magick::Image image(width, height, "RGB", Magick::CharPixel, rgb.data());
  image.magick("JPEG");
  image.quality(quality);
  image.defineValue("JPEG", "sampling-factor", "1x1");
  Magick::Blob blob;
  image.write(&blob);
  const auto* data = static_cast<const std::uint8_t*>(blob.data());
  return Bytes(data, data + blob.length());
}

// PNG through libpng: palette type (8 bits) when `rgb` is empty, else RGB.
inline Bytes png(int width, int height, const Bytes& indices, const Bytes& palette, const Bytes& rgb = {}) {
  tooltest::PngImage image;
  image.width = width, image.height = height;
  if (rgb.empty()) image.palette = palette, image.samples = indices;
  else image.color_type = 2, image.samples = rgb;  // PNG_COLOR_TYPE_RGB, no suggested palette
  return tooltest::encode_png(image);
}

inline Bytes png(const Paletted& p) { return png(p.width, p.height, p.indices, p.palette); }

// RGBA PNG: 8-bit R, G, B, A a pixel.
inline Bytes png_rgba(int width, int height, const Bytes& rgba) {
  tooltest::PngImage image;
  image.width = width, image.height = height, image.color_type = 6, image.samples = rgba;
  return tooltest::encode_png(image);
}

}  // namespace picture_fixtures
