// The table of credits readers: which formats the kit knows, how it tells
// them apart (.BIN and .ANS by name; otherwise an escape sequence is ANSI
// art, 4,000 binary bytes a screen, and text is markup when its lines use
// that syntax), and who reads them. --help and --credits-format list the
// formats from here; a new format is its reader's file and one row below.
#include "credits_reader.h"

#include "common/tool_io.h"
#include "credits_ansi.h"
#include "credits_convert.h"
#include "credits_text.h"
#include "reader_table.h"

#include <algorithm>

namespace kit::credits {
namespace {

constexpr std::uint8_t end_of_file = 0x1A;

// The cells of a .BIN screen: a 1Ah before the record marks the end of the
// file for DOS, unless it is the last attribute of a screen of exactly 4,000
// bytes.
Bytes bin_screen(const Bytes& content) {
  return content.size() == credits_bytes ? content : without_trailing_eof(content);
}

bool has_escape_sequence(const Bytes& content) {
  for (std::size_t i = 0; i + 1 < content.size(); ++i)
    if (content[i] == 0x1B && content[i + 1] == '[') return true;
  return false;
}

// Character-and-attribute cells: attributes such as 07h and 1Fh are control
// bytes that no text file holds.
bool looks_like_screen(const Bytes& content) {
  if (content.size() != credits_bytes) return false;
  return std::any_of(content.begin(), content.end(),
                     [](std::uint8_t b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; });
}

bool is_bin(const Input& in) {
  return !has_escape_sequence(in.split.content) && looks_like_screen(bin_screen(in.split.content));
}
bool is_ansi(const Input& in) { return has_escape_sequence(in.split.content); }
bool is_text(const Input& in) { return first_markup(in.text).empty(); }
bool is_markup(const Input& in) { return !first_markup(in.text).empty(); }

Bytes read_bin(const Input& in, ShowNotes&, Warnings&) {
  Bytes screen = bin_screen(in.split.content);
  if (screen.size() != credits_bytes) {
    std::string shape;
    if (!screen.empty() && screen.size() % 160 == 0)
      shape = " (80 columns x " + std::to_string(screen.size() / 160) + " rows)";
    tools::fail(in.path +
                ": a .BIN credits screen is 4,000 bytes (80x25 cells of character and attribute); this one has " +
                std::to_string(screen.size()) + " bytes" + shape);
  }
  const auto& sauce = in.split.sauce;
  if (sauce && sauce->data_type == 5 && sauce->width() != columns)
    tools::fail(in.path + ": its SAUCE record says the screen is " + std::to_string(sauce->width()) +
                " columns wide; the credits screen is 80 columns");
  return screen;
}

Bytes read_ansi_art(const Input& in, ShowNotes& notes, Warnings& warnings) {
  int width = in.split.sauce ? in.split.sauce->width() : 0;
  if (width != 0 && width != columns)
    warnings.push_back(in.path + ": its SAUCE record says the art is " + std::to_string(width) +
                       " columns wide; it is drawn here on 80 columns, wrapping at the screen's edge");
  AnsiArt art = read_ansi(in.split.content, in.path, warnings, in.options.first_row);
  notes.made_for_ice_colours = notes.made_for_ice_colours || art.asks_for_ice_colours;
  return std::move(art.screen);
}

Bytes read_text(const Input& in, ShowNotes& notes, Warnings& warnings) {
  notes.fill_attribute = in.options.text_colour;
  PlainText text = read_plain_text(in.text, in.path, in.options, warnings);
  if (in.options.tell)
    in.options.tell("credits: plain text, read as " +
                    std::string(text.encoding == CreditsEncoding::cp437 ? "code page 437" : "UTF-8") + " (" +
                    text.why + ")");
  return std::move(text.screen);
}

Bytes read_markup(const Input& in, ShowNotes& notes, Warnings& warnings) {
  if (in.options.format == CreditsFormat::automatic && tools::extension_of(in.path) == "TXT")
    warnings.push_back(in.path + ": read as mkcredits markup (its syntax at " + first_markup(in.text) +
                       "); force plain text to show the braces as they are");
  if (in.options.text_colour != default_text_colour)
    warnings.push_back(in.path + ": the text colour is for plain text; markup sets its own with @default");
  notes.fill_attribute = mkcredits::blank_attribute;
  return mkcredits::build_credits(in.text, in.path);
}

const Reader table[] = {
    {CreditsFormat::bin, "bin", "bin", is_bin, read_bin, "4,000-byte .BIN screen"},
    {CreditsFormat::ansi, "ansi ans", "ans", is_ansi, read_ansi_art, "ANSI art (.ANS)"},
    {CreditsFormat::text, "text", "", is_text, read_text,
     "plain text (UTF-8, or code page 437 as in .NFO and .DIZ)"},
    {CreditsFormat::markup, "markup", "", is_markup, read_markup, "mkcredits markup (.txt)"},
};

}  // namespace

Bytes without_trailing_eof(Bytes content) {
  if (!content.empty() && content.back() == end_of_file) content.pop_back();
  return content;
}

std::span<const Reader> readers() { return table; }

const Reader& reader_of(CreditsFormat format) {
  for (const Reader& r : table)
    if (r.format == format) return r;
  return table[std::size(table) - 1];  // automatic never gets here: detect() chose
}

const Reader& detect(const Input& in) {
  const std::string ext = tools::lower(tools::extension_of(in.path));
  for (const Reader& r : table)
    if (!ext.empty() && has_word(r.extensions, ext)) return r;
  for (const Reader& r : table)
    if (r.sniff(in)) return r;
  return table[std::size(table) - 1];  // is_text and is_markup between them say yes to every file
}

}  // namespace kit::credits
