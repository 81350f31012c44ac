// IFF ILBM and PBM files built byte by byte, as Deluxe Paint lays them out:
// FORM, BMHD, CMAP, (CAMG), BODY; big-endian lengths, odd chunks padded.
#pragma once

#include "picture_fixtures.h"

namespace picture_fixtures {

struct IlbmLayout {
  bool pbm = false;        // chunky PBM (8 bits a pixel) rather than planar ILBM
  int planes = 8;          // ILBM: 1-8
  bool byterun1 = true;    // else uncompressed
  int masking = 0;         // 1: a mask plane follows each row's planes
  std::uint32_t camg = 0;  // the Amiga display mode; 0 writes no CAMG chunk
  int cmap_entries = -1;   // -1: 2^planes
};

inline void put_be16(Bytes& b, unsigned v) { b.push_back(std::uint8_t(v >> 8)), b.push_back(std::uint8_t(v)); }
inline void put_be32(Bytes& b, std::uint32_t v) { put_be16(b, v >> 16), put_be16(b, v & 0xFFFF); }

inline void put_chunk(Bytes& b, const char* id, const Bytes& data) {
  b.insert(b.end(), id, id + 4);
  put_be32(b, std::uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
}

// ByteRun1 of one row: runs of three or more alike repeated, the rest literal.
inline void pack_byterun1(Bytes& out, const Bytes& row) {
  for (std::size_t at = 0; at < row.size();) {
    std::size_t run = 1;
    while (at + run < row.size() && run < 128 && row[at + run] == row[at]) ++run;
    if (run >= 3) {
      out.push_back(std::uint8_t(257 - run)), out.push_back(row[at]);
      at += run;
      continue;
    }
    std::size_t lit = 0;
    while (at + lit < row.size() && lit < 128) {
      std::size_t same = 1;
      while (at + lit + same < row.size() && same < 3 && row[at + lit + same] == row[at + lit]) ++same;
      if (same >= 3) break;
      ++lit;
    }
    out.push_back(std::uint8_t(lit - 1));
    out.insert(out.end(), row.begin() + std::ptrdiff_t(at), row.begin() + std::ptrdiff_t(at + lit));
    at += lit;
  }
}

inline Bytes ilbm(const Paletted& p, const IlbmLayout& l = {}) {
  const int planes = l.pbm ? 8 : l.planes;
  Bytes bmhd;
  put_be16(bmhd, p.width), put_be16(bmhd, p.height), put_be16(bmhd, 0), put_be16(bmhd, 0);
  bmhd.insert(bmhd.end(), {std::uint8_t(planes), std::uint8_t(l.masking), std::uint8_t(l.byterun1 ? 1 : 0), 0});
  put_be16(bmhd, 0);  // transparent colour
  bmhd.insert(bmhd.end(), {10, 11});
  put_be16(bmhd, p.width), put_be16(bmhd, p.height);
  Bytes cmap = p.palette;
  cmap.resize(3 * std::size_t(l.cmap_entries >= 0 ? l.cmap_entries : 1 << planes), 0);

  Bytes body;
  const std::size_t plane_row = std::size_t((p.width + 15) / 16) * 2;
  for (int y = 0; y < p.height; ++y) {
    std::vector<Bytes> rows;
    const std::uint8_t* line = &p.indices[std::size_t(y) * p.width];
    if (l.pbm) {
      rows.emplace_back(line, line + p.width);
      if (p.width & 1) rows.back().push_back(0);
    } else {
      for (int plane = 0; plane < planes; ++plane) {
        Bytes r(plane_row, 0);
        for (int x = 0; x < p.width; ++x)
          if ((line[x] >> plane) & 1) r[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
        rows.push_back(r);
      }
      if (l.masking == 1) rows.emplace_back(plane_row, 0xA5);  // a mask that is not the picture
    }
    for (const Bytes& r : rows)
      if (l.byterun1) pack_byterun1(body, r);
      else body.insert(body.end(), r.begin(), r.end());
  }
  Bytes form{'I', 'L', 'B', 'M'};
  if (l.pbm) form = {'P', 'B', 'M', ' '};
  put_chunk(form, "BMHD", bmhd);
  put_chunk(form, "CMAP", cmap);
  if (l.camg) {
    Bytes camg;
    put_be32(camg, l.camg);
    put_chunk(form, "CAMG", camg);
  }
  put_chunk(form, "DPPS", Bytes(7, 0x11));  // a chunk of DPaint's the reader must skip (odd: padded)
  put_chunk(form, "BODY", body);
  Bytes file{'F', 'O', 'R', 'M'};
  put_be32(file, std::uint32_t(form.size()));
  file.insert(file.end(), form.begin(), form.end());
  return file;
}

// A "deep" ILBM: 24 planes, eight each of red, green and blue, lowest bit
// first, and no CMAP, as netpbm's ppmtoilbm writes true colour.
inline Bytes ilbm_deep(int width, int height, const Bytes& rgb) {
  Bytes bmhd;
  put_be16(bmhd, width), put_be16(bmhd, height), put_be16(bmhd, 0), put_be16(bmhd, 0);
  bmhd.insert(bmhd.end(), {24, 0, 1, 0});
  put_be16(bmhd, 0);
  bmhd.insert(bmhd.end(), {1, 1});
  put_be16(bmhd, width), put_be16(bmhd, height);
  Bytes body;
  const std::size_t plane_row = std::size_t((width + 15) / 16) * 2;
  for (int y = 0; y < height; ++y)
    for (int plane = 0; plane < 24; ++plane) {
      Bytes r(plane_row, 0);
      for (int x = 0; x < width; ++x)
        if ((rgb[(std::size_t(y) * width + x) * 3 + std::size_t(plane / 8)] >> (plane % 8)) & 1)
          r[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
      pack_byterun1(body, r);
    }
  Bytes form{'I', 'L', 'B', 'M'};
  put_chunk(form, "BMHD", bmhd);
  put_chunk(form, "BODY", body);
  Bytes file{'F', 'O', 'R', 'M'};
  put_be32(file, std::uint32_t(form.size()));
  file.insert(file.end(), form.begin(), form.end());
  return file;
}

// Where the chunk `id` begins (its ID), for tests that damage one.
inline std::size_t chunk_at(const Bytes& file, const char* id) {
  for (std::size_t at = 12; at + 8 <= file.size();) {
    if (std::equal(id, id + 4, &file[at])) return at;
    std::size_t size = (std::size_t(file[at + 4]) << 24) | (std::size_t(file[at + 5]) << 16) |
                       (std::size_t(file[at + 6]) << 8) | file[at + 7];
    at += 8 + size + (size & 1);
  }
  return 0;
}

}  // namespace picture_fixtures
