// A Standard MIDI File (format 0 or 1) read into its channel messages in
// time order, with the tempo map that turns its ticks into seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets.h"

namespace kit::midi {

struct ChannelMessage {
  std::uint64_t tick;         // absolute, in the file's division
  std::uint8_t status;        // 80h-EFh
  std::uint8_t data1, data2;  // data2 is 0 for Cn and Dn
  int channel() const { return status & 15; }
  int kind() const { return status >> 4; }
};

struct TempoChange {
  std::uint64_t tick;
  std::uint32_t us_per_quarter;
};

struct File {
  int format = 0;
  int tracks = 0;
  // Division: ticks per quarter note, or (SMPTE) frames per second and
  // ticks per frame.
  int ticks_per_quarter = 0;
  double smpte_fps = 0;  // 24, 25, 29.97 or 30 when the division is SMPTE
  int ticks_per_frame = 0;
  std::vector<ChannelMessage> messages;     // every track merged, stable in time
  std::vector<TempoChange> tempo;           // in time order; 500,000 us until the first
  std::vector<long double> tempo_start_us;  // microseconds from the start at each tempo change
  std::string title;                        // the first track's name, if any
  std::uint64_t end_tick = 0;               // the latest end of track (or last event) of all tracks

  // Seconds from the start at `tick`, through the tempo map.
  double seconds_at(std::uint64_t tick) const;
  std::uint32_t first_tempo() const {
    return tempo.empty() || tempo[0].tick > 0 ? 500000 : tempo[0].us_per_quarter;
  }
};

// Throws tools::Failure "name: problem"; the warnings name the file too.
File read(const Bytes& bytes, const std::string& name, Warnings& warnings);

}  // namespace kit::midi
