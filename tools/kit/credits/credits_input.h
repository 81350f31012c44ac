// A person's credits file -> the stored 80x25 text screen.
#pragma once

#include "assets.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// How the file is read. `automatic` goes by extension and content: .BIN and
// .ANS by their extension (any case); any other file is ANSI art when it holds
// an escape sequence, a .BIN screen when it is 4,000 binary bytes, and else
// text: mkcredits markup when its lines use that syntax, plain text when
// they do not. The other values force one reader.
enum class CreditsFormat { automatic, bin, ansi, text, markup };

// How plain text is read: `automatic` is UTF-8 when the whole file is UTF-8,
// else code page 437 (NFO and DIZ files: box drawing and shades as the VGA
// font draws them).
enum class CreditsEncoding { automatic, utf8, cp437 };

constexpr std::uint8_t default_text_colour = 0x0F;  // white on black

struct CreditsOptions {
  std::uint8_t text_colour = default_text_colour;  // attribute for plain text (.TXT, .NFO)
  CreditsFormat format = CreditsFormat::automatic;
  CreditsEncoding encoding = CreditsEncoding::automatic;
  // Of text or ANSI art taller than the screen, the row (counted from 1)
  // that becomes the first row shown (--credits-rows).
  int first_row = 1;
  // Told how the file was read ("plain text, code page 437: ..."); may be empty.
  std::function<void(const std::string&)> tell;
};

// "auto", "utf8" (or "utf-8"), "cp437" (or "437"), in any case; nullopt for
// anything else. For --credits-encoding.
std::optional<CreditsEncoding> credits_encoding_from_name(std::string_view name);

// "auto", "bin", "ansi" (or "ans"), "text", "markup", in any case; nullopt for
// anything else. For a command-line option such as --credits-format.
std::optional<CreditsFormat> credits_format_from_name(std::string_view name);

// From the table of readers (credits_readers.cpp), for --help and its
// messages: the names "bin, ansi, text or markup"; the formats as a person
// knows them, "4,000-byte .BIN screen, ANSI art (.ANS), ...".
std::string credits_format_names();
std::string credits_format_help();

// By content and extension: a 4,000-byte .BIN as it is; ANSI art (.ANS);
// plain text (.TXT, .NFO, .DIZ: upper-case extension or no markup); the
// markup of mkcredits (.txt). Throws tools::Failure ("file: problem").
Bytes read_credits(const std::string& path, const CreditsOptions& options, Warnings& warnings);

}  // namespace kit
