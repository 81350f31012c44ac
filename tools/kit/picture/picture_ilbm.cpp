// IFF ILBM and PBM, as Deluxe Paint saves them (.LBM, .IFF). The file is a
// FORM of chunks: an ID of four letters, a big-endian length, the data, a
// pad byte after an odd length. BMHD gives the size, the planes, the masking
// and the compression; CMAP the palette (R, G, B bytes); CAMG the Amiga's
// display mode; BODY the pixels. An ILBM row is each plane's row in turn
// (a word-aligned row of bits, the leftmost pixel in bit 7, plane 0 the
// index's lowest bit), then the mask plane's row when the masking is 1; a
// PBM row is one byte a pixel, padded to an even width. ByteRun1 packs
// BODY: a signed count byte n, then n+1 literal bytes (n >= 0) or one byte
// repeated 1-n times (n < 0); -128 is no operation.
#include "picture_source.h"

#include "common/tool_io.h"

#include <algorithm>

namespace kit::picture {

namespace {

constexpr std::uint32_t camg_ham = 0x800, camg_ehb = 0x80;
constexpr int mask_has_mask = 1;
constexpr int deep_planes = 24;

struct Header {
  int width = 0, height = 0, planes = 0, masking = 0, compression = 0;
};

struct Chunk {
  std::string id;
  std::size_t start = 0, size = 0;
};

// BODY unpacked into exactly `out.size()` bytes: runs may cross rows (some
// writers pack a picture as one stream), but not the end.
void unpack_byterun1(const Bytes& file, const Chunk& body, Bytes& out, const std::string& name) {
  std::size_t in = body.start, made = 0;
  const std::size_t end = body.start + body.size;
  auto corrupt = [&](const std::string& what) { tools::fail(name + ": corrupt ILBM: BODY " + what); };
  while (made < out.size()) {
    if (in >= end)
      corrupt("ends after " + tools::with_commas(made) + " of its " + tools::with_commas(out.size()) +
              " unpacked bytes");
    const int n = std::int8_t(file[in++]);
    if (n == -128) continue;
    const std::size_t run = n >= 0 ? std::size_t(n) + 1 : std::size_t(1 - n);
    if (run > out.size() - made)
      corrupt("has a run past the picture's end (at byte " + std::to_string(in - 1) + ")");
    if (n >= 0) {
      if (end - in < run) corrupt("ends inside a run of literal bytes");
      std::copy_n(&file[in], run, &out[made]);
      in += run;
    } else {
      if (in >= end) corrupt("ends inside a repeat run");
      std::fill_n(&out[made], run, file[in++]);
    }
    made += run;
  }
}

}  // namespace

Source read_ilbm(const Bytes& file, const std::string& name) {
  auto corrupt = [&](const std::string& what) { tools::fail(name + ": corrupt ILBM: " + what); };
  if (file.size() < 12)
    corrupt("the file ends inside the FORM header (" + std::to_string(file.size()) + " bytes)");
  const bool pbm = tools::bytes_at(file, 8, "PBM ");
  const std::uint64_t form_end = 8 + std::uint64_t(tools::be32(file, 4));
  if (form_end > file.size())
    corrupt("the FORM holds " + tools::with_commas(form_end - 8) + " bytes, the file only " +
            tools::with_commas(file.size() - 8) + " after its header");

  bool have_header = false;
  Header h;
  Bytes palette;
  std::uint32_t camg = 0;
  Chunk body;
  for (std::size_t at = 12; at < form_end;) {
    if (form_end - at < 8) corrupt("the FORM ends inside a chunk header at byte " + std::to_string(at));
    Chunk c{std::string(reinterpret_cast<const char*>(&file[at]), 4), at + 8, tools::be32(file, at + 4)};
    for (char& ch : c.id)
      if (ch < 0x20 || ch > 0x7E) ch = '?';
    if (c.size > form_end - c.start)
      corrupt("chunk " + c.id + " at byte " + std::to_string(at) + " runs " + tools::with_commas(c.size) +
              " bytes, past the FORM's end");
    at = c.start + c.size + (c.size & 1);
    if (c.id == "BMHD") {
      if (c.size < 20) corrupt("BMHD has " + std::to_string(c.size) + " bytes, not 20");
      h.width = int(tools::be16(file, c.start)), h.height = int(tools::be16(file, c.start + 2));
      h.planes = file[c.start + 8], h.masking = file[c.start + 9], h.compression = file[c.start + 10];
      have_header = true;
    } else if (c.id == "CMAP") {
      palette.assign(file.begin() + std::ptrdiff_t(c.start),
                     file.begin() + std::ptrdiff_t(c.start + std::min<std::size_t>(c.size / 3 * 3, 768)));
    } else if (c.id == "CAMG") {
      if (c.size >= 4) camg = tools::be32(file, c.start);
    } else if (c.id == "BODY") {
      body = c;
      break;  // the pixels come last; what follows is not the picture's
    }
  }
  if (!have_header) corrupt("no BMHD chunk before the pixels");
  if (body.id.empty()) corrupt("no BODY chunk (the pixels)");
  if (camg & camg_ham)
    tools::fail(name +
                ": a HAM picture (hold-and-modify, the Amiga's mode of thousands of colours) is not read; "
                "save it as PNG and use --quantize");
  if (camg & camg_ehb)
    tools::fail(name +
                ": an extra-half-brite picture (the Amiga's 64 colours from 32) is not read; "
                "save it as PNG or PCX");
  check_declared_size(h.width, h.height, name);
  // 24 planes: a "deep" ILBM, true colour with no palette, eight planes
  // each of red, green and blue, lowest bit first (as netpbm's ppmtoilbm
  // writes a picture of more colours than its planes could index).
  const bool deep = !pbm && h.planes == deep_planes;
  if (pbm ? h.planes != 8 : (h.planes < 1 || h.planes > 8) && !deep)
    tools::fail(name + ": " + std::to_string(h.planes) + " bit planes; the kit reads " +
                (pbm ? "PBM with 8" : "ILBM with 1 to 8, or 24 (true colour)"));
  if (h.compression > 1)
    tools::fail(name + ": compression " + std::to_string(h.compression) + " is not read (none and ByteRun1 are)");
  if (palette.empty() && !deep) corrupt("no CMAP chunk (the palette)");

  // The mask plane (masking 1) is skipped: the loader shows every pixel
  // as the person drew it. A transparent colour (masking 2) matters when
  // a brush is laid on another picture; as the whole picture it shows its
  // colour, as Deluxe Paint shows it. Lasso (3) has no data of its own.
  const std::size_t plane_row = std::size_t((h.width + 15) / 16) * 2;
  const std::size_t row = pbm ? std::size_t(h.width + (h.width & 1))
                              : plane_row * std::size_t(h.planes + (h.masking == mask_has_mask ? 1 : 0));
  Bytes packed(row * std::size_t(h.height));
  if (h.compression == 1) {
    unpack_byterun1(file, body, packed, name);
  } else {
    if (body.size < packed.size())
      corrupt("BODY has " + tools::with_commas(body.size) + " bytes, the picture needs " +
              tools::with_commas(packed.size()));
    std::copy_n(&file[body.start], packed.size(), packed.begin());
  }

  if (deep) {
    Source s{h.width, h.height, false};
    s.rgb.resize(std::size_t(h.width) * h.height * 3);
    for (int y = 0; y < h.height; ++y) {
      const std::uint8_t* r = &packed[std::size_t(y) * row];
      for (int x = 0; x < h.width; ++x)
        for (int p = 0; p < deep_planes; ++p)
          s.rgb[(std::size_t(y) * h.width + x) * 3 + std::size_t(p / 8)] |=
              std::uint8_t(((r[std::size_t(p) * plane_row + std::size_t(x / 8)] >> (7 - x % 8)) & 1) << (p % 8));
    }
    return s;
  }

  Source s{h.width, h.height, true};
  s.palette = std::move(palette);
  s.indices.resize(std::size_t(h.width) * h.height);
  const std::size_t entries = s.palette.size() / 3;
  for (int y = 0; y < h.height; ++y) {
    const std::uint8_t* r = &packed[std::size_t(y) * row];
    for (int x = 0; x < h.width; ++x) {
      std::uint8_t ix = 0;
      if (pbm) {
        ix = r[x];
      } else {
        for (int p = 0; p < h.planes; ++p)
          ix |= std::uint8_t(((r[std::size_t(p) * plane_row + std::size_t(x / 8)] >> (7 - x % 8)) & 1) << p);
      }
      if (ix >= entries)
        tools::fail(name + ": " + pixel_name(x, y) + " uses colour index " + std::to_string(ix) +
                    " but the palette has only " + std::to_string(entries) + " entries");
      s.indices[std::size_t(y) * h.width + x] = ix;
    }
  }
  return s;
}

}  // namespace kit::picture
