// BMP: the header is read here before GraphicsMagick sees the file, for two
// reasons. The library's "Improper image header" covers a file cut short and
// a size field that promises more than there is; the person should hear
// which. And whether the fourth byte of a 32-bit pixel is alpha is the
// header's to say: in BI_RGB it is padding (most writers leave it 0), only
// an alpha mask (BI_BITFIELDS with a V3 header or later, BI_ALPHABITFIELDS)
// makes it alpha.
#include "picture_source.h"

#include "common/tool_io.h"

#include <cstdlib>

namespace kit::picture {

namespace {

constexpr unsigned bi_rgb = 0, bi_bitfields = 3, bi_alphabitfields = 6;

}  // namespace

Source read_bmp(const Bytes& file, const std::string& name) {
  const std::string bytes = tools::with_commas(file.size()) + " bytes";
  if (file.size() < 18)
    tools::fail(name + ": truncated BMP: the file ends inside its file header (" + bytes + ")");
  const std::uint32_t declared = tools::le32(file, 2), offset = tools::le32(file, 10),
                      header = tools::le32(file, 14);
  // Zero is what some writers put; anything larger than the file means
  // the file lost its end.
  if (declared > file.size())
    tools::fail(name + ": truncated BMP: its header gives the file " + tools::with_commas(declared) +
                " bytes, the file has " + bytes);
  if (header != 12 && header != 16 && header != 40 && header != 52 && header != 56 && header != 64 &&
      header != 108 && header != 124)
    tools::fail(name + ": corrupt BMP: an information header of " + std::to_string(header) +
                " bytes, which no BMP version has");
  if (14 + header > file.size())
    tools::fail(name + ": truncated BMP: the file ends inside its " + std::to_string(header) +
                "-byte information header (" + bytes + ")");
  long width, height;
  unsigned bits, compression = bi_rgb;
  if (header == 12) {
    width = long(tools::le16(file, 18)), height = long(tools::le16(file, 20)), bits = tools::le16(file, 24);
  } else {
    width = std::int32_t(tools::le32(file, 18)), height = std::int32_t(tools::le32(file, 22));
    bits = tools::le16(file, 28), compression = tools::le32(file, 30);
  }
  check_declared_size(std::labs(width), std::labs(height), name);
  if (offset > file.size())
    tools::fail(name + ": truncated BMP: its pixels would start at byte " + tools::with_commas(offset) +
                ", past the file's end (" + bytes + ")");
  if (compression == bi_rgb || compression == bi_bitfields || compression == bi_alphabitfields) {
    const std::uint64_t stride = (std::uint64_t(std::labs(width)) * bits + 31) / 32 * 4;
    const std::uint64_t end = offset + stride * std::uint64_t(std::labs(height));
    if (end > file.size())
      tools::fail(name + ": truncated BMP: its " + std::to_string(std::labs(width)) + "x" +
                  std::to_string(std::labs(height)) + " pixels end at byte " + tools::with_commas(end) +
                  ", the file has " + bytes);
  }
  // The alpha mask follows the three colour masks at byte 66: inside a V3
  // or later header, or after a 40-byte one for BI_ALPHABITFIELDS.
  bool alpha = false;
  if ((bits == 32 || bits == 16) &&
      ((compression == bi_bitfields && header >= 56) || compression == bi_alphabitfields) && file.size() >= 70)
    alpha = tools::le32(file, 66) != 0;
  return read_with_magick(file, name, "BMP", !alpha);
}

}  // namespace kit::picture
