// The credits room's table of readers (credits_readers.cpp): one row a
// format, each turning a person's file into the stored 80x25 screen.
#pragma once

#include "assets.h"
#include "credits_input.h"
#include "credits_sauce.h"
#include "credits_screen.h"

#include <span>
#include <string>
#include <string_view>

namespace kit::credits {

// What every reader is given: the file split from its SAUCE record, and the
// content as the text readers take it.
struct Input {
  const std::string& path;
  const SauceSplit& split;
  std::string_view text;  // the content without its end-of-file byte
  const CreditsOptions& options;
};

struct Reader {
  CreditsFormat format;
  const char* names;       // for --credits-format, space-separated, the first as --help shows it
  const char* extensions;  // lower case, space-separated; a file so named goes to this reader
  // By content, for a file no row claims by extension; the first row whose
  // sniff says yes reads it.
  bool (*sniff)(const Input& in);
  // The screen, with what the show's warnings should know; throws
  // tools::Failure ("file: problem").
  Bytes (*read)(const Input& in, ShowNotes& notes, Warnings& warnings);
  const char* in_help;  // "ANSI art (.ANS)", as --help lists the formats
};

// DOS ends a text file with 1Ah; the content without it.
Bytes without_trailing_eof(Bytes content);

// In the order --help lists them.
std::span<const Reader> readers();
const Reader& reader_of(CreditsFormat format);
// By extension (any case), else by content.
const Reader& detect(const Input& in);

}  // namespace kit::credits
