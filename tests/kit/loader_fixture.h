// Loaders of our own for the kit's tests: the build's template, and asset
// sets that show where each byte went (a picture whose every chunk differs,
// a palette and credits screen with no two neighbours alike, short CMFs).
#pragma once

#include <cstdint>
#include <string>

#include "../fmdriver/cmf_builder.h"
#include "common/tool_io.h"
#include "loader/loader_image.h"

namespace kittest {

// One of the build's stored assets (picture.bin, song.cmf, ...), as linked in.
inline kit::Bytes asset_file(const std::string& name) {
  return tools::read_file(std::string(ASSET_DIR) + "/" + name);
}

inline const kit::LoaderTemplate& linked_template() {
  static const auto t = kit::LoaderTemplate::load(LOADER_TEMPLATE_EXE, LOADER_TEMPLATE_ELF);
  return t;
}

// Diagonal stripes with the row's chunk mixed in, so a chunk written one
// segment off, or rows swapped, shows.
inline kit::Bytes pattern_picture() {
  kit::Bytes p(kit::picture_bytes);
  for (int y = 0; y < kit::picture_height; ++y)
    for (int x = 0; x < kit::picture_width; ++x)
      p[std::size_t(y) * kit::picture_width + x] = std::uint8_t((x + 3 * y) ^ (y / 96 * 0x35));
  return p;
}

inline kit::Bytes pattern_palette() {
  kit::Bytes p(kit::palette_bytes);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t((i * 7 + i / 3) % 64);
  return p;
}

// "KIT ROW nn" on rows 0-23 in their own colours, the rest dots; row 24,
// which the scroll never shows, blank.
inline kit::Bytes pattern_credits() {
  kit::Bytes c(kit::credits_bytes);
  for (std::size_t at = 2 * 24 * 80; at < c.size(); at += 2) c[at] = ' ', c[at + 1] = 0x07;
  for (int row = 0; row < 24; ++row) {
    std::string text = "KIT ROW " + std::to_string(row);
    for (int col = 0; col < 80; ++col) {
      std::size_t at = 2 * (std::size_t(row) * 80 + col);
      c[at] = std::uint8_t(col < int(text.size()) ? text[col] : 0xFA);
      c[at + 1] = std::uint8_t(1 + (row * 5 + col) % 0x7E);
    }
  }
  return c;
}

// Six organ notes on channel 0, a quarter second each at 96 ticks a second.
constexpr std::uint8_t short_song_keys[] = {60, 64, 67, 72, 55, 62};
inline kit::Bytes short_song() {
  fmtest::CmfBuilder b(96);
  b.instrument(fmtest::kOrgan).program(0, 0, 0);
  std::uint32_t tick = 0;
  for (auto key : short_song_keys) {
    b.note(tick, tick + 20, 0, key);
    tick += 24;
  }
  return b.build();
}

// A playable CMF of exactly `size` bytes: one note, then a text meta event
// that takes up the rest. `size` must leave room for the header and note.
inline kit::Bytes song_of_size(std::size_t size) {
  fmtest::CmfBuilder b(96);
  b.instrument(fmtest::kOrgan).program(0, 0, 0).note(1, 48, 0, 69);
  std::size_t bare = b.build().size();
  // Delta (1), FF 01, the length's VLQ, the text; a longer VLQ takes room.
  for (std::size_t vlq = 1; vlq <= 3; ++vlq) {
    if (bare + 3 + vlq > size) break;
    std::size_t text = size - bare - 3 - vlq;
    kit::Bytes length;
    fmtest::put_vlq(length, std::uint32_t(text));
    if (length.size() != vlq) continue;
    kit::Bytes meta = {0xFF, 0x01};
    meta.insert(meta.end(), length.begin(), length.end());
    meta.insert(meta.end(), text, std::uint8_t('.'));
    fmtest::CmfBuilder padded = b;
    padded.raw(48, meta);
    kit::Bytes song = padded.build();
    if (song.size() == size) return song;
  }
  return {};
}

inline kit::LoaderAssets pattern_assets(kit::Bytes song) {
  return {pattern_picture(), pattern_palette(), pattern_credits(), std::move(song)};
}

}  // namespace kittest
