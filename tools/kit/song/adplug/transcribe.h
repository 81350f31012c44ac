// A recording of AdPlug playing a song -> the CMF our driver plays: patches
// from each voice's slots at its notes, notes with bends for slides and
// vibrato, rhythm mode, levels as velocities, and what CMF has no event for
// as raw chip writes (fmdriver/README.md, "Raw chip writes").
#pragma once

#include <string>

#include "adplug_record.h"
#include "assets.h"

namespace kit::adplug {

constexpr std::uint8_t kRawWritesId = 0x7D;  // the sysex's manufacturer byte

// Throws tools::Failure "name: problem" when the song holds no note.
Bytes transcribe(const Recording& recording, const std::string& name, Warnings& warnings);

// One sysex of raw chip writes: F0, its length, 7Dh, (r v h) per write, F7.
void put_raw_writes(Bytes& out, const std::vector<std::pair<std::uint8_t, std::uint8_t>>& writes);

}  // namespace kit::adplug
