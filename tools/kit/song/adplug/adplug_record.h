// An FM musician's song file (RAD, HSC, DRO, IMF, VGM, ... whatever AdPlug
// plays) played by AdPlug into a recorder of the chip's register writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit::adplug {

struct ChipWrite {
  std::uint64_t tick;  // song clock ticks from the start
  std::uint8_t reg, value;
};

struct Recording {
  std::string format;             // AdPlug's name for it ("IMF File Format", ...)
  int ticks_per_second = 0;       // the song clock: AdPlug's refresh rate
  std::vector<ChipWrite> writes;  // the first chip's, in order
  std::uint64_t end_tick = 0;     // where the song ends (or the recording stops)
};

// How long a song is played for its transcription at most (its own end or
// loop ends it sooner). The song clock depends on every wait played.
constexpr double kSongSeconds = 600;

// The formats AdPlug's players read, for messages and --help (a literal, so
// that the song room's table can build its help text with it).
#define KIT_ADPLUG_FORMATS                                                                                  \
  "A2M, ADL, AMD, BAM, CFF, D00, DFM, DMO, DRO, DTM, HSC, HSP, IMF, JBM, KSM, LAA, LDS, M, MAD, MKJ, MSC, " \
  "RAD, RAW, RIX, ROL with its BNK, S3M, SA2, SAT, SCI, SNG, XAD, XSM, VGM/VGZ for the YM3812"

// Plays the file through AdPlug for at most `max_seconds`. Throws
// tools::Failure "path: problem" when no player takes it, when it needs an
// OPL3, or when it plays no note.
Recording record(const std::string& path, double max_seconds);

}  // namespace kit::adplug
