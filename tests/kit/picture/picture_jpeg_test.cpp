// JPEG through GraphicsMagick: a photo needs --quantize (and --fit when it
// is another size, said in the same line), comes out close to the source,
// and every damaged or forged file is one line.
#include "picture/picture_input.h"
#include "picture_fixtures.h"

#include "common/tool_io.h"

#include <cmath>

using namespace picture_fixtures;

namespace {

// A photo-like picture: smooth light across, a soft disc, a little grain.
Bytes photo(int width, int height) {
  Bytes rgb;
  std::uint32_t grain = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      grain = grain * 1103515245 + 12345;
      const int noise = int((grain >> 16) % 9) - 4;
      const double dx = x - width * 0.6, dy = y - height * 0.4, r = std::sqrt(dx * dx + dy * dy) / height;
      const double disc = r < 0.3 ? 1.0 : std::exp(-(r - 0.3) * 8);
      auto clamp = [](double v) { return std::uint8_t(std::lround(std::fmin(255, std::fmax(0, v)))); };
      rgb.push_back(clamp(40 + 180.0 * x / width + noise));
      rgb.push_back(clamp(30 + 150 * disc + noise));
      rgb.push_back(clamp(200 - 150.0 * y / height + noise));
    }
  return rgb;
}

// Peak signal to noise of the stored picture against the source, in dB on
// 8-bit values (the DAC's 6 bits scaled back).
double psnr(const kit::Picture& p, const Bytes& rgb) {
  double sum = 0;
  for (std::size_t i = 0; i < p.indices.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double got = p.palette[3 * p.indices[i] + k] * 255.0 / 63.0, want = rgb[3 * i + k];
      sum += (got - want) * (got - want);
    }
  return 10 * std::log10(255.0 * 255.0 / (sum / (p.indices.size() * 3.0)));
}

}  // namespace

TEST(PictureJpeg, PhotosComeOutCloseToTheSource) {
  struct Case {
    const char* name;
    int width, height;
    kit::PictureOptions options;
    double least_psnr;
    int bars;  // rows of black above and below
  } cases[] = {
      {"photo.jpg", 640, 480, {.quantize = true}, 30, 0},
      {"wide.jpeg", 1280, 720, {.quantize = true, .fit = true}, 28, 60},
      {"dithered.jpg", 640, 480, {.quantize = true, .dither = true}, 28, 0},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rgb = photo(c.width, c.height);
    kit::Warnings w;
    kit::Picture p = kit::read_picture(dir.write(c.name, jpeg(c.width, c.height, rgb)), c.options, w);
    ASSERT_EQ(p.indices.size(), kit::picture_bytes);
    for (int y = 0; y < c.bars; ++y)
      for (int x = 0; x < 640; x += 7)
        for (int yy : {y, 479 - y})
          for (int k = 0; k < 3; ++k) ASSERT_EQ(p.palette[3 * p.indices[yy * 640 + x] + k], 0) << x << "," << yy;
    if (c.width == 640) {
      EXPECT_GT(psnr(p, rgb), c.least_psnr);
    } else {
      // The middle row against the source row under it (scale 2 exactly).
      kit::Picture row{Bytes(p.indices.begin() + 240 * 640, p.indices.begin() + 241 * 640), p.palette};
      Bytes source_row;
      for (int x = 0; x < 640; ++x) {
        const std::size_t i = std::size_t(2 * (240 - c.bars) + 1) * c.width + 2 * x + 1;
        source_row.insert(source_row.end(), &rgb[3 * i], &rgb[3 * i + 3]);
      }
      EXPECT_GT(psnr(row, source_row), c.least_psnr);
    }
    EXPECT_TRUE(w.empty()) << w.front();
  }
}

TEST(PictureJpeg, WhatAPhotoNeedsAndBadFilesAreOneLine) {
  const Bytes big = jpeg(1280, 800, photo(1280, 800)), small = jpeg(640, 480, photo(640, 480));
  const std::size_t sof = [&] {
    for (std::size_t at = 2; at + 1 < small.size(); ++at)
      if (small[at] == 0xFF && small[at + 1] == 0xC0) return at;
    return std::size_t(0);
  }();
  ASSERT_NE(sof, 0u);
  Bytes huge = small;
  huge[sof + 5] = 0xEA, huge[sof + 6] = 0x60, huge[sof + 7] = 0xEA, huge[sof + 8] = 0x60;  // 60000x60000
  // 300 bytes of the coded data gone: libjpeg warns "premature end of data
  // segment" and fills in the rest; the warning is an error here.
  Bytes damaged = small;
  damaged.erase(damaged.begin() + std::ptrdiff_t(small.size() / 2),
                damaged.begin() + std::ptrdiff_t(small.size() / 2 + 300));
  Bytes no_frame = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2};
  struct Case {
    const char* name;
    Bytes file;
    kit::PictureOptions options;
    const char* expect;
  } cases[] = {
      {"big.jpg", big, {}, "1280x800 with "},
      {"big_fit.jpg", big, {.fit = true}, "colours; the loader shows 256 (use --quantize)"},
      {"big_quantize.jpg",
       big,
       {.quantize = true},
       "picture is 1280x800, must be 640x480 (use --fit to scale it)"},
      {"small.jpg", small, {}, "colours; the loader shows 256 (use --quantize)"},
      {"cut.jpg",
       Bytes(small.begin(), small.begin() + std::ptrdiff_t(small.size() * 2 / 3)),
       {.quantize = true},
       "corrupt JPEG"},
      {"damaged.jpg", damaged, {.quantize = true}, "corrupt JPEG"},
      {"huge.jpg", huge, {.quantize = true, .fit = true}, "picture is 60000x60000, too large to read"},
      {"no_frame.jpg", no_frame, {}, "corrupt JPEG: no frame header"},
      {"magic.jpg", Bytes{0xFF, 0xD9, 0xFF, 0xE0}, {}, "not a picture the kit reads"},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = failure_of(dir.write(c.name, c.file), c.options);
    ASSERT_FALSE(message.empty()) << "accepted";
    EXPECT_NE(message.find(c.name), std::string::npos) << message;
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  // Everything the big photo needs in the one line.
  std::string message = failure_of(dir.write("art.jpg", big));
  EXPECT_NE(message.find("art.jpg: 1280x800 with "), std::string::npos) << message;
  EXPECT_NE(message.find(" colours; the loader shows 640x480 with 256: add --fit --quantize"), std::string::npos)
      << message;
  kit::Warnings w;
  EXPECT_EQ(kit::read_picture(dir.write("art.jpg", big), {.quantize = true, .fit = true}, w).indices.size(),
            kit::picture_bytes);
}
