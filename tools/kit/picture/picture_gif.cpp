// GIF: GraphicsMagick decodes the first frame, but fills in silently what a
// damaged LZW stream does not give, and returns the frame alone, without the
// logical screen it was drawn on. So the file's blocks are walked here first:
// the frame's codes are checked (each defined before it is used, exactly the
// frame's pixels before the end code), and its place on the screen is read.
#include "picture_source.h"

#include "common/tool_io.h"

#include <algorithm>

namespace kit::picture {

namespace {

struct Frame {
  int screen_width = 0, screen_height = 0;
  int left = 0, top = 0, width = 0, height = 0;
  bool has_global_table = false;
  bool has_local_table = false;
  Rgb background{0, 0, 0};
};

struct Walker {
  const Bytes& file;
  const std::string& name;
  std::size_t at = 0;

  [[noreturn]] void corrupt(const std::string& what) const { tools::fail(name + ": corrupt GIF: " + what); }
  std::uint8_t byte() {
    if (at >= file.size()) corrupt("the file ends at byte " + std::to_string(file.size()) + ", inside a block");
    return file[at++];
  }
  int u16() {
    int lo = byte();
    return lo | (byte() << 8);
  }
  void skip(std::size_t n) {
    if (file.size() - at < n) corrupt("the file ends at byte " + std::to_string(file.size()) + ", inside a block");
    at += n;
  }
  // The data sub-blocks up to the zero-length one, as one run of bytes.
  Bytes sub_blocks() {
    Bytes data;
    for (std::size_t n; (n = byte()) != 0;) {
      skip(n);
      data.insert(data.end(), file.begin() + std::ptrdiff_t(at - n), file.begin() + std::ptrdiff_t(at));
    }
    return data;
  }
};

// The LZW stream of a frame of `pixels` pixels with `min_size`-bit literals.
// Only the lengths of the strings are kept: a count is all the check needs.
void check_lzw(const Bytes& data, int min_size, std::size_t pixels, const Walker& w) {
  if (min_size < 2 || min_size > 8)
    w.corrupt("LZW code size " + std::to_string(min_size) + " (2 to 8 are defined)");
  const unsigned clear = 1u << min_size, end = clear + 1;
  std::vector<std::uint32_t> length(4096, 1);
  unsigned next = clear + 2, size = min_size + 1;
  int previous = -1;
  std::size_t made = 0, bit = 0;
  const std::size_t bits = data.size() * 8;
  while (bit + size <= bits) {
    unsigned code = 0;
    for (unsigned k = 0; k < size; ++k, ++bit) code |= unsigned((data[bit / 8] >> (bit % 8)) & 1) << k;
    if (code == clear) {
      next = clear + 2, size = min_size + 1, previous = -1;
      continue;
    }
    if (code == end) break;
    std::uint32_t n;
    if (previous < 0) {
      if (code >= clear) w.corrupt("LZW code " + std::to_string(code) + " before any string is defined");
      n = 1;
    } else {
      if (code > next || (code == next && next >= 4096))
        w.corrupt("LZW code " + std::to_string(code) + " is not yet defined (damaged image data)");
      n = code == next ? length[previous] + 1 : length[code];
      if (next < 4096) {
        length[next] = length[previous] + 1;
        if (++next == (1u << size) && size < 12) ++size;
      }
    }
    previous = int(code);
    made += n;
    if (made > pixels)
      w.corrupt("the LZW data holds more than the frame's " + tools::with_commas(pixels) +
                " pixels (damaged image data)");
  }
  if (made < pixels)
    w.corrupt("the LZW data ends after " + tools::with_commas(made) + " of the frame's " +
              tools::with_commas(pixels) + " pixels");
}

Frame walk(const Bytes& file, const std::string& name) {
  Walker w{file, name, 6};
  Frame f;
  f.screen_width = w.u16();
  f.screen_height = w.u16();
  const std::uint8_t flags = w.byte();
  const std::uint8_t background = w.byte();
  w.byte();  // aspect
  check_declared_size(f.screen_width, f.screen_height, name);
  if (flags & 0x80) {
    const std::size_t table = std::size_t(3) << ((flags & 7) + 1);
    const std::size_t start = w.at;
    w.skip(table);
    f.has_global_table = true;
    if (std::size_t(background) * 3 < table) std::copy_n(&file[start + 3 * background], 3, f.background.begin());
  }
  for (;;) {
    const std::uint8_t introducer = w.byte();
    if (introducer == 0x21) {
      w.byte();  // label
      w.sub_blocks();
    } else if (introducer == 0x2C) {
      f.left = w.u16(), f.top = w.u16(), f.width = w.u16(), f.height = w.u16();
      const std::uint8_t image_flags = w.byte();
      if (f.width == 0 || f.height == 0) w.corrupt("the first frame has no pixels");
      if (image_flags & 0x80) w.skip(std::size_t(3) << ((image_flags & 7) + 1)), f.has_local_table = true;
      const int min_size = w.byte();
      check_lzw(w.sub_blocks(), min_size, std::size_t(f.width) * f.height, w);
      return f;
    } else if (introducer == 0x3B) {
      w.corrupt("no frame before the trailer");
    } else {
      w.corrupt("unknown block " + tools::hex(introducer) + " at byte " + std::to_string(w.at - 1));
    }
  }
}

// The frame at its place on a screen of the background colour. The screen
// needs an entry of that colour: the frame's own background index when it
// uses the global table, an entry of the same colour, or a new one; a full
// palette without it makes the picture true colour.
Source on_screen(Source frame, const Frame& f) {
  if (frame.width == f.screen_width && frame.height == f.screen_height && !f.left && !f.top) return frame;
  Source s{f.screen_width, f.screen_height, frame.paletted};
  const std::size_t count = std::size_t(s.width) * s.height;
  int fill = -1;
  if (frame.paletted) {
    const std::size_t entries = frame.palette.size() / 3;
    for (std::size_t e = 0; e < entries && fill < 0; ++e)
      if (std::equal(f.background.begin(), f.background.end(), &frame.palette[3 * e]) &&
          (e >= frame.alpha.size() || frame.alpha[e] == 255))
        fill = int(e);
    if (fill < 0 && entries < 256) {
      frame.palette.insert(frame.palette.end(), f.background.begin(), f.background.end());
      if (!frame.alpha.empty()) frame.alpha.resize(entries + 1, 255);
      fill = int(entries);
    }
    if (fill < 0) {  // 256 entries, none the background: as true colour
      Source rgb{frame.width, frame.height};
      for (std::size_t i = 0; i < frame.indices.size(); ++i) {
        const std::uint8_t ix = frame.indices[i];
        rgb.rgb.insert(rgb.rgb.end(), &frame.palette[3 * ix], &frame.palette[3 * ix + 3]);
        if (!frame.alpha.empty()) rgb.alpha.push_back(ix < frame.alpha.size() ? frame.alpha[ix] : 255);
      }
      frame = std::move(rgb);
      s.paletted = false;
    }
  }
  if (s.paletted) {
    s.indices.assign(count, std::uint8_t(fill));
    s.palette = frame.palette;
    s.alpha = frame.alpha;
  } else {
    s.rgb.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) std::copy(f.background.begin(), f.background.end(), &s.rgb[3 * i]);
    if (!frame.alpha.empty()) s.alpha.assign(count, 255);
  }
  for (int y = 0; y < frame.height && f.top + y < s.height; ++y)
    for (int x = 0; x < frame.width && f.left + x < s.width; ++x) {
      const std::size_t from = std::size_t(y) * frame.width + x;
      const std::size_t to = std::size_t(f.top + y) * s.width + std::size_t(f.left + x);
      if (s.paletted) {
        s.indices[to] = frame.indices[from];
      } else {
        std::copy_n(&frame.rgb[3 * from], 3, &s.rgb[3 * to]);
        if (!frame.alpha.empty()) s.alpha[to] = frame.alpha[from];
      }
    }
  return s;
}

}  // namespace

Source read_gif(const Bytes& file, const std::string& name) {
  const Frame f = walk(file, name);
  Source frame = read_with_magick(file, name, "GIF");
  if (frame.width != f.width || frame.height != f.height) {
    // The library gave the screen itself: nothing to place.
    if (frame.width == f.screen_width && frame.height == f.screen_height) return frame;
    tools::fail(name + ": corrupt GIF: the frame is " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                " but decodes as " + std::to_string(frame.width) + "x" + std::to_string(frame.height));
  }
  return on_screen(std::move(frame), f);
}

}  // namespace kit::picture
