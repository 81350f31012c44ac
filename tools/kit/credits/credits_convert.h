// Credits source text -> the loader's stored 80x25 colour text screen.
#pragma once

#include "common/tool_io.h"
#include "credits_screen.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mkcredits {

// The markup fills rows 0-22 of the kit's 80x25 screen (credits_screen.h).
constexpr int source_rows = 23;                 // rows 23 and 24 stay blank
constexpr std::uint8_t blank_attribute = 0x0F;  // white on black

// Converts the source text (UTF-8); `name` is the file name used in errors.
// Throws tools::Failure "name:line[:col]: problem" on bad input.
tools::Bytes build_credits(std::string_view text, const std::string& name);

}  // namespace mkcredits
