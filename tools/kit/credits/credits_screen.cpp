/*
 * Builds 80x25 screens of character and attribute bytes, fits a longer source into the rows that
 * show, and warns about cells that will not look as drawn. A source is placed cell by cell at the
 * rows RowChoice gives, and finish comes after the last row is read, because the source's height
 * is known only then. warn_about_show works on the completed screen, so it sees row 24 as finish
 * left it.
 */
#include "credits_screen.h"

#include "common/tool_io.h"
#include "reader_table.h"

#include <algorithm>

namespace kit::credits {

Bytes blank_screen(std::uint8_t attribute) {
  Bytes screen(credits_bytes);
  for (std::size_t i = 0; i < screen.size(); i += 2) {
    screen[i] = ' ';
    screen[i + 1] = attribute;
  }
  return screen;
}

void put_cell(Bytes& screen, int row, int col, std::uint8_t ch, std::uint8_t attribute) {
  // Two bytes a cell: row 1, column 2 is at 2 * (80 + 2) = 164. The index is not checked, so the
  // caller keeps row in 0-24 and col in 0-79.
  std::size_t at = 2 * (std::size_t(row) * columns + std::size_t(col));
  screen[at] = ch;
  screen[at + 1] = attribute;
}

bool is_blank(std::uint8_t ch, std::uint8_t attribute, std::uint8_t fill_attribute) {
  bool blank_glyph = ch == 0x00 || ch == 0x20 || ch == 0xFF;
  // With a fill of 07h, a space on 1Fh counts as content, since its blue background shows; with a
  // fill of 1Fh it is blank.
  return blank_glyph && ((attribute & 0x70) == 0 || attribute == fill_attribute);
}

std::string cell_name(int row, int col) {
  return "row " + std::to_string(row) + ", column " + std::to_string(col);
}

void RowChoice::finish(Bytes& screen, std::uint8_t fill_attribute, const std::string& name,
                       Warnings& warnings) const {
  const std::string first = std::to_string(first_ + 1);
  // An empty source passes when FIRST is 1 and gives a blank screen; a later FIRST has no row to
  // start from.
  if (first_ > 0 && first_ >= height_)
    tools::fail(
        name + ": --credits-rows " + first + " starts past its last row with content (" +
        (height_ == 0 ? std::string("it has none") : "row " + std::to_string(height_) + ", counted from 1") + ")");
  if (first_ == 0 && height_ <= rows) return;
  // stored_row also hands out row 24, before the height is known, so a source row may already be
  // there.
  for (int col = 0; col < columns; ++col) put_cell(screen, rows - 1, col, ' ', fill_attribute);
  // For 30 rows and FIRST 3, first_ is 2 and last is 26: rows 3-26 show, and 30 - 24 = 6 are left
  // out, 1-2 and 27-30.
  const int last = std::min(first_ + shown_rows, height_);
  const int left_out = height_ - (last - first_);
  std::vector<std::string> parts;
  auto range = [](int from, int to) {
    return from == to ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(to);
  };
  if (first_ > 0) parts.push_back(range(1, first_));
  if (last < height_) parts.push_back(range(last + 1, height_));
  warnings.push_back(name + ": " + std::to_string(height_) + " rows, and the loader's scroll shows 24: " +
                     (last == first_ + 1 ? "row " + std::to_string(last) + " shows"
                                         : "rows " + range(first_ + 1, last) + " show") +
                     " (counted from 1), " + std::to_string(left_out) + " " + (left_out == 1 ? "is" : "are") +
                     " left out (" + join_list(parts, " and ") +
                     "); --credits-rows FIRST picks the first row shown");
}

void warn_about_show(const Bytes& screen, const std::string& name, const ShowNotes& notes, Warnings& warnings) {
  auto cell = [&](int row, int col) {
    std::size_t at = 2 * (std::size_t(row) * columns + std::size_t(col));
    return std::pair{screen[at], screen[at + 1]};
  };

  for (int col = 0; col < columns; ++col) {
    auto [ch, attribute] = cell(rows - 1, col);
    if (!is_blank(ch, attribute, notes.fill_attribute)) {
      warnings.push_back(name + ": row 24 (the 25th) has content from column " + std::to_string(col) +
                         ", but the loader's scroll never shows that row: rows 0-23 show, row 23 as the last "
                         "screen row");
      // The leftmost cell is enough: one warning stands for the whole row.
      break;
    }
  }

  // Row 24 never shows, so its blink bits do not matter.
  int blinking = 0;
  int first_row = 0, first_col = 0;
  for (int row = 0; row < shown_rows; ++row)
    for (int col = 0; col < columns; ++col)
      if (cell(row, col).second & 0x80) {
        if (blinking++ == 0) first_row = row, first_col = col;
      }
  if (blinking == 0) return;
  std::string where = std::to_string(blinking) + (blinking == 1 ? " cell has" : " cells have") +
                      " attribute bit 7 set (first at " + cell_name(first_row, first_col) + ")";
  if (notes.made_for_ice_colours)
    warnings.push_back(name +
                       ": the art asks for iCE colours (bit 7 = bright background), but the loader's BIOS "
                       "text mode blinks: " +
                       where + " and will blink on the dark form of their background");
  else
    warnings.push_back(name + ": " + where +
                       ": in the BIOS text mode those cells blink, on the dark form of their "
                       "background");
}

}  // namespace kit::credits
