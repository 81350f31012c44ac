/*
 * Tells mkcredits markup from plain text and draws plain text on the credits screen. Both ways in
 * cut the text with split_lines, so line numbers in their messages agree. read_plain_text settles
 * the encoding for the whole file first, then decodes line by line to Unicode, so that tabs,
 * width, control characters and glyphs are checked by the same code for UTF-8 and code page 437.
 * RowChoice decides which rows are drawn, and its finish runs after the last line.
 */
#include "credits_text.h"

#include "common/tool_io.h"
#include "cp437.h"
#include "credits_screen.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace kit::credits {

namespace {

constexpr int tab_width = 8;

// The views point into the caller's text, which must outlive them. A final line end adds no empty
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark is no content
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A key that needs a value is not markup without one: "fg=14" is an item, "fg=" and "fg" are not.
// The words without a value are refused when they have one, as in "reset=1".
bool is_markup_item(std::string_view item) {
  std::size_t eq = item.find('=');
  std::string key = tools::lower(item.substr(0, eq));
  bool has_value = eq != std::string_view::npos && eq + 1 < item.size();
  if (key == "fg" || key == "bg" || key == "attr" || key == "cp") return has_value;
  if (key == "fill") return true;  // {fill} or {fill=X}
  return eq == std::string_view::npos && (key == "reset" || key == "center" || key == "centre");
}

// Items are parted by commas or spaces, and one that is not markup makes the whole group plain
// text. Empty items are skipped, so "{}" and "{ , }" have no item and stay text too.
bool is_markup_group(std::string_view inner) {
  bool any = false;
  std::size_t pos = 0;
  while (pos <= inner.size()) {
    std::size_t end = inner.find_first_of(", ", pos);
    if (end == std::string_view::npos) end = inner.size();
    std::string_view item = inner.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    // "fill=" may name a comma or a space as its character: the rest of the group is that.
    if (tools::lower(item.substr(0, 5)) == "fill=") return true;
    if (!is_markup_item(item)) return false;
    any = true;
  }
  return any;
}

bool line_has_markup(std::string_view line) {
  for (std::string_view start : {"@#", "@@"})
    if (line.substr(0, 2) == start) return true;
  // The name must end there: "@defaults" is plain text.
  if (line.substr(0, 8) == "@default" && (line.size() == 8 || line[8] == ' ' || line[8] == '\t')) return true;
  // The search goes on from the next brace, not from past the closing one, so in "{a {fg=1}" the
  // first group fails on "a" and the second is still found.
  for (std::size_t i = line.find('{'); i != std::string_view::npos; i = line.find('{', i + 1)) {
    if (i + 1 < line.size() && line[i + 1] == '{') return true;
    std::size_t close = line.find('}', i);
    if (close == std::string_view::npos) break;
    if (is_markup_group(line.substr(i + 1, close - i - 1))) return true;
  }
  return false;
}

// One line of UTF-8 decoded; a Failure naming line and column on bad bytes.
std::u32string decode_utf8(std::string_view line, const std::string& name, int number) {
  std::u32string out;
  std::size_t i = 0;
  while (i < line.size()) {
    // Columns count decoded characters, not bytes: after a two-byte "é" the next one is column 2.
    int col = int(out.size()) + 1;
    auto bad = [&](const std::string& what) {
      tools::fail(tools::at(name, number, col) + ": not UTF-8 text (" + what +
                  "); --credits-encoding cp437 reads it as code page 437");
    };
    tools::Utf8Char u = tools::decode_utf8(line, i);
    // A lead byte without its continuation is named itself: Latin-1 "é" is E9h.
    if (u.fault == tools::Utf8Char::Fault::bad_sequence) bad("bad sequence");
    if (u.fault != tools::Utf8Char::Fault::none) bad("byte " + tools::hex(static_cast<unsigned char>(line[i])));
    out.push_back(u.code);
    i += u.length;
  }
  return out;
}

// One line of code page 437: bytes 20h-FFh are the font's glyphs (7Fh is its
// house, FFh a blank); below 20h they stay control codes, refused as in UTF-8.
std::u32string decode_cp437(std::string_view line) {
  std::u32string out;
  for (unsigned char b : line) out.push_back(b < 0x20 ? char32_t(b) : mkcredits::unicode_from_cp437(b));
  return out;
}

// Where `text` stops being UTF-8, as "byte B3h on line 2"; empty when it is UTF-8.
std::string first_non_utf8(const std::vector<std::string_view>& lines) {
  for (std::size_t n = 0; n < lines.size(); ++n)
    for (std::size_t i = 0; i < lines[n].size();) {
      tools::Utf8Char u = tools::decode_utf8(lines[n], i);
      if (u.fault != tools::Utf8Char::Fault::none)
        return "byte " + tools::hex(static_cast<unsigned char>(lines[n][i])) + " on line " +
               std::to_string(n + 1) + " is not UTF-8";
      i += u.length;
    }
  return {};
}

// Encodes one character for a message: U+20AC becomes E2h 82h ACh, a lead byte with the top 4 bits
// and two continuation bytes of 6 bits each.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

bool is_blank_line(const std::u32string& line) { return line.find_first_not_of(U" \t") == std::u32string::npos; }

}  // namespace

