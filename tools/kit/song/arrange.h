// The voice plan applied to the MIDI converter's output: its melodic notes
// paired up, planned (voice_plan.h), and the dropped ones taken out, the
// shortened ones' note offs moved earlier.
#pragma once

#include <string>
#include <vector>

#include "cmf_events.h"
#include "voice_plan.h"

namespace kit::midi {

struct ArrangeSettings {
  int voices = 9;
  int first_drum_channel = 16;  // output channels from here on are drums (16: none)
  int source_of[16] = {};       // the MIDI channel each output channel plays
  voices::Settings plan;        // its priority and channel facts count in MIDI channels
};

// Sorts `events` (before()) and applies the plan to them.
voices::Plan arrange(std::vector<OutEvent>& events, const ArrangeSettings& settings);

// "channel 3 (melody, program 81): 120 notes, 4 dropped, 2 shortened",
// one line per channel that has notes.
std::vector<std::string> describe(const voices::Plan& plan, const voices::Settings& settings);

}  // namespace kit::midi
