// Credits written as text: plain UTF-8 text, or the markup of mkcredits
// (tools/mkcredits/README.md), and how to tell them apart.
#pragma once

#include "assets.h"
#include "credits_input.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kit::credits {

// The first place where `text` uses mkcredits markup, as "line N" for
// messages; empty when it uses none. Markup is a line starting with "@default",
// "@#" or "@@", a "{{", or braces holding only markup items ({fg=14},
// {bg=blue,fg=yellow}, {reset}, {center}, {fill=▒}, {cp=DBh}, ...); other
// braces are plain text ({hello} is not markup).
std::string first_markup(std::string_view text);

struct PlainText {
  Bytes screen;
  CreditsEncoding encoding;  // utf8 or cp437: how it was read
  std::string why;           // for -v: what chose it ("byte B3h on line 2 is not UTF-8")
};

// Plain text: each line one row, every cell on `options.text_colour`, rows
// chosen by a RowChoice from `options.first_row`. UTF-8 when the whole text
// is UTF-8 (or when forced), else code page 437, each byte the glyph the VGA
// font draws for it, as NFO and DIZ files are written. A byte order mark and
// CRLF line ends are accepted, tabs go to the next multiple of 8 columns,
// spaces past column 80 are dropped. Throws tools::Failure
// "name:line[:col]: problem" for forced UTF-8 that is not, control
// characters, characters without a code page 437 glyph and lines wider than
// 80 columns, wherever they are in the file.
PlainText read_plain_text(std::string_view text, const std::string& name, const CreditsOptions& options,
                          Warnings& warnings);

}  // namespace kit::credits
