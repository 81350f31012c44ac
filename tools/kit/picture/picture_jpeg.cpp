// JPEG through GraphicsMagick (libjpeg). The frame header's size is read
// here first, so that a forged one is refused before the library allocates
// for it, in the words the other readers use.
#include "picture_source.h"

#include "common/tool_io.h"

namespace kit::picture {

namespace {

// The size in the first start-of-frame segment (SOF0-SOF15 but DHT C4h, JPG
// C8h and DAC CCh, which share the range); false when the file ends first.
bool frame_size(const Bytes& file, long& width, long& height) {
  for (std::size_t at = 2; at + 4 <= file.size();) {
    if (file[at] != 0xFF) return false;
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill bytes before a marker
      ++at;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const std::size_t length = (std::size_t(file[at + 2]) << 8) | file[at + 3];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 9 > file.size()) return false;
      height = long((unsigned(file[at + 5]) << 8) | file[at + 6]);
      width = long((unsigned(file[at + 7]) << 8) | file[at + 8]);
      return true;
    }
    if (marker == 0xDA || length < 2) return false;  // pixels before any frame header
    at += 2 + length;
  }
  return false;
}

}  // namespace

Source read_jpeg(const Bytes& file, const std::string& name) {
  long width = 0, height = 0;
  if (!frame_size(file, width, height)) tools::fail(name + ": corrupt JPEG: no frame header before the data");
  check_declared_size(width, height, name);
  return read_with_magick(file, name, "JPEG");
}

}  // namespace kit::picture
