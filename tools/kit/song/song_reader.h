// The song room's table of readers (song_readers.cpp): one row a format,
// each turning a person's file into the CMF file the loader stores.
#pragma once

#include "assets.h"
#include "song_input.h"

#include <cstdint>
#include <span>
#include <string>

namespace kit::song {

struct Reader {
  const char* name;        // "MIDI"
  const char* extensions;  // lower case, space-separated: "mid midi"
  // By the first bytes; null for a format known only by its extension.
  bool (*sniff)(const Bytes& file);
  // The CMF file; throws tools::Failure ("file: problem").
  Bytes (*read)(Bytes file, const std::string& path, const SongOptions& options, Warnings& warnings);
  // The song tick from which the check's warnings count their times.
  std::uint64_t origin;
  bool takes_midi_options;  // --tps, --instrument, --bank, ... mean something to it
  const char* in_help;      // "CMF", as --help lists the formats
  const char* in_refusal;   // "a CMF file (\"CTMF\")", as "not a song: neither ..." lists them
};

// In the order --help and the messages list them.
std::span<const Reader> readers();
// The row whose sniff knows the file; else the first row without a sniff
// that claims the extension; else null.
const Reader* reader_for(const Bytes& file, const std::string& path);

}  // namespace kit::song
