// SAUCE, the 128-byte record art editors append to .ANS and .BIN files:
// "SAUCE00", title, author, group, date, then the data type, the size and the
// flags of the art. A comment block ("COMNT", 64-byte lines) may come just
// before it, and a 1Ah end-of-file byte before both.
#pragma once

#include "assets.h"

#include <cstdint>
#include <optional>

namespace kit::credits {

struct Sauce {
  std::uint8_t data_type = 0;  // 1: character art (ASCII, ANSI), 5: binary text
  std::uint8_t file_type = 0;  // for binary text: the width in columns / 2
  std::uint16_t tinfo1 = 0;    // for character art: the width in columns (0: not given)
  std::uint16_t tinfo2 = 0;    // for character art: the number of lines
  std::uint8_t flags = 0;      // bit 0: iCE colours (bit 7 of an attribute is a bright background)

  bool ice_colours() const { return (flags & 1) != 0; }
  // The art's width in columns as the record states it, 0 when it does not.
  int width() const;
};

struct SauceSplit {
  Bytes content;  // the file without the record and its comment block (a 1Ah before them is kept)
  std::optional<Sauce> sauce;
};

SauceSplit split_sauce(const Bytes& file);

}  // namespace kit::credits
