// Another size into the loader's 640x480: --fit.
#include "picture_source.h"

#include <algorithm>

namespace kit::picture {

int darkest_entry(const Bytes& palette) {
    int best = 0;
    long best_luma = -1;
    for (std::size_t e = 0; e * 3 + 2 < palette.size(); ++e) {
        long luma = 299L * palette[3 * e] + 587L * palette[3 * e + 1] + 114L * palette[3 * e + 2];
        if (best_luma < 0 || luma < best_luma) best = int(e), best_luma = luma;
    }
    return best;
}

Indexed fit_to_screen(const Indexed& in) {
    // The larger scale that fits both ways, in exact integer arithmetic:
    // 640/w <= 480/h exactly when 640*h <= 480*w.
    long w = in.width, h = in.height, dw, dh;
    if (640 * h <= 480 * w) {
        dw = 640;
        dh = std::max(1L, (h * 640 + w / 2) / w);
    } else {
        dh = 480;
        dw = std::max(1L, (w * 480 + h / 2) / h);
    }
    dw = std::min(dw, 640L), dh = std::min(dh, 480L);
    const long left = (640 - dw) / 2, top = (480 - dh) / 2;
    Indexed out;
    out.width = picture_width;
    out.height = picture_height;
    out.palette = in.palette;
    out.indices.assign(picture_bytes, std::uint8_t(darkest_entry(in.palette)));
    for (long y = 0; y < dh; ++y) {
        long sy = ((2 * y + 1) * h) / (2 * dh);  // the source row under the centre of this one
        for (long x = 0; x < dw; ++x) {
            long sx = ((2 * x + 1) * w) / (2 * dw);
            out.indices[std::size_t(top + y) * picture_width + std::size_t(left + x)] = in.indices[std::size_t(sy * w + sx)];
        }
    }
    return out;
}

}  // namespace kit::picture
