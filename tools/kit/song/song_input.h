// A person's song file -> the stored CMF song.
#pragma once

#include <map>
#include <vector>

#include "assets.h"
#include "song_compile.h"

namespace kit {

// For songs converted from MIDI.
struct SongOptions {
  int ticks_per_second = 96;               // --tps
  std::map<int, std::string> instruments;  // --instrument PROGRAM=FILE.SBI
  std::string bank;                        // --bank FILE: IBK, AdLib BNK or OP2
  std::vector<int> channels;               // --channels: MIDI channels 0-15 to keep (empty: all)
  std::vector<int> priority;               // --priority: MIDI channels 0-15, most important first
  bool rhythm = true;                      // --no-rhythm: drums dropped
  double from = 0, length = 0;             // --from, --length in seconds (length 0: to the end)
  bool plan_voices = true;                 // false: no thinning, the driver steals (to compare)
  // The loader's room for the song (every song, not only MIDI): the
  // template's layout sets it; this is the build's driver's.
  std::size_t largest_song = cmf::max_file_bytes;
  std::vector<std::string>* details = nullptr;  // read_song's `details`, for the readers
};

// By the table of readers (song_readers.cpp): a CMF as it is (checked); a
// Standard MIDI File (format 0 or 1) converted to CMF with our General MIDI
// bank (or the --bank's); our song notation (mkcmf). Throws tools::Failure
// ("file: problem"). `details` (when given) gets what -v tells: per channel
// the notes and those dropped and shortened, per program where its patch
// came from.
Bytes read_song(const std::string& path, const SongOptions& options, Warnings& warnings,
                std::vector<std::string>* details = nullptr);

// The formats read_song reads, from the table, as --help lists them.
std::string song_format_help();

}  // namespace kit
