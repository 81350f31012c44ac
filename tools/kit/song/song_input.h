// A person's song file -> the stored CMF song.
#pragma once

#include <map>

#include "assets.h"

namespace kit {

struct SongOptions {
  int ticks_per_second = 96;                 // --tps, for songs converted from MIDI
  std::map<int, std::string> instruments;    // --instrument PROGRAM=FILE.SBI
};

// By the table of readers (song_readers.cpp): a CMF as it is (checked); a
// Standard MIDI File (format 0 or 1) converted to CMF with our General MIDI
// bank; our song notation (mkcmf). Throws tools::Failure ("file: problem").
Bytes read_song(const std::string& path, const SongOptions& options, Warnings& warnings);

// The formats read_song reads, from the table, as --help lists them.
std::string song_format_help();

}  // namespace kit
