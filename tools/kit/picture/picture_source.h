// The picture readers' common ground: a decoded file of any size before it
// becomes the loader's 640x480 indices and 6-bit palette.
#pragma once

#include "assets.h"

#include <array>
#include <span>
#include <string>

namespace kit::picture {

// Paletted: one index a pixel into `palette` (8-bit R, G, B triples, at most
// 256 entries, every index below the entry count). True colour: 8-bit R, G, B
// a pixel in `rgb`, `palette` empty. The loader shows no transparency, so
// `alpha` (0 clear to 255 opaque) is laid over the background colour before
// the colours are counted: paletted, the alphas of the first entries (the
// rest opaque); true colour, one a pixel, or none when every pixel is opaque.
struct Source {
  int width = 0, height = 0;
  bool paletted = false;
  Bytes indices = {};
  Bytes rgb = {};
  Bytes palette = {};
  Bytes alpha = {};
};

using Rgb = std::array<std::uint8_t, 3>;

// The picture as palette indices, still at the file's size.
struct Indexed {
  int width = 0, height = 0;
  Bytes indices;
  Bytes palette;  // 8-bit R, G, B triples, 1 to 256 entries
};

// One row of the table of readers (picture_readers.cpp): a format the kit
// knows by the first bytes of its files.
struct Reader {
  const char* name;        // as messages name it: "PNG"
  const char* extensions;  // the names people give such files, lower case, space-separated
  bool (*sniff)(const Bytes& file);
  // Null for a format recognised only to be refused: `refusal` is then the
  // message, after "file: ".
  Source (*read)(const Bytes& file, const std::string& name);
  const char* refusal;
};

// The table, in the order messages list the formats.
std::span<const Reader> readers();
// By the first bytes of the file, whatever its name says; null for none.
const Reader* sniff_reader(const Bytes& file);
// What the file's extension claims; null for any other extension.
const Reader* reader_of_extension(const std::string& path);
// The formats read, "PNG, PCX, GIF or BMP", for messages and --help.
std::string format_list();

// "pixel (x,y)" as the errors name a place in the picture.
std::string pixel_name(int x, int y);

// PNG through the mkpicture library's libpng decoder.
Source read_png(const Bytes& file, const std::string& name);
// Through GraphicsMagick, `kind` its name of the format ("PCX", "GIF", "BMP",
// "JPEG"), which the errors repeat. `alpha_is_padding`: the file's fourth
// byte of a pixel is no alpha (a BMP that says so), whatever the library
// makes of it.
Source read_with_magick(const Bytes& file, const std::string& name, const std::string& kind,
                        bool alpha_is_padding = false);
// GIF: the first frame through GraphicsMagick, its LZW data checked first
// (a bad code is an error, not a picture half made up), placed on the
// logical screen.
Source read_gif(const Bytes& file, const std::string& name);
// BMP: the header checked (what is wrong said plainly), then GraphicsMagick.
Source read_bmp(const Bytes& file, const std::string& name);
// JPEG: the frame header's size checked, then GraphicsMagick.
Source read_jpeg(const Bytes& file, const std::string& name);
// IFF ILBM (planar, 1-8 planes indexed, 24 planes true colour) and PBM
// (chunky): our own reader.
Source read_ilbm(const Bytes& file, const std::string& name);

// The larger side and pixel count any reader accepts, checked on the
// declared size before anything is allocated.
void check_declared_size(long width, long height, const std::string& name);

// Lays the picture's transparent pixels over `background` (partly clear ones
// blended), leaving it opaque; returns how many pixels were not opaque.
std::size_t lay_over_background(Source& source, Rgb background);

// The distinct colours of a true-colour source (a paletted one: its entries).
std::size_t colour_count(const Source& source);

// A paletted source as it is; a true-colour one with its distinct colours as
// the palette in order of first appearance (rows from the top, each from the
// left), or reduced to 256 by libimagequant when `quantize` allows (with
// black kept among them when `keep_black`, for the bars of --fit). More than
// 256 colours otherwise is a Failure naming the count.
Indexed to_indexed(Source source, bool quantize, bool dither, bool keep_black, const std::string& name);

// Nearest-neighbour scaling into 640x480 keeping the aspect ratio, centred,
// the margins black: an entry that is black, else a free one made black;
// only when none is free the entry nearest to black, with a warning.
// Nearest neighbour adds no colour the picture did not have, and doubles
// pixel art cleanly.
Indexed fit_to_screen(const Indexed& picture, const std::string& name, Warnings& warnings);

// Whether --fit leaves margins: the picture's shape is not the screen's.
bool fit_leaves_margins(int width, int height);

// The palette entry nearest to black (the first of equals).
int nearest_to_black(const Bytes& palette);

}  // namespace kit::picture
