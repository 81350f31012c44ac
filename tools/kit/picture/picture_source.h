// The picture readers' common ground: a decoded file of any size before it
// becomes the loader's 640x480 indices and 6-bit palette.
#pragma once

#include "assets.h"

#include <span>
#include <string>

namespace kit::picture {

// Paletted: one index a pixel into `palette` (8-bit R, G, B triples, at most
// 256 entries, every index below the entry count). True colour: 8-bit R, G, B
// a pixel in `rgb`, `palette` empty. Every pixel is opaque: the decoders
// refuse transparency, which the loader cannot show.
struct Source {
    int width = 0, height = 0;
    bool paletted = false;
    Bytes indices;
    Bytes rgb;
    Bytes palette;
};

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
// Through GraphicsMagick, `kind` its name of the format ("PCX", "GIF", "BMP"),
// which the errors repeat.
Source read_with_magick(const Bytes& file, const std::string& name, const std::string& kind);

// A paletted source as it is; a true-colour one with its distinct colours as
// the palette in order of first appearance (rows from the top, each from the
// left), or reduced to 256 by libimagequant when `quantize` allows. More than
// 256 colours otherwise is a Failure naming the count.
Indexed to_indexed(Source source, bool quantize, bool dither, const std::string& name);

// Nearest-neighbour scaling into 640x480 keeping the aspect ratio, centred,
// the margins filled with the darkest palette entry. Nearest neighbour adds
// no colour the picture did not have, and doubles pixel art cleanly.
Indexed fit_to_screen(const Indexed& picture);

// The palette entry of least luminance (the first of equals).
int darkest_entry(const Bytes& palette);

}  // namespace kit::picture
