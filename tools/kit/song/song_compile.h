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
// ("name:line[:col]: problem", thrown as tools::Failure).
tools::Bytes compile_song(std::string_view text, const std::string& name);

}  // namespace mkcmf
