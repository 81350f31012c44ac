// The MIDI converter's output before it is written as a music block: channel
// events at song ticks, in an order that settles what happens at one tick.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit::midi {

// Output events sort by tick, then by kind, so that at one tick note offs
// free voices before anything new starts, and a patch or bend is in place
// before the note that needs it.
enum Order { setup = 0, note_off_order = 1, control_order = 2, note_on_order = 3 };

struct OutEvent {
  std::uint64_t tick;
  int order;
  std::size_t sequence;
  std::uint8_t status, data1, data2;
  bool removed = false;    // dropped by the voice plan
  std::uint8_t heard = 0;  // a note-on's level with volume and expression, for the plan; 0: data2
};

inline bool before(const OutEvent& a, const OutEvent& b) {
  if (a.tick != b.tick) return a.tick < b.tick;
  if (a.order != b.order) return a.order < b.order;
  return a.sequence < b.sequence;
}

}  // namespace kit::midi
