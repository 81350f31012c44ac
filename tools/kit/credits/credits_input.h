// A person's credits file -> the stored 80x25 text screen.
#pragma once

#include "assets.h"

#include <optional>
#include <string>
#include <string_view>

namespace kit {

// How the file is read. `automatic` goes by extension and content: .BIN and
// .ANS by their extension (any case); any other file is ANSI art when it holds
// an escape sequence, a .BIN screen when it is 4,000 binary bytes, and else
// text: mkcredits markup when its lines use that syntax, plain UTF-8 text when
// they do not. The other values force one reader.
enum class CreditsFormat { automatic, bin, ansi, text, markup };

struct CreditsOptions {
  std::uint8_t text_colour = 0x0F;  // attribute for plain UTF-8 text (.TXT)
  CreditsFormat format = CreditsFormat::automatic;
};

// "auto", "bin", "ansi" (or "ans"), "text", "markup", in any case; nullopt for
// anything else. For a command-line option such as --credits-format.
std::optional<CreditsFormat> credits_format_from_name(std::string_view name);

// From the table of readers (credits_readers.cpp), for --help and its
// messages: the names "bin, ansi, text or markup"; the formats as a person
// knows them, "4,000-byte .BIN screen, ANSI art (.ANS), ...".
std::string credits_format_names();
std::string credits_format_help();

// By content and extension: a 4,000-byte .BIN as it is; ANSI art (.ANS);
// plain UTF-8 text (.TXT, upper-case extension or no markup); the markup of
// mkcredits (.txt). Throws tools::Failure ("file: problem").
Bytes read_credits(const std::string& path, const CreditsOptions& options, Warnings& warnings);

}  // namespace kit
