// The table of picture readers: which formats the kit knows, how their first
// bytes show them (people rename files, and a .pcx that holds a GIF should
// still be read as the GIF it is), and who reads them. Every message and the
// --help text list the formats from here; a new format is its reader's file
// and one row below.
#include "picture_convert.h"
#include "picture_source.h"

#include "common/tool_io.h"
#include "reader_table.h"

namespace kit::picture {

namespace {

bool is_png(const Bytes& file) { return tools::bytes_at(file, 0, "\x89PNG\r\n\x1a\n"); }

// ZSoft's header: manufacturer 10, version 0-5, encoding 1 (RLE), then bits
// per pixel of a plane 1, 2, 4 or 8.
bool is_pcx(const Bytes& file) {
  return file.size() >= 128 && file[0] == 0x0A && file[1] <= 5 && file[2] == 1 &&
         (file[3] == 1 || file[3] == 2 || file[3] == 4 || file[3] == 8);
}

bool is_gif(const Bytes& file) { return tools::bytes_at(file, 0, "GIF87a") || tools::bytes_at(file, 0, "GIF89a"); }

bool is_bmp(const Bytes& file) { return tools::bytes_at(file, 0, "BM"); }

// Deluxe Paint's IFF: "FORM", a length, then ILBM (planar) or PBM (chunky).
bool is_ilbm(const Bytes& file) {
  return tools::bytes_at(file, 0, "FORM") &&
         (tools::bytes_at(file, 8, "ILBM") || tools::bytes_at(file, 8, "PBM "));
}

// JPEG's start-of-image marker, then the first segment's marker.
bool is_jpeg(const Bytes& file) {
  return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

Source read_pcx(const Bytes& file, const std::string& name) { return read_with_magick(file, name, "PCX"); }

// In the order the messages list them.
constexpr Reader table[] = {
    {"PNG", "png", is_png, read_png, nullptr},
    {"PCX", "pcx", is_pcx, read_pcx, nullptr},
    {"GIF", "gif", is_gif, read_gif, nullptr},
    {"BMP", "bmp dib", is_bmp, read_bmp, nullptr},
    {"ILBM", "lbm iff ilbm bbm pbm", is_ilbm, read_ilbm, nullptr},
    {"JPEG", "jpg jpeg jpe jfif", is_jpeg, read_jpeg, nullptr},
};

}  // namespace

std::span<const Reader> readers() { return table; }

const Reader* sniff_reader(const Bytes& file) {
  for (const Reader& r : table)
    if (r.sniff(file)) return &r;
  return nullptr;
}

const Reader* reader_of_extension(const std::string& path) {
  const std::string ext = tools::lower(tools::extension_of(path));
  for (const Reader& r : table)
    if (!ext.empty() && has_word(r.extensions, ext)) return &r;
  return nullptr;
}

std::string format_list() {
  std::vector<std::string> names;
  for (const Reader& r : table)
    if (r.read) names.push_back(r.name);
  return join_list(names, " or ");
}

void check_declared_size(long width, long height, const std::string& name) {
  if (width <= 0 || height <= 0)
    tools::fail(name + ": picture is " + std::to_string(width) + "x" + std::to_string(height) + ", no pixels");
  if (width > long(mkpicture::max_side) || height > long(mkpicture::max_side) ||
      std::uint64_t(width) * std::uint64_t(height) > mkpicture::max_pixels)
    tools::fail(name + ": picture is " + std::to_string(width) + "x" + std::to_string(height) +
                ", too large to read (at most " + std::to_string(mkpicture::max_side) + " a side, " +
                std::to_string(mkpicture::max_pixels) + " pixels)");
}

std::string pixel_name(int x, int y) { return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ")"; }

}  // namespace kit::picture
