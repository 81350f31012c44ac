// Song notation -> Creative Music File (CMF) version 1.1.
#pragma once

#include "common/tool_io.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "song_limit.h"  // largest_song: from the FM driver image the build made

namespace mkcmf {

constexpr std::size_t header_bytes = 0x28;
constexpr std::size_t instrument_bytes = 16;
// The loader reaches the song through one far pointer whose offset part is
// the driver image's size modulo 16, so offset + size must stay within 64 KB:
// largest_song bytes (song_limit.h).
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
// ("name:line[:col]: problem", thrown as tools::Failure). A song of more
// than `limit` bytes is refused.
tools::Bytes compile_song(std::string_view text, const std::string& name, std::size_t limit = largest_song);

// "N bytes, M over the L the loader takes", for every tool's message.
std::string over_limit(std::size_t size, std::size_t limit);
// "N seconds of it fit at T ticks a second": how far into a CMF file's
// music the first `limit` bytes reach.
std::string seconds_that_fit(const tools::Bytes& cmf, std::size_t limit);

}  // namespace mkcmf
