/*
 * Fits melodic notes to a set number of voices by pairing note-ons with note-offs, passing the
 * pairs to voices::plan and writing its answer back into the same events. A dropped note has both
 * its events marked removed but left in the vector, and a changed end moves the note-off. A second
 * function turns the plan's per-channel counts into text, skipping channels without notes.
 */
#include "arrange.h"

#include <algorithm>
#include <map>

namespace kit::midi {

voices::Plan arrange(std::vector<OutEvent>& events, const ArrangeSettings& s) {
  std::sort(events.begin(), events.end(), before);
  struct Pair {
    std::size_t on, off;
  };
  std::vector<Pair> pairs;
  std::vector<voices::Note> notes;
  std::map<std::pair<int, int>, std::size_t> open;  // (output channel, key) -> its note-on
  for (std::size_t i = 0; i < events.size(); ++i) {
    const OutEvent& e = events[i];
    int out = e.status & 15;
    if ((e.status >> 4) != 0x9 || out >= s.first_drum_channel) continue;
    if (e.data2 > 0) {
      // A note-on that no note-off follows never becomes a pair, so the plan doesn't see it and
      // its event stays as it was.
      open[{out, e.data1}] = i;  // the converter ends a sounding key before striking it again
    } else if (auto it = open.find({out, e.data1}); it != open.end()) {
      const OutEvent& on = events[it->second];
      pairs.push_back({it->second, i});
      notes.push_back({on.tick, e.tick, s.source_of[out], on.data1, on.heard ? on.heard : on.data2});
      open.erase(it);
    }
  }
  voices::Settings plan_settings = s.plan;
  plan_settings.voices = s.voices;
  voices::Plan plan = voices::plan(notes, plan_settings);
  for (std::size_t n = 0; n < notes.size(); ++n) {
    if (plan.end[n] == 0) {
      events[pairs[n].on].removed = events[pairs[n].off].removed = true;
    } else if (plan.end[n] != notes[n].end) {
      events[pairs[n].off].tick = plan.end[n];
    }
  }
  // Moved note-offs may be out of order now. Sorting has to wait until here because pairs holds
  // indices into events.
  std::sort(events.begin(), events.end(), before);
  return plan;
}

std::vector<std::string> describe(const voices::Plan& plan, const voices::Settings& settings) {
  std::vector<std::string> lines;
  for (int c = 0; c < 16; ++c) {
    const voices::ChannelReport& r = plan.channels[c];
    if (!r.notes) continue;
    lines.push_back("channel " + std::to_string(c + 1) + " (" + voices::role_name(r.role) + ", program " +
                    std::to_string(settings.channels[c].program) + "): " + std::to_string(r.notes) + " notes, " +
                    std::to_string(r.dropped) + " dropped, " + std::to_string(r.shortened) + " shortened");
  }
  return lines;
}

}  // namespace kit::midi
