// A Standard MIDI File turned into a CMF song for our driver: times rounded
// from the tempo map to the song clock, General MIDI programs to our bank's
// patches, GM drums to rhythm mode.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "assets.h"
#include "midi_file.h"
#include "song_bank.h"
#include "song_cmf.h"

namespace kit::midi {

// A part of the song: from `from` seconds, `length` seconds long (0: to the end).
struct Window {
  double from = 0, length = 0;
};

struct ConvertOptions {
  int ticks_per_second = 96;
  std::map<int, bank::Patch> patches;        // a person's own patch for a program, instead of the bank's
  std::map<int, std::string> patch_sources;  // where each of `patches` came from, for `details`
  std::vector<int> instrument_programs;      // those given one by one: a warning when the song never uses one
  std::uint16_t channels = 0xFFFF;           // bit c: MIDI channel c (0-15) is played
  std::vector<int> priority;                 // MIDI channels 0-15, most important first
  bool rhythm = true;                        // false: General MIDI drums are dropped
  bool plan_voices = true;                   // false: every note as written, the driver steals (to compare)
  Window window;
  std::size_t largest_song = cmf::max_file_bytes;  // the loader's room for the song
  std::vector<std::string>* details = nullptr;     // what -v tells: channels, programs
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

// Throws tools::Failure "name: problem" (a song too big for the loader: by
// how many bytes, and how many seconds of it would fit; a gap
// too long for a delta, more instruments than the loader takes). The song
// starts at tick 1 (see converted_origin); cmf::check warns of what it plays.
Bytes to_cmf(const File& file, const ConvertOptions& options, const std::string& name, Warnings& warnings);

}  // namespace kit::midi
