// The stored credits screen as the credits readers build it, and the checks of
// how the loader's scroll will show it.
#pragma once

#include "assets.h"

#include <cstdint>
#include <string>

namespace kit::credits {

constexpr int columns = 80;
constexpr int rows = 25;
// The scroll copies the stored screen one row lower each frame and stops with
// stored row 0 on screen row 1: stored rows 0-23 show (row 23 on the last
// screen row), stored row 24 lands past the end of the text page.
constexpr int shown_rows = 24;

// 80x25 cells of space on `attribute`.
Bytes blank_screen(std::uint8_t attribute);

void put_cell(Bytes& screen, int row, int col, std::uint8_t ch, std::uint8_t attribute);

// A cell that shows nothing: a blank glyph (00h, 20h, FFh) on a black
// background, or on `fill_attribute`, the colour the reader fills unused cells
// with (a plain text file may fill the screen with a blue background).
bool is_blank(std::uint8_t ch, std::uint8_t attribute, std::uint8_t fill_attribute);

struct ShowNotes {
  std::uint8_t fill_attribute = 0x07;
  bool made_for_ice_colours = false;  // SAUCE flag or ESC[?33h: bit 7 meant a bright background
};

// Warnings about what the show will not do as the author may expect: content
// on row 24, which never shows; cells with the blink bit set.
void warn_about_show(const Bytes& screen, const std::string& name, const ShowNotes& notes, Warnings& warnings);

// Which of a source's rows fill the stored screen, for text and ANSI art that
// may run longer than 25 rows (--credits-rows). Source rows count from 0 here,
// the person's FIRST from 1, as an editor numbers lines. A source that fits
// (25 rows or fewer, from its first) is taken whole; otherwise the 24 rows
// from FIRST fill the rows the scroll shows and stored row 24 stays blank, so
// that what is left out is said once, here, and not again as row 24.
class RowChoice {
 public:
  explicit RowChoice(int first_row = 1) : first_(first_row - 1) {}
  // The stored row that source row `row` goes to, or -1 when it is left out.
  int stored_row(int row) const {
    int r = row - first_;
    return r >= 0 && r < rows ? r : -1;
  }
  // Source row `row` has something to show.
  void saw(int row) {
    if (row + 1 > height_) height_ = row + 1;
  }
  // Once the source is read: blanks stored row 24 when rows are left out and
  // says how many; throws tools::Failure when FIRST is past the last row with
  // content.
  void finish(Bytes& screen, std::uint8_t fill_attribute, const std::string& name, Warnings& warnings) const;

 private:
  int first_;
  int height_ = 0;  // rows up to the last with content
};

// "row 3, column 12" (both counted from 0, as the screen's rows are).
std::string cell_name(int row, int col);

}  // namespace kit::credits
