// A person's credits file -> the stored 80x25 text screen.
#pragma once

#include "assets.h"

namespace kit {

struct CreditsOptions {
  std::uint8_t text_colour = 0x0F;  // attribute for plain UTF-8 text (.TXT)
};

// By content and extension: a 4,000-byte .BIN as it is; ANSI art (.ANS);
// plain UTF-8 text (.TXT, upper-case extension or no markup); the markup of
// mkcredits (.txt). Throws tools::Failure ("file: problem").
Bytes read_credits(const std::string& path, const CreditsOptions& options, Warnings& warnings);

}  // namespace kit
