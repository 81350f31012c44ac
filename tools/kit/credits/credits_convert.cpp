/*
 * Turns marked-up UTF-8 text into character and attribute pairs for the whole screen.
 * decode_lines() makes numbered lines, and Converter::run() takes them in order: directives set
 * the default colour, and row() turns each other line into cells. Braces in a row go through
 * apply_colours(), which changes the colour at once and leaves other words in pending_ for row()
 * to carry out. When the lines are done, run() pads the rows to full size. The first problem ends
 * the conversion with an error naming its line.
 */
#include "credits_convert.h"

#include "cp437.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

namespace mkcredits {

namespace {

// The position is the colour number: yellow is at index 14, the same as fg=14.
constexpr const char* colour_names[16] = {
    "black",    "blue",      "green",      "cyan",      "red",      "magenta",      "brown",  "lightgray",
    "darkgray", "lightblue", "lightgreen", "lightcyan", "lightred", "lightmagenta", "yellow", "white",
};

struct Cell {
  std::uint8_t ch;
  std::uint8_t attr;
};

// One source line, decoded, with the position of each character for errors.
struct Line {
  // Without its line ending; index i is column i + 1 in errors.
  std::u32string text;
  int number;
};

// Splits into lines and decodes UTF-8; reports bad bytes with line and column
// (the column counts characters from 1).
std::vector<Line> decode_lines(std::string_view text, const std::string& name) {
  std::vector<Line> lines;
  std::size_t i = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // a byte order mark is no content
  Line cur{{}, 1};
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    int col = static_cast<int>(cur.text.size()) + 1;
    if (b == '\n') {
      // The CR of a DOS line ending goes too, so both kinds of file decode alike.
      if (!cur.text.empty() && cur.text.back() == U'\r') cur.text.pop_back();
      lines.push_back(std::move(cur));
      cur = Line{{}, static_cast<int>(lines.size()) + 1};
      ++i;
      continue;
    }
    tools::Utf8Char u = tools::decode_utf8(text, i);
    std::string where = tools::at(name, cur.number, col) + ": not UTF-8 text (";
    // tools::fail throws, so only a sound character gets past the switch.
    switch (u.fault) {
      case tools::Utf8Char::Fault::none: break;
      case tools::Utf8Char::Fault::bad_lead: tools::fail(where + "byte " + tools::hex(b) + ")");
      case tools::Utf8Char::Fault::cut_short: tools::fail(where + "cut short)");
      case tools::Utf8Char::Fault::bad_continuation:
        tools::fail(where + "byte " + tools::hex(u.continuation) + ")");
      case tools::Utf8Char::Fault::bad_sequence: tools::fail(where + "bad sequence)");
    }
    cur.text.push_back(u.code);
    i += u.length;
  }
  // Text after the last newline still makes a line, but a final newline adds no empty one: a file
  // of two lines gives two either way.
  if (!cur.text.empty()) {
    if (cur.text.back() == U'\r') cur.text.pop_back();
    lines.push_back(std::move(cur));
  }
  return lines;
}

// Keywords and numbers are ASCII; anything else becomes a ?, which is part of none of them.
std::string narrow(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A number as written in markup: decimal (14), or hexadecimal as 1Eh or 0x1E.
std::optional<unsigned> parse_number(const std::string& s) {
  // Eight characters hold at most 99999999, or seven hex digits and an h, so the sum below fits 32
  // bits.
  if (s.empty() || s.size() > 8) return std::nullopt;
  int base = 10;
  std::string digits = s;
  // 0x1E and 1Eh both give 30. A bare 1E has no mark of base 16 and is refused at the E.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
    base = 16;
    digits.pop_back();
  }
  unsigned v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// Names come first, then numbers, and a number is not held to 15 here: 200 comes back as 200 for
// the caller to refuse. Plain gray is colour 8, not 7.
std::optional<unsigned> parse_colour(const std::string& s) {
  std::string l = tools::lower(s);
  if (l == "lightgrey") l = "lightgray";
  if (l == "darkgrey" || l == "gray" || l == "grey") l = "darkgray";
  for (unsigned i = 0; i < 16; ++i)
    if (l == colour_names[i]) return i;
  return parse_number(s);
}

// One object converts one text, because default_ carries over from line to line and run() does not
// reset it.
class Converter {
 public:
  explicit Converter(const std::string& name) : name_(name) {}

  tools::Bytes run(std::string_view text) {
    std::vector<std::vector<Cell>> rows;
    bool seen_row = false;
    for (const Line& line : decode_lines(text, name_)) {
      // Set before the line is looked at, since fail_at() names this number.
      line_ = line.number;
      const std::u32string& t = line.text;
      if (t.size() >= 2 && t[0] == U'@' && t[1] == U'#') continue;  // comment
      if (!t.empty() && t[0] == U'@' && !(t.size() >= 2 && t[1] == U'@')) {
        if (seen_row) fail_at(1, "directives must come before the first row");
        directive(t);
        continue;
      }
      // A blank line counts as a row, so a directive below one is refused.
      seen_row = true;
      // A line that begins with @@ starts at index 1 and shows one @. Passing the start instead of
      // cutting the text keeps the reported columns right.
      std::vector<Cell> cells = row(t, t.size() >= 2 && t[0] == U'@' ? 1 : 0);
      // Checked after the conversion, so what counts as blank is the finished row: a line holding
      // only {fg=7} has no cells.
      if (rows.size() == source_rows) {
        if (cells.empty()) continue;  // blank lines after the last row are harmless
        fail_at(
            0, "more than " + std::to_string(source_rows) + " rows (rows 23 and 24 of the screen are kept blank)");
      }
      rows.push_back(std::move(cells));
    }
    tools::Bytes screen(kit::credits_bytes);
    for (int r = 0; r < kit::credits::rows; ++r) {
      for (int c = 0; c < kit::credits::columns; ++c) {
        // Cells the source does not give take the @default colour down to row 22; rows 23 and 24
        // get 0Fh whatever the default is.
        Cell cell{' ', r < source_rows ? default_ : blank_attribute};
        if (r < static_cast<int>(rows.size()) && c < static_cast<int>(rows[r].size())) cell = rows[r][c];
        // Row 1, column 2 is cell 82: its character is at byte 164, its attribute at 165.
        screen[2 * (r * kit::credits::columns + c)] = cell.ch;
        screen[2 * (r * kit::credits::columns + c) + 1] = cell.attr;
      }
    }
    return screen;
  }

 private:
  [[noreturn]] void fail_at(int col, const std::string& problem) {
    tools::fail(tools::at(name_, line_, col) + ": " + problem);
  }

  // "@default fg=7,bg=1": the attribute of cells a row does not give, and the
  // colour every row starts with.
  void directive(const std::u32string& t) {
    std::size_t sp = t.find_first_of(U" \t");
    std::string word = narrow(t.substr(1, sp == std::u32string::npos ? std::u32string::npos : sp - 1));
    if (word != "default") fail_at(1, "unknown directive @" + word + " (known: @default, @# comment)");
    if (sp == std::u32string::npos) fail_at(1, "@default needs colours, e.g. @default fg=7,bg=0");
    // Starts from the default so far, so @default fg=14 over 0Fh changes only the low half and
    // gives 0Eh.
    std::uint8_t attr = default_;
    // sp + 2 is the column where the settings begin: in "@default fg=7" the space has index 8 and
    // the f is in column 10.
    apply_colours(narrow(t.substr(sp + 1)), static_cast<int>(sp) + 2, attr, true);
    default_ = attr;
    current_ = attr;
  }

  // Applies "fg=..,bg=..,attr=.." items to `attr`. With `only_colours`, the
  // row-layout words (reset, fill, center, cp) are refused.
  void apply_colours(const std::string& settings, int col, std::uint8_t& attr, bool only_colours) {
    std::size_t pos = 0;
    bool any = false;
    // Ends because pos becomes size + 1 after the last item. Commas and spaces both separate, so
    // "fg=7, bg=1" has an empty item in the middle, which is skipped.
    while (pos <= settings.size()) {
      std::size_t end = settings.find_first_of(", ", pos);
      if (end == std::string::npos) end = settings.size();
      std::string item = settings.substr(pos, end - pos);
      pos = end + 1;
      if (item.empty()) continue;
      any = true;
      std::size_t eq = item.find('=');
      std::string key = tools::lower(item.substr(0, eq));
      std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
      if (key == "fg" || key == "bg") {
        auto v = parse_colour(value);
        if (!v) fail_at(col, "bad colour '" + value + "' (0-15 or a name such as yellow, lightblue)");
        if (key == "fg") {
          if (*v > 15) fail_at(col, "foreground " + std::to_string(*v) + " is not a colour 0-15");
          // Replaces the low half only, and items apply from left to right: over 0Fh, fg=14,bg=1
          // gives 0Eh and then 1Eh. An attr= after them replaces both halves.
          attr = static_cast<std::uint8_t>((attr & 0xF0) | *v);
        } else {
          if (*v > 15) fail_at(col, "background " + std::to_string(*v) + " is not a colour 0-7");
          if (*v > 7)
            fail_at(col,
                    "background " + std::to_string(*v) + " would set the blink bit (bit 7); backgrounds are 0-7");
          attr = static_cast<std::uint8_t>((attr & 0x0F) | (*v << 4));
        }
      } else if (key == "attr") {
        auto v = parse_number(value);
        if (!v || *v > 0xFF) fail_at(col, "bad attribute '" + value + "' (a byte, e.g. 1Eh)");
        if (*v & 0x80) fail_at(col, "attribute " + tools::hex(*v) + " sets the blink bit (bit 7)");
        attr = static_cast<std::uint8_t>(*v);
      } else if (!only_colours) {
        // Only noted here, because these words act on the cells, which row() holds. The column is
        // that of the opening brace.
        pending_.push_back({key, value, col});
      } else {
        fail_at(col, "unknown colour setting '" + item + "'");
      }
    }
    // Reached for {} and for separators with nothing between them.
    if (!any) fail_at(col, "empty colour setting");
  }

  struct Word {
    std::string key, value;
    int col;
  };

  std::vector<Cell> row(const std::u32string& t, std::size_t start) {
    std::vector<Cell> cells;
    current_ = default_;  // every row starts from the default colour
    bool centre = false;
    bool filled = false;
    // Text and {cp} cells go through here. The limit of 80 also keeps the subtraction for centring
    // from going below zero.
    auto put = [&](std::uint8_t ch, int col) {
      if (filled) fail_at(col, "text after {fill}");
      if (cells.size() == kit::credits::columns) fail_at(col, "row is wider than 80 columns");
      cells.push_back({ch, current_});
    };
    for (std::size_t i = start; i < t.size(); ++i) {
      int col = static_cast<int>(i) + 1;
      char32_t c = t[i];
      if (c == U'{' && i + 1 < t.size() && t[i + 1] == U'{') {
        put('{', col);
        ++i;
        continue;
      }
      if (c == U'{') {
        std::size_t close = t.find(U'}', i);
        if (close == std::u32string::npos) fail_at(col, "'{' without '}' (write {{ for a brace)");
        std::u32string inner = t.substr(i + 1, close - i - 1);
        // fill=X may name any character, so it is split off before narrowing.
        pending_.clear();
        std::u32string fill_char;
        std::size_t fp = inner.find(U"fill=");
        if (fp != std::u32string::npos && fp + 5 < inner.size()) {
          fill_char = inner.substr(fp + 5, 1);
          // Takes out "=X" and leaves the word fill, so an X that is a comma or space cannot split
          // the item. {fill=AB} leaves fillB, which is refused as unknown.
          inner.erase(fp + 4, 2);
        }
        std::string settings = narrow(inner);
        std::uint8_t attr = current_;
        // Colours take effect before the other words of the same brace, wherever they stand:
        // {cp=1,fg=14} draws byte 1 in yellow.
        apply_colours(settings, col, attr, false);
        current_ = attr;
        for (const Word& w : pending_) {
          if (w.key == "reset" && w.value.empty()) {
            current_ = default_;
          } else if (w.key == "center" || w.key == "centre") {
            centre = true;
          } else if (w.key == "cp") {
            auto v = parse_number(w.value);
            if (!v || *v > 0xFF) fail_at(col, "bad code page 437 byte '" + w.value + "'");
            // Does not pass through glyph(), so bytes without a printable source character, 00h
            // among them, can be placed.
            put(static_cast<std::uint8_t>(*v), col);
          } else if (w.key == "fill") {
            std::uint8_t ch = ' ';
            if (!fill_char.empty()) ch = glyph(fill_char[0], col);
            while (cells.size() < kit::credits::columns) cells.push_back({ch, current_});
            filled = true;
          } else {
            fail_at(col, "unknown markup '" + w.key + "' (known: fg, bg, attr, reset, fill, center, cp)");
          }
        }
        i = close;
        continue;
      }
      put(glyph(c, col), col);
    }
    // Waits for the whole row, since {center} may stand anywhere in it. 11 cells get (80 - 11) / 2
    // = 34 blanks on the left, and run() fills the 35 on the right.
    if (centre) {
      if (filled) fail_at(0, "{center} and {fill} cannot share a row");
      std::size_t pad = (kit::credits::columns - cells.size()) / 2;
      cells.insert(cells.begin(), pad, Cell{' ', default_});
    }
    return cells;
  }

  std::uint8_t glyph(char32_t c, int col) {
    if (c == U'\t') fail_at(col, "tab character; use spaces");
    if (c < 0x20 || c == 0x7F) fail_at(col, "control character " + tools::codepoint_name(c));
    int b = cp437_from_unicode(c);
    if (b < 0) fail_at(col, "character " + tools::codepoint_name(c) + " has no code page 437 glyph");
    return static_cast<std::uint8_t>(b);
  }

  const std::string& name_;
  int line_ = 0;
  std::uint8_t default_ = blank_attribute;
  std::uint8_t current_ = blank_attribute;
  // Holds the words of one brace at a time; row() must clear it before the next, or the old words
  // would act again.
  std::vector<Word> pending_;
};

}  // namespace

tools::Bytes build_credits(std::string_view text, const std::string& name) { return Converter(name).run(text); }

}  // namespace mkcredits
