// Which reader a picture file needs, decided by its first bytes: people rename
// files, and a .pcx that holds a GIF should still be read as the GIF it is.
#include "picture_source.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kit::picture {

namespace {
bool starts_with(const Bytes& file, const char* magic, std::size_t at = 0) {
    std::size_t n = std::strlen(magic);
    return file.size() >= at + n && std::memcmp(file.data() + at, magic, n) == 0;
}
}  // namespace

Format sniff_format(const Bytes& file) {
    if (starts_with(file, "\x89PNG\r\n\x1a\n")) return Format::png;
    if (starts_with(file, "GIF87a") || starts_with(file, "GIF89a")) return Format::gif;
    if (starts_with(file, "BM")) return Format::bmp;
    // ZSoft's header: manufacturer 10, version 0-5, encoding 1 (RLE), then
    // bits per pixel of a plane 1, 2, 4 or 8.
    if (file.size() >= 128 && file[0] == 0x0A && file[1] <= 5 && file[2] == 1 &&
        (file[3] == 1 || file[3] == 2 || file[3] == 4 || file[3] == 8))
        return Format::pcx;
    // Deluxe Paint's IFF: "FORM", a length, then ILBM (planar) or PBM (chunky).
    if (starts_with(file, "FORM") && (starts_with(file, "ILBM", 8) || starts_with(file, "PBM ", 8)))
        return Format::ilbm;
    return Format::unknown;
}

const char* format_name(Format format) {
    switch (format) {
        case Format::png: return "PNG";
        case Format::pcx: return "PCX";
        case Format::gif: return "GIF";
        case Format::bmp: return "BMP";
        case Format::ilbm: return "IFF ILBM";
        case Format::unknown: break;
    }
    return "unknown";
}

Format format_of_extension(const std::string& path) {
    std::size_t dot = path.find_last_of('.');
    std::size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::unknown;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "png") return Format::png;
    if (ext == "pcx") return Format::pcx;
    if (ext == "gif") return Format::gif;
    if (ext == "bmp" || ext == "dib") return Format::bmp;
    if (ext == "lbm" || ext == "iff" || ext == "ilbm") return Format::ilbm;
    return Format::unknown;
}

std::string pixel_name(int x, int y) { return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ")"; }

}  // namespace kit::picture
