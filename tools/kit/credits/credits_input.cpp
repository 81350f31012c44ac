// Which reader a credits file goes to, the .BIN screen, and the warnings every
// screen gets.
#include "credits_input.h"

#include "common/tool_io.h"
#include "credits_ansi.h"
#include "credits_convert.h"
#include "credits_sauce.h"
#include "credits_screen.h"
#include "credits_text.h"

#include <algorithm>

namespace kit {

namespace {

constexpr std::uint8_t end_of_file = 0x1A;
constexpr std::uint8_t default_text_colour = CreditsOptions{}.text_colour;

bool has_escape_sequence(const Bytes& content) {
  for (std::size_t i = 0; i + 1 < content.size(); ++i)
    if (content[i] == 0x1B && content[i + 1] == '[') return true;
  return false;
}

Bytes without_trailing_eof(Bytes content) {
  if (!content.empty() && content.back() == end_of_file) content.pop_back();
  return content;
}

// The cells of a .BIN screen: a 1Ah before the record marks the end of the
// file for DOS, unless it is the last attribute of a screen of exactly 4,000
// bytes.
Bytes bin_screen(const Bytes& content) {
  return content.size() == credits_bytes ? content : without_trailing_eof(content);
}

// Character-and-attribute cells: attributes such as 07h and 1Fh are control
// bytes that no text file holds.
bool looks_like_screen(const Bytes& content) {
  if (content.size() != credits_bytes) return false;
  return std::any_of(content.begin(), content.end(),
                     [](std::uint8_t b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; });
}

// `text` is the content without its end-of-file byte, as the text readers
// take it.
CreditsFormat detect(const std::string& path, const Bytes& content, std::string_view text) {
  std::string ext = tools::lower(tools::extension_of(path));
  if (ext == "bin") return CreditsFormat::bin;
  if (ext == "ans") return CreditsFormat::ansi;
  if (has_escape_sequence(content)) return CreditsFormat::ansi;
  if (looks_like_screen(bin_screen(content))) return CreditsFormat::bin;
  return credits::first_markup(text).empty() ? CreditsFormat::text : CreditsFormat::markup;
}

Bytes read_bin(const credits::SauceSplit& split, const std::string& path) {
  Bytes screen = bin_screen(split.content);
  if (screen.size() != credits_bytes) {
    std::string shape;
    if (!screen.empty() && screen.size() % 160 == 0) shape = " (80 columns x " + std::to_string(screen.size() / 160) + " rows)";
    tools::fail(path + ": a .BIN credits screen is 4,000 bytes (80x25 cells of character and attribute); this one has " +
                std::to_string(screen.size()) + " bytes" + shape);
  }
  if (split.sauce && split.sauce->data_type == 5 && split.sauce->width() != credits::columns)
    tools::fail(path + ": its SAUCE record says the screen is " + std::to_string(split.sauce->width()) +
                " columns wide; the credits screen is 80 columns");
  return screen;
}

}  // namespace

std::optional<CreditsFormat> credits_format_from_name(std::string_view name) {
  std::string n = tools::lower(name);
  if (n == "auto") return CreditsFormat::automatic;
  if (n == "bin") return CreditsFormat::bin;
  if (n == "ansi" || n == "ans") return CreditsFormat::ansi;
  if (n == "text") return CreditsFormat::text;
  if (n == "markup") return CreditsFormat::markup;
  return std::nullopt;
}

Bytes read_credits(const std::string& path, const CreditsOptions& options, Warnings& warnings) {
  Bytes file = tools::read_file(path);
  if (file.empty()) tools::fail(path + ": the credits file is empty");
  credits::SauceSplit split = credits::split_sauce(file);
  Bytes text = without_trailing_eof(split.content);
  std::string_view text_view(reinterpret_cast<const char*>(text.data()), text.size());
  CreditsFormat format =
      options.format == CreditsFormat::automatic ? detect(path, split.content, text_view) : options.format;

  credits::ShowNotes notes;
  notes.made_for_ice_colours = split.sauce && split.sauce->ice_colours();
  Bytes screen;
  switch (format) {
    case CreditsFormat::bin:
      screen = read_bin(split, path);
      break;
    case CreditsFormat::ansi: {
      int width = split.sauce ? split.sauce->width() : 0;
      if (width != 0 && width != credits::columns)
        warnings.push_back(path + ": its SAUCE record says the art is " + std::to_string(width) +
                           " columns wide; it is drawn here on 80 columns, wrapping at the screen's edge");
      credits::AnsiArt art = credits::read_ansi(split.content, path, warnings);
      notes.made_for_ice_colours = notes.made_for_ice_colours || art.asks_for_ice_colours;
      screen = std::move(art.screen);
      break;
    }
    case CreditsFormat::text:
      screen = credits::read_plain_text(text_view, path, options.text_colour);
      notes.fill_attribute = options.text_colour;
      break;
    case CreditsFormat::markup:
    case CreditsFormat::automatic:
      if (options.format == CreditsFormat::automatic && tools::extension_of(path) == "TXT")
        warnings.push_back(path + ": read as mkcredits markup (its syntax at " + credits::first_markup(text_view) +
                           "); force plain text to show the braces as they are");
      if (options.text_colour != default_text_colour)
        warnings.push_back(path + ": the text colour is for plain text; markup sets its own with @default");
      screen = mkcredits::build_credits(text_view, path);
      notes.fill_attribute = mkcredits::blank_attribute;
      break;
  }
  credits::warn_about_show(screen, path, notes, warnings);
  return screen;
}

}  // namespace kit
