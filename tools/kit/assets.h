// The loader's content as the construction kit builds it: what each reader
// turns a person's file into, and what the loader image takes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

using Bytes = std::vector<std::uint8_t>;

constexpr int picture_width = 640;
constexpr int picture_height = 480;
constexpr std::size_t picture_bytes = std::size_t(picture_width) * picture_height;  // 307,200
constexpr std::size_t palette_bytes = 768;
constexpr std::size_t credits_bytes = 4000;  // 80 x 25 cells: character, attribute

struct LoaderAssets {
  Bytes picture;  // 307,200 palette indices, row-major
  Bytes palette;  // 256 entries of 6-bit R, G, B
  Bytes credits;  // 4,000 bytes, CP437 character then attribute per cell
  Bytes song;     // a CMF file
};

// What a reader noticed that the person should hear about: the output is
// still made. Each one is a line "file: what", printed unless -q.
using Warnings = std::vector<std::string>;

}  // namespace kit
