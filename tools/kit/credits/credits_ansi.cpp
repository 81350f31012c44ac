/*
 * Draws a stream of code page 437 bytes the way a DOS screen would show it. A Painter lives for
 * one file: run() walks the bytes, sends characters to put() and escapes to escape(), which parses
 * control sequences and hands them to control(). They share one cursor, one set of colours and a
 * pending wrap, and the cursor counts rows of the art, not of the screen. A RowChoice maps art
 * rows to stored rows and is finished after the last byte. Sequences that cannot be drawn are
 * counted for a single warning.
 */
#include "credits_ansi.h"

#include "credits_screen.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace kit::credits {

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t end_of_file = 0x1A;
constexpr std::uint8_t default_attribute = 0x07;  // ANSI.SYS's colour after ESC[0m
// How far below the screen the cursor may wander; content there is only counted.
constexpr int deepest_row = 1'000'000;
// Keeps a long run of digits from overflowing int: 9999 * 10 + 9 still fits, and so does row
// 1,000,000 plus 9999.
constexpr int largest_parameter = 9999;
constexpr std::size_t most_parameters = 16;

// ANSI numbers colours red-green-yellow-blue..., the text mode's attribute
// blue-green-cyan-red...
constexpr std::array<std::uint8_t, 8> text_mode_colour = {0, 4, 2, 6, 1, 5, 3, 7};

struct Sequence {
  char prefix = 0;              // '?', '=', '<' or '>' before the parameters, 0 without
  std::vector<int> parameters;  // -1 where a parameter was left out
  char final = 0;

  // A parameter left out and one past the end both give `missing`, but a written 0 stays 0;
  // callers that take 0 as 1 must see to that themselves.
  int at(std::size_t i, int missing) const {
    return i < parameters.size() && parameters[i] >= 0 ? parameters[i] : missing;
  }
};

class Painter {
 public:
  Painter(const std::string& name, int first_row)
      : name_(name), art_{blank_screen(default_attribute), false}, choice_(first_row) {}

  AnsiArt run(const Bytes& in, Warnings& warnings) {
    std::size_t end = std::find(in.begin(), in.end(), end_of_file) - in.begin();
    for (std::size_t i = 0; i < end;) {
      std::uint8_t b = in[i];
      if (b == esc) {
        // escape() returns at least i + 1, so the loop moves on even when a lone ESC ends the
        // file.
        i = escape(in, i, end);
        continue;
      }
      ++i;
      switch (b) {
        case '\r': col_ = 0, wrap_pending_ = false; break;
        case '\n': move_to(row_ + 1, 0); break;
        // From column 3 to column 8; from column 75 the next stop would be 80, so the cursor stops
        // at 79.
        case '\t': move_to(row_, std::min(col_ / 8 * 8 + 8, columns - 1)); break;
        case 0x08: move_to(row_, col_ - 1); break;
        case 0x07: break;  // the bell rings, nothing shows
        default: put(b);
      }
    }
    choice_.finish(art_.screen, default_attribute, name_, warnings);
    if (ignored_ > 0)
      warnings.push_back(name_ + ": ignored " + std::to_string(ignored_) + " escape sequence" +
                         (ignored_ == 1 ? "" : "s") + " the text screen cannot show (first: " + first_ignored_ +
                         ")");
    return art_;
  }

 private:
  std::uint8_t attribute() const {
    int fg = fg_ | (bold_ ? 8 : 0);
    int bg = bg_ & 7;
    bool blink = blink_ || (bg_ & 8);
    // Only the three colour bits change places. Brightness stays with the character, since bit 3
    // of a background would land on the blink bit. ESC[1;34;7m has fg 9 and bg 0, which become fg
    // 8 and bg 1: attribute 18h.
    if (reverse_) {
      int swapped = (fg & 8) | bg;
      bg = fg & 7;
      fg = swapped;
    }
    return std::uint8_t((blink ? 0x80 : 0) | (bg << 4) | fg);
  }

  void put(std::uint8_t ch) {
    // A wrap left over from column 79 is taken now, so that the lines below use the new row and
    // column.
    if (wrap_pending_) move_to(row_ + 1, 0);
    std::uint8_t a = attribute();
    if (int stored = choice_.stored_row(row_); stored >= 0) put_cell(art_.screen, stored, col_, ch, a);
    // Reported even when the row is not stored, so the choice learns of art beyond the screen.
    if (!is_blank(ch, a, default_attribute)) choice_.saw(row_);
    if (col_ == columns - 1) wrap_pending_ = true;
    else ++col_;
  }

  void move_to(int row, int col) {
    // A move past an edge stops there, so put() gets a column from 0 to 79 whatever the parameters
    // were.
    row_ = std::clamp(row, 0, deepest_row);
    col_ = std::clamp(col, 0, columns - 1);
    wrap_pending_ = false;
  }

