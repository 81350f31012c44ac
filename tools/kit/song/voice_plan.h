// The voices of a converted song planned before the driver plays it: when
// more melodic notes sound at once than the chip has voices, the plan drops
// or shortens notes the way an arranger thins a score, so that the driver
// never has to steal a voice (it would cut the oldest note, often a held pad
// under the melody).
//
// The order, most important first:
//   1. the melody (the top voice) and the bass, whole;
//      with a priority list, the channels it names, in its order;
//   2. the other notes by their channel's rank, then velocity;
//   3. notes that double another note an octave or more away or in unison
//      (the same pitch class sounding over most of the note) last.
// Notes are placed in that order; one that no longer fits is shortened
// when at least half of it still fits (it ends where the voices run out),
// else dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit::voices {

struct Note {
  std::uint64_t start, end;  // song ticks, end > start
  int channel;               // the MIDI channel 0-15 it came from
  int key, velocity;
};

struct ChannelFacts {
  int program = 0;  // the General MIDI program of its first note
};

enum class Role { none, melody, bass, other };
const char* role_name(Role role);

struct Settings {
  int voices = 9;
  std::vector<int> priority;  // MIDI channels 0-15, most important first
  ChannelFacts channels[16];
};

struct ChannelReport {
  Role role = Role::none;
  int notes = 0, dropped = 0, shortened = 0;
};

struct Plan {
  // Per note, in the order given: the tick it ends at (its own end when
  // whole, earlier when shortened), or 0 when dropped.
  std::vector<std::uint64_t> end;
  ChannelReport channels[16];
  int dropped() const;
  int shortened() const;
};

Plan plan(const std::vector<Note>& notes, const Settings& settings);

}  // namespace kit::voices
