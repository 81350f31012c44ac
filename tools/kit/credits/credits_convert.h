// Credits source text -> the loader's stored 80x25 colour text screen.
#pragma once

#include "common/tool_io.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mkcredits {

constexpr int columns = 80;
constexpr int screen_rows = 25;
constexpr int source_rows = 23;  // rows 23 and 24 stay blank
constexpr std::size_t screen_bytes = columns * screen_rows * 2;  // 4,000
constexpr std::uint8_t blank_attribute = 0x0F;                  // white on black

// Converts the source text (UTF-8); `name` is the file name used in errors.
// Throws tools::Failure "name:line[:col]: problem" on bad input.
tools::Bytes build_credits(std::string_view text, const std::string& name);

}  // namespace mkcredits
