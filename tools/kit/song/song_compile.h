// Song notation -> Creative Music File (CMF) version 1.1.
#pragma once

#include "common/tool_io.h"
#include "song_cmf.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mkcmf {

// The notation's limits are the CMF file's as the loader and our driver read
// it (song_cmf.h): a voice is one of the chip's melodic channels, never
// stolen, and the highest note is the highest the driver plays true.

// MIDI variable-length quantity: 7 bits a byte, most significant first, bit 7
// set on all bytes but the last. Values above 0FFFFFFFh throw std::out_of_range.
tools::Bytes vlq(std::uint32_t value);

// Compiles the notation; `name` is the file name used in errors
// ("name:line[:col]: problem", thrown as tools::Failure). A song of more
// than `limit` bytes is refused.
tools::Bytes compile_song(std::string_view text, const std::string& name,
                          std::size_t limit = kit::cmf::max_file_bytes);

// "N bytes, M over the L the loader takes", for every tool's message.
std::string over_limit(std::size_t size, std::size_t limit);
// "N seconds of it fit at T ticks a second": how far into a CMF file's
// music the first `limit` bytes reach.
std::string seconds_that_fit(const tools::Bytes& cmf, std::size_t limit);

}  // namespace mkcmf
