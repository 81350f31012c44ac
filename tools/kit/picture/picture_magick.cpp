// PCX, GIF, BMP and JPEG through GraphicsMagick's C++ API. A paletted file comes
// back as a PseudoClass image whose colour map is the file's own palette and
// whose index channel holds the file's own indices; those are taken as they
// are, so the person's palette order survives.
#include "picture_convert.h"
#include "picture_source.h"

#include "common/tool_io.h"

#include <Magick++.h>
#include <mutex>

namespace kit::picture {

namespace {

std::uint8_t to_8bit(Magick::Quantum q) { return ScaleQuantumToChar(q); }

// Once a process: the library's start-up, and bounds so that a forged header
// cannot make it allocate gigabytes (the same bounds as the PNG reader's).
void start_magick() {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    MagickLib::SetMagickResourceLimit(MagickLib::WidthResource, mkpicture::max_side);
    MagickLib::SetMagickResourceLimit(MagickLib::HeightResource, mkpicture::max_side);
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, MagickLib::magick_int64_t(mkpicture::max_pixels));
  });
}

// GraphicsMagick's messages start with its own name, then the reason, and
// often end with the name it was given ("blob"); the reason is what the
// person can act on.
std::string reason(const std::exception& e) {
  std::string what = e.what();
  for (const char* prefix : {"GraphicsMagick: ", "Magick: "})
    if (what.rfind(prefix, 0) == 0) what = what.substr(std::string(prefix).size());
  std::size_t cut = what.find(" (");
  if (cut != std::string::npos) what = what.substr(0, cut);
  for (char& c : what)
    if (c == '\n' || c == '\r') c = ' ';
  return what.empty() ? "unreadable" : what;
}

}  // namespace

Source read_with_magick(const Bytes& file, const std::string& name, const std::string& kind,
                        bool alpha_is_padding) {
  start_magick();
  Magick::Image image;
  try {
    image.subRange(1);  // a GIF's first frame: the loader shows one picture
    image.magick(kind);
    Magick::Blob blob(file.data(), file.size());
    // A warning means the library filled in what it could not read (a
    // truncated file, a bad code): the picture would not be the person's.
    image.read(blob);
  } catch (const std::exception& e) { tools::fail(name + ": corrupt " + kind + ": " + reason(e)); }

  Source s;
  s.width = int(image.columns());
  s.height = int(image.rows());
  if (s.width <= 0 || s.height <= 0) tools::fail(name + ": corrupt " + kind + ": no pixels");
  const std::size_t count = std::size_t(s.width) * s.height;
  const Magick::PixelPacket* pixels = image.getConstPixels(0, 0, s.width, s.height);
  if (!pixels) tools::fail(name + ": corrupt " + kind + ": pixels could not be read");
  // A CMYK JPEG (as print software saves them) in the screen's primaries.
  if (image.colorSpace() == MagickLib::CMYKColorspace) {
    try {
      image.colorSpace(MagickLib::RGBColorspace);
    } catch (const std::exception& e) {
      tools::fail(name + ": " + kind + " in CMYK could not be turned into RGB: " + reason(e));
    }
    pixels = image.getConstPixels(0, 0, s.width, s.height);
    if (!pixels) tools::fail(name + ": corrupt " + kind + ": pixels could not be read");
  }
  const bool matte = image.matte() && !alpha_is_padding;
  auto alpha_of = [&](std::size_t i) { return std::uint8_t(255 - to_8bit(pixels[i].opacity)); };

  const unsigned entries = image.classType() == MagickLib::PseudoClass ? image.colorMapSize() : 0;
  const Magick::IndexPacket* indexes = entries ? image.getConstIndexes() : nullptr;
  if (indexes && entries <= 256) {
    s.paletted = true;
    for (unsigned e = 0; e < entries; ++e) {
      Magick::Color c = image.colorMap(e);
      s.palette.insert(s.palette.end(),
                       {to_8bit(c.redQuantum()), to_8bit(c.greenQuantum()), to_8bit(c.blueQuantum())});
    }
    s.indices.resize(count);
    // A GIF's transparency is one entry's: each entry's alpha is that of
    // its pixels, the same wherever it is used.
    Bytes alpha(matte ? entries : 0, 255);
    std::vector<bool> seen(matte ? entries : 0, false);
    bool per_entry = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (indexes[i] >= entries)
        tools::fail(name + ": " + pixel_name(int(i % s.width), int(i / s.width)) + " uses colour index " +
                    std::to_string(indexes[i]) + " but the palette has only " + std::to_string(entries) +
                    " entries");
      s.indices[i] = std::uint8_t(indexes[i]);
      if (!matte) continue;
      if (!seen[indexes[i]]) seen[indexes[i]] = true, alpha[indexes[i]] = alpha_of(i);
      else if (alpha[indexes[i]] != alpha_of(i)) per_entry = false;
    }
    if (per_entry) {
      s.alpha = std::move(alpha);
      return s;
    }
    s = Source{s.width, s.height};  // an entry clear here, opaque there: as true colour
  }
  s.rgb.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    s.rgb[3 * i] = to_8bit(pixels[i].red);
    s.rgb[3 * i + 1] = to_8bit(pixels[i].green);
    s.rgb[3 * i + 2] = to_8bit(pixels[i].blue);
  }
  if (matte) {
    s.alpha.resize(count);
    for (std::size_t i = 0; i < count; ++i) s.alpha[i] = alpha_of(i);
  }
  return s;
}

}  // namespace kit::picture
