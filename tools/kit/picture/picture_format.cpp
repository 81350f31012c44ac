// Which reader a picture file needs, decided by its first bytes: people rename
// files, and a .pcx that holds a GIF should still be read as the GIF it is.
#include "picture_source.h"

#include "common/tool_io.h"

namespace kit::picture {

Format sniff_format(const Bytes& file) {
    if (tools::bytes_at(file, 0, "\x89PNG\r\n\x1a\n")) return Format::png;
    if (tools::bytes_at(file, 0, "GIF87a") || tools::bytes_at(file, 0, "GIF89a")) return Format::gif;
    if (tools::bytes_at(file, 0, "BM")) return Format::bmp;
    // ZSoft's header: manufacturer 10, version 0-5, encoding 1 (RLE), then
    // bits per pixel of a plane 1, 2, 4 or 8.
    if (file.size() >= 128 && file[0] == 0x0A && file[1] <= 5 && file[2] == 1 &&
        (file[3] == 1 || file[3] == 2 || file[3] == 4 || file[3] == 8))
        return Format::pcx;
    // Deluxe Paint's IFF: "FORM", a length, then ILBM (planar) or PBM (chunky).
    if (tools::bytes_at(file, 0, "FORM") && (tools::bytes_at(file, 8, "ILBM") || tools::bytes_at(file, 8, "PBM ")))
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
    std::string ext = tools::lower(tools::extension_of(path));
    if (ext == "png") return Format::png;
    if (ext == "pcx") return Format::pcx;
    if (ext == "gif") return Format::gif;
    if (ext == "bmp" || ext == "dib") return Format::bmp;
    if (ext == "lbm" || ext == "iff" || ext == "ilbm") return Format::ilbm;
    return Format::unknown;
}

std::string pixel_name(int x, int y) { return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ")"; }

}  // namespace kit::picture
