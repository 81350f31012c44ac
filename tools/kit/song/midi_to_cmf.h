// A Standard MIDI File turned into a CMF song for our driver: times rounded
// from the tempo map to the song clock, General MIDI programs to our bank's
// patches, GM drums to rhythm mode.
#pragma once

#include <map>
#include <string>

#include "assets.h"
#include "midi_file.h"
#include "song_bank.h"

namespace kit::midi {

struct ConvertOptions {
  int ticks_per_second = 96;
  std::map<int, bank::Patch> patches;  // a person's own patch for a program, instead of the bank's
};

// Which OPL drum plays a General MIDI drum key (channel 10), at what note;
// drum < 0: none fits, the hit is dropped.
struct DrumMapping {
  int drum;
  int note;
};
DrumMapping map_drum_key(int key);

// The song tick of the MIDI file's time 0: tick 0 holds the set-up.
constexpr std::uint64_t converted_origin = 1;

// Throws tools::Failure "name: problem" (a song too big for the loader, a gap
// too long for a delta, more instruments than the loader takes). The song
// starts at tick 1 (see converted_origin); cmf::check warns of what it plays.
Bytes to_cmf(const File& file, const ConvertOptions& options, const std::string& name, Warnings& warnings);

}  // namespace kit::midi
