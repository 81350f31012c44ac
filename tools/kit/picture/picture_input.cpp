// kit::read_picture: a person's picture file, whichever format its content
// shows, to the loader's 640x480 indices and 6-bit palette.
#include "picture_input.h"

#include "picture_convert.h"
#include "picture_source.h"

#include "common/tool_io.h"

#include <algorithm>

namespace kit {

namespace {

// Entries the picture uses that differ in 8 bits but not in the DAC's 6:
// the person drew two colours and will see one. One warning line names the
// first such pair and counts the rest.
void warn_about_merged_entries(const picture::Indexed& p, const Bytes& dac, const std::string& name,
                               Warnings& warnings) {
  bool used[256] = {};
  for (std::uint8_t ix : p.indices) used[ix] = true;
  const std::size_t entries = p.palette.size() / 3;
  int first_a = -1, first_b = -1, more = 0;
  for (std::size_t b = 0; b < entries; ++b) {
    if (!used[b]) continue;
    for (std::size_t a = 0; a < b; ++a) {
      if (!used[a]) continue;
      bool same_dac = std::equal(&dac[3 * a], &dac[3 * a + 3], &dac[3 * b]);
      bool same_file = std::equal(&p.palette[3 * a], &p.palette[3 * a + 3], &p.palette[3 * b]);
      if (same_dac && !same_file) {
        if (first_a < 0) first_a = int(a), first_b = int(b);
        else ++more;
        break;  // b is counted once, with the first entry it joins
      }
    }
  }
  if (first_a < 0) return;
  std::string line = name + ": palette entries " + std::to_string(first_a) + " and " + std::to_string(first_b) +
                     " become the same colour on the VGA's 6-bit DAC";
  if (more) line += " (and " + std::to_string(more) + (more == 1 ? " more entry" : " more entries") + " likewise)";
  warnings.push_back(line);
}

picture::Source decode(const Bytes& file, const std::string& path, Warnings& warnings) {
  const picture::Reader* format = picture::sniff_reader(file);
  const picture::Reader* named = picture::reader_of_extension(path);
  if (!format) tools::fail(path + ": not a picture the kit reads (" + picture::format_list() + ")");
  if (!format->read) tools::fail(path + ": " + format->refusal);
  if (named && named != format)
    warnings.push_back(path + ": named as " + named->name + " but holds a " + format->name + " picture; read as " +
                       format->name);
  return format->read(file, path);
}

// What the picture needs that the person did not ask for, said at once: a
// true-colour picture of another size needs --fit and --quantize both.
void check_needs(const picture::Source& source, const PictureOptions& options, const std::string& path) {
  if ((source.width == picture_width && source.height == picture_height) || options.fit) return;
  const std::string size = std::to_string(source.width) + "x" + std::to_string(source.height);
  if (!source.paletted && !options.quantize) {
    const std::size_t colours = picture::colour_count(source);
    if (colours > 256)
      tools::fail(path + ": " + size + " with " + tools::with_commas(colours) +
                  " colours; the loader shows 640x480 with 256: add --fit --quantize");
  }
  tools::fail(path + ": picture is " + size + ", must be 640x480 (use --fit to scale it)");
}

}  // namespace

std::string picture_format_list() { return picture::format_list(); }

Picture read_picture(const std::string& path, const PictureOptions& options, Warnings& warnings) {
  const Bytes file = tools::read_file(path, tools::picture_input);
  Warnings noticed;
  picture::Source source = decode(file, path, noticed);
  const std::size_t clear = picture::lay_over_background(source, options.background);
  check_needs(source, options, path);
  if (clear && !options.background_given)
    noticed.push_back(path + ": " + tools::with_commas(clear) + (clear == 1 ? " pixel is" : " pixels are") +
                      " transparent, shown on black (--background RRGGBB for another colour)");
  const bool margins = options.fit && picture::fit_leaves_margins(source.width, source.height);
  const int width = source.width, height = source.height;
  picture::Indexed indexed =
      picture::to_indexed(std::move(source), options.quantize, options.dither, margins, path);
  if (width != picture_width || height != picture_height) indexed = picture::fit_to_screen(indexed, path, noticed);

  Bytes dac(palette_bytes, 0);
  for (std::size_t i = 0; i < indexed.palette.size() && i < palette_bytes; ++i)
    dac[i] = mkpicture::dac6(indexed.palette[i]);
  warn_about_merged_entries(indexed, dac, path, noticed);
  warnings.insert(warnings.end(), noticed.begin(), noticed.end());
  return Picture{std::move(indexed.indices), std::move(dac)};
}

}  // namespace kit