  // Erasing works on the rows of the art, which the choice maps to the stored ones.
  void erase(int row, int from_col, int to_col) {
    // Erased cells take the current colours, so erasing with a coloured background can paint
    // something that counts as art.
    if (!is_blank(' ', attribute(), default_attribute)) choice_.saw(row);
    int stored = choice_.stored_row(row);
    if (stored < 0) return;
    for (int c = from_col; c <= to_col; ++c) put_cell(art_.screen, stored, c, ' ', attribute());
  }

  // Reads the escape sequence at `start`; returns the index after it.
  std::size_t escape(const Bytes& in, std::size_t start, std::size_t end) {
    std::size_t i = start + 1;
    if (i < end && in[i] == '[') {
      ++i;
      std::size_t params_begin = i;
      while (i < end && in[i] >= 0x30 && in[i] <= 0x3F) ++i;
      std::size_t params_end = i;
      while (i < end && in[i] >= 0x20 && in[i] <= 0x2F) ++i;  // intermediate bytes
      if (i >= end || in[i] < 0x40 || in[i] > 0x7E) {
        note_ignored(in, start, i);  // broken off: the byte after it is drawn as it is
        return i;
      }
      bool has_intermediates = i > params_end;
      std::optional<Sequence> seq = parse(in, params_begin, params_end, char(in[i]));
      ++i;
      // control() acts while it checks, so a sequence with intermediate bytes has to be turned
      // away before the call.
      if (!seq || has_intermediates || !control(*seq)) note_ignored(in, start, i);
      return i;
    }
    // Other escapes (ESC c, ESC ( B, ...): intermediates, then one final byte.
    while (i < end && in[i] >= 0x20 && in[i] <= 0x2F) ++i;
    // Any other byte is not part of the escape: of ESC ESC only the first is skipped, and the
    // second starts its own sequence.
    if (i < end && in[i] >= 0x30 && in[i] <= 0x7E) ++i;
    note_ignored(in, start, i);
    return i;
  }

  // Splits the parameters at ; or : so that ESC[;5H gives {-1, 5} and ESC[m an empty list. Those
  // after the sixteenth are dropped.
  static std::optional<Sequence> parse(const Bytes& in, std::size_t begin, std::size_t end, char final) {
    Sequence s;
    s.final = final;
    if (begin < end && (in[begin] == '?' || in[begin] == '=' || in[begin] == '<' || in[begin] == '>'))
      s.prefix = char(in[begin++]);
    if (begin == end) return s;
    int value = -1;
    // Runs one step past the last byte so that the last parameter is pushed too; i == end must be
    // tested before in[i] is read.
    for (std::size_t i = begin; i <= end; ++i) {
      if (i == end || in[i] == ';' || in[i] == ':') {
        if (s.parameters.size() < most_parameters) s.parameters.push_back(value);
        value = -1;
      } else if (in[i] >= '0' && in[i] <= '9') {
        value = std::min(std::max(value, 0) * 10 + (in[i] - '0'), largest_parameter);
      } else {
        return std::nullopt;  // a prefix character in the middle
      }
    }
    return s;
  }

  // Carries out a control sequence; false when it is not one we draw.
  bool control(const Sequence& s) {
    if (s.prefix != 0) {
      // Private modes: ?33h asks for iCE colours; the rest (wrap, cursor) change nothing drawn.
      if ((s.final == 'h' || s.final == 'l') && s.prefix == '?') {
        if (s.at(0, 0) == 33) art_.asks_for_ice_colours = s.final == 'h';
        return true;
      }
      return false;
    }
    // Left out and 0 both mean one step: ESC[A and ESC[0A each go up a row. J, K and m read their
    // parameters themselves, because 0 has its own meaning there.
    int n = std::max(s.at(0, 1), 1);
    switch (s.final) {
      case 'A': move_to(row_ - n, col_); return true;
      case 'B': move_to(row_ + n, col_); return true;
      case 'C': move_to(row_, col_ + n); return true;
      case 'D': move_to(row_, col_ - n); return true;
      case 'E': move_to(row_ + n, 0); return true;
      case 'F': move_to(row_ - n, 0); return true;
      case 'G': move_to(row_, n - 1); return true;
      case 'd': move_to(n - 1, col_); return true;
      case 'H':
      case 'f': move_to(std::max(s.at(0, 1), 1) - 1, std::max(s.at(1, 1), 1) - 1); return true;
      case 's': saved_row_ = row_, saved_col_ = col_; return true;
      // Restores the position but not the colours; without an earlier ESC[s it goes to the top
      // left corner.
      case 'u': move_to(saved_row_, saved_col_); return true;
      case 'J': return erase_display(s.at(0, 0));
      case 'K': return erase_line(s.at(0, 0));
      case 'm': return select_graphic_rendition(s);
      default: return false;
    }
  }

