// Song notation -> Creative Music File (CMF) version 1.1.
#pragma once

#include "common/tool_io.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mkcmf {

constexpr std::size_t header_bytes = 0x28;
constexpr std::size_t instrument_bytes = 16;
// The loader reaches the song through one far pointer whose offset part is
// below 16, so offset + size must stay within 64 KB.
constexpr std::size_t max_file_bytes = 65536 - 16;
constexpr int min_tps = 19;     // 1193180 / tps must fit the timer's 16-bit divisor
constexpr int max_tps = 32767;  // the loader widens the word with its sign
constexpr int max_voices = 9;   // OPL2 melodic channels: one note each, never stolen
constexpr int max_instruments = 127;  // the loader widens the count byte with its sign
constexpr int max_note = 107;   // higher notes overflow the OPL block field in common players
constexpr std::uint32_t max_vlq = 0x0FFFFFFF;

// MIDI variable-length quantity: 7 bits a byte, most significant first, bit 7
// set on all bytes but the last. Values above 0FFFFFFFh throw std::out_of_range.
tools::Bytes vlq(std::uint32_t value);

// Compiles the notation; `name` is the file name used in errors
// ("name:line[:col]: problem", thrown as tools::Failure).
tools::Bytes compile_song(std::string_view text, const std::string& name);

}  // namespace mkcmf
