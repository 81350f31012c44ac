// Another size into the loader's 640x480: --fit.
#include "picture_source.h"

#include "common/tool_io.h"

#include <algorithm>

namespace kit::picture {

namespace {

struct Placement {
  long left, top, width, height;
};

// The larger scale that fits both ways, in exact integer arithmetic:
// 640/w <= 480/h exactly when 640*h <= 480*w.
Placement place(long w, long h) {
  long dw, dh;
  if (640 * h <= 480 * w) {
    dw = 640;
    dh = std::max(1L, (h * 640 + w / 2) / w);
  } else {
    dh = 480;
    dw = std::max(1L, (w * 480 + h / 2) / h);
  }
  dw = std::min(dw, 640L), dh = std::min(dh, 480L);
  return {(640 - dw) / 2, (480 - dh) / 2, dw, dh};
}

// The entry the margins use, made black when the palette allows: an entry
// already black, a new one past the last, or one no pixel uses.
int black_entry(Indexed& p, const std::string& name, Warnings& warnings) {
  const std::size_t entries = p.palette.size() / 3;
  for (std::size_t e = 0; e < entries; ++e)
    if (!p.palette[3 * e] && !p.palette[3 * e + 1] && !p.palette[3 * e + 2]) return int(e);
  if (entries < 256) {
    p.palette.insert(p.palette.end(), {0, 0, 0});
    return int(entries);
  }
  bool used[256] = {};
  for (std::uint8_t ix : p.indices) used[ix] = true;
  for (std::size_t e = 0; e < entries; ++e)
    if (!used[e]) {
      p.palette[3 * e] = p.palette[3 * e + 1] = p.palette[3 * e + 2] = 0;
      return int(e);
    }
  const int e = nearest_to_black(p.palette);
  warnings.push_back(name + ": the picture uses all 256 colours, none is black; the margins of --fit show entry " +
                     std::to_string(e) + " (" + std::to_string(p.palette[3 * e]) + "," +
                     std::to_string(p.palette[3 * e + 1]) + "," + std::to_string(p.palette[3 * e + 2]) +
                     "), the nearest to black");
  return e;
}

}  // namespace

int nearest_to_black(const Bytes& palette) {
  int best = 0;
  long best_distance = -1;
  for (std::size_t e = 0; e * 3 + 2 < palette.size(); ++e) {
    long r = palette[3 * e], g = palette[3 * e + 1], b = palette[3 * e + 2];
    long distance = r * r + g * g + b * b;
    if (best_distance < 0 || distance < best_distance) best = int(e), best_distance = distance;
  }
  return best;
}

bool fit_leaves_margins(int width, int height) {
  const Placement at = place(width, height);
  return at.width != 640 || at.height != 480;
}

Indexed fit_to_screen(const Indexed& in, const std::string& name, Warnings& warnings) {
  const long w = in.width, h = in.height;
  const Placement at = place(w, h);
  Indexed out;
  out.width = picture_width;
  out.height = picture_height;
  out.indices.assign(picture_bytes, 0);
  for (long y = 0; y < at.height; ++y) {
    long sy = ((2 * y + 1) * h) / (2 * at.height);  // the source row under the centre of this one
    for (long x = 0; x < at.width; ++x) {
      long sx = ((2 * x + 1) * w) / (2 * at.width);
      out.indices[std::size_t(at.top + y) * picture_width + std::size_t(at.left + x)] =
          in.indices[std::size_t(sy * w + sx)];
    }
  }
  out.palette = in.palette;
  if (at.width == 640 && at.height == 480) return out;
  // Whether an entry is free is asked of the scaled picture: scaling down
  // may drop a colour, and what the screen does not show may become black.
  // The margins are still 0 here, so the scan is of the picture's area.
  Indexed inner = out;
  inner.indices.clear();
  for (long y = 0; y < at.height; ++y) {
    auto row = out.indices.begin() + std::ptrdiff_t((at.top + y) * picture_width + at.left);
    inner.indices.insert(inner.indices.end(), row, row + at.width);
  }
  const std::uint8_t black = std::uint8_t(black_entry(inner, name, warnings));
  out.palette = std::move(inner.palette);
  for (long y = 0; y < 480; ++y)
    for (long x = 0; x < 640; ++x)
      if (y < at.top || y >= at.top + at.height || x < at.left || x >= at.left + at.width)
        out.indices[std::size_t(y) * picture_width + std::size_t(x)] = black;
  return out;
}

}  // namespace kit::picture