  bool erase_display(int how) {
    // The cursor can be a million rows down; the cap keeps the loops below short.
    int row = std::min(row_, rows);
    switch (how) {
      case 0:
        erase(row_, col_, columns - 1);
        for (int r = row + 1; r < rows; ++r) erase(r, 0, columns - 1);
        return true;
      case 1:
        for (int r = 0; r < row; ++r) erase(r, 0, columns - 1);
        erase(row_, 0, col_);
        return true;
      case 2:
        for (int r = 0; r < rows; ++r) erase(r, 0, columns - 1);
        move_to(0, 0);  // as ANSI.SYS does
        return true;
      default: return false;
    }
  }

  bool erase_line(int how) {
    switch (how) {
      case 0: erase(row_, col_, columns - 1); return true;
      case 1: erase(row_, 0, col_); return true;
      case 2: erase(row_, 0, columns - 1); return true;
      default: return false;
    }
  }

  bool select_graphic_rendition(const Sequence& s) {
    bool all_shown = true;
    // ESC[m has no parameters but must still reset, so the loop runs once and reads a 0.
    std::size_t count = std::max<std::size_t>(s.parameters.size(), 1);
    for (std::size_t i = 0; i < count; ++i) {
      int p = s.at(i, 0);
      if (p == 0) fg_ = 7, bg_ = 0, bold_ = blink_ = reverse_ = false;
      else if (p == 1) bold_ = true;
      else if (p == 2 || p == 22) bold_ = false;
      else if (p == 5 || p == 6) blink_ = true;
      else if (p == 25) blink_ = false;
      else if (p == 7) reverse_ = true;
      else if (p == 27) reverse_ = false;
      else if (p >= 30 && p <= 37) fg_ = text_mode_colour[p - 30];
      else if (p == 39) fg_ = 7;
      else if (p >= 40 && p <= 47) bg_ = text_mode_colour[p - 40];
      else if (p == 49) bg_ = 0;
      else if (p >= 90 && p <= 97) fg_ = text_mode_colour[p - 90] | 8;
      else if (p >= 100 && p <= 107) bg_ = text_mode_colour[p - 100] | 8;
      else if (p == 38 || p == 48) {
        // 38;5;N picks from 256 colours (0-15 are the text mode's), 38;2;R;G;B is 24-bit.
        int kind = s.at(i + 1, 0);
        int index = s.at(i + 2, -1);
        if (kind == 5 && index >= 0 && index < 16) {
          // For 38;5;12, 12 & 7 = 4 maps to 1, and the bright bit 8 makes it text mode colour 9.
          int colour = text_mode_colour[index & 7] | (index & 8);
          (p == 38 ? fg_ : bg_) = colour;
        } else {
          all_shown = false;
        }
        // Steps over the arguments even when the colour cannot be shown; otherwise the 5 in
        // 38;5;200 would be read as blink.
        i += kind == 2 ? 4 : 2;
      }
      // Underline, italics, conceal and the like: the colour text mode has no such thing.
    }
    // False only adds to the ignored count; the parameters that can be shown have already taken
    // effect.
    return all_shown;
  }

  // Quotes the first sequence only, with at most 23 bytes after the ESC and dots for unprintable
  // ones. The position counts from 0.
  void note_ignored(const Bytes& in, std::size_t from, std::size_t to) {
    if (ignored_++ > 0) return;
    first_ignored_ = "ESC";
    for (std::size_t i = from + 1; i < to && i < from + 24; ++i)
      first_ignored_ += in[i] >= 0x20 && in[i] < 0x7F ? char(in[i]) : '.';
    first_ignored_ += " at byte " + std::to_string(from);
  }

  const std::string& name_;
  AnsiArt art_;
  int row_ = 0, col_ = 0;
  // Set by put() in column 79; cleared by CR and by move_to(), and so by LF, tabs and cursor
  // sequences.
  bool wrap_pending_ = false;
  int saved_row_ = 0, saved_col_ = 0;
  int fg_ = 7, bg_ = 0;  // text mode colours; bg 8-15 come from ESC[100-107m and set bit 7
  // bold_ is kept apart from fg_ so that ESC[22m takes back ESC[1m, while the bright bit of
  // ESC[91m sits in fg_ and stays.
  bool bold_ = false, blink_ = false, reverse_ = false;
  RowChoice choice_;
  int ignored_ = 0;
  std::string first_ignored_;
};

}  // namespace

AnsiArt read_ansi(const Bytes& content, const std::string& name, Warnings& warnings, int first_row) {
  return Painter(name, first_row).run(content, warnings);
}

}  // namespace kit::credits