std::string first_markup(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (line_has_markup(lines[i])) return "line " + std::to_string(i + 1);
  return {};
}

PlainText read_plain_text(std::string_view text, const std::string& name, const CreditsOptions& options,
                          Warnings& warnings) {
  const std::uint8_t attribute = options.text_colour;
  PlainText out{blank_screen(attribute), options.encoding, ""};
  std::vector<std::string_view> lines = split_lines(text);
  if (out.encoding == CreditsEncoding::automatic) {
    // The reason doubles as the answer: an empty one means that no line failed to decode. One bad
    // byte turns the whole file to code page 437, not just its line.
    out.why = first_non_utf8(lines);
    out.encoding = out.why.empty() ? CreditsEncoding::utf8 : CreditsEncoding::cp437;
    if (out.why.empty()) out.why = "all of it is UTF-8";
  } else {
    out.why = "as --credits-encoding says";
  }
  RowChoice choice(options.first_row);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int number = int(i) + 1;
    std::u32string line =
        out.encoding == CreditsEncoding::cp437 ? decode_cp437(lines[i]) : decode_utf8(lines[i], name, number);
    // Blank lines do not raise the height, so empty lines at the end of a 25-row file leave it
    // fitting the screen.
    if (!is_blank_line(line)) choice.saw(int(i));
    const int row = choice.stored_row(int(i));
    // Every line is checked, shown or not: what is wrong with the file does
    // not depend on --credits-rows.
    int col = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
      char32_t c = line[k];
      // The column in the file, for messages; it parts from col after a tab, which is one
      // character but moves col by up to 8.
      int source_col = int(k) + 1;
      if (c == U'\t') {
        // From column 3 to 8, and from 8 to 16: a tab on a stop moves on a full 8. Cells passed
        // over keep the blank of blank_screen.
        col = col / tab_width * tab_width + tab_width;
        continue;
      }
      if (col >= columns) {
        // A tab may also carry col past the edge; that is no error until something other than a
        // space or tab follows.
        if (c == U' ') continue;
        tools::fail(tools::at(name, number, source_col) + ": line is wider than 80 columns (the screen's width)");
      }
      // Tested before the glyph lookup, so that these are reported as control characters and not
      // as characters without a glyph.
      if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        tools::fail(tools::at(name, number, source_col) + ": control character " + tools::codepoint_name(c));
      int glyph = mkcredits::cp437_from_unicode(c);
      if (glyph < 0)
        tools::fail(tools::at(name, number, source_col) + ": character " + tools::codepoint_name(c) + " (" +
                    utf8(c) + ") has no code page 437 glyph");
      if (row >= 0) put_cell(out.screen, row, col, std::uint8_t(glyph), attribute);
      ++col;
    }
  }
  choice.finish(out.screen, attribute, name, warnings);
  return out;
}

}  // namespace kit::credits
