// Credits written as text: plain UTF-8 text, or the markup of mkcredits
// (tools/mkcredits/README.md), and how to tell them apart.
#pragma once

#include "assets.h"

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

// Plain UTF-8 text: each line one screen row from row 0, every cell on
// `attribute`. A byte order mark and CRLF line ends are accepted, tabs go to
// the next multiple of 8 columns, spaces past column 80 and blank lines past
// the 25th are dropped. Throws tools::Failure "name:line[:col]: problem" for
// text that is not UTF-8, control characters, characters without a code page
// 437 glyph, lines wider than 80 columns and more than 25 lines.
Bytes read_plain_text(std::string_view text, const std::string& name, std::uint8_t attribute);

}  // namespace kit::credits
