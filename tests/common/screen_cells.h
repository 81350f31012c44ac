// Cells of an 80x25 text screen (character, attribute) for the tests of the
// credits tools, printed as {41h, 0Fh} when a comparison fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

namespace screen_cells {

struct Cell {
  int ch, attr;
  bool operator==(const Cell&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Cell& c) {
  char b[32];
  std::snprintf(b, sizeof b, "{%02Xh, %02Xh}", c.ch, c.attr);
  return o << b;
}

inline Cell cell(const std::vector<std::uint8_t>& screen, int row, int col) {
  std::size_t at = 2 * (80 * std::size_t(row) + std::size_t(col));
  return {screen.at(at), screen.at(at + 1)};
}

}  // namespace screen_cells
