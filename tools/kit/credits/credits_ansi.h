// ANSI art (.ANS): code page 437 bytes with the escape sequences of DOS's
// ANSI.SYS, drawn onto the 80x25 credits screen.
#pragma once

#include "assets.h"

#include <string>

namespace kit::credits {

struct AnsiArt {
  Bytes screen;                       // 4,000 bytes
  bool asks_for_ice_colours = false;  // ESC[?33h: bit 7 is meant as a bright background
};

// `content` is the file without its SAUCE record; it ends at the first 1Ah.
// `name` is the file name used in warnings. Art taller than the screen is
// cut by a RowChoice from `first_row` (counted from 1). Whatever the bytes,
// they draw something, and what cannot be shown is warned about; it fails
// only when `first_row` is past the art's last row.
//
// Understood: SGR 0 1 2 5 6 7 22 25 27 30-37 39 40-47 49 90-97 100-107 and
// 38/48;5;0-15; cursor moves A B C D E F G H f d s u; erase J and K; CR, LF
// (which also returns to column 0, so files saved with bare LFs draw the same),
// BS, tab stops every 8 columns. A character written in column 79 leaves the
// cursor there until the next character, which wraps to the next row: a full
// 80-column row followed by CR LF starts the next row once, not twice.
AnsiArt read_ansi(const Bytes& content, const std::string& name, Warnings& warnings, int first_row = 1);

}  // namespace kit::credits
