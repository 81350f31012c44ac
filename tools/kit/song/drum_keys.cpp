// General MIDI's drum keys on the OPL's five rhythm-mode drums.
#include "midi_to_cmf.h"

namespace kit::midi {
namespace {

// The pitch each drum sounds at when the key does not choose one. The snare
// and hi-hat share OPL channel 7's pitch, so they share a note too.
constexpr int bass_drum_note = 36, snare_note = 55, cymbal_note = 72;

}  // namespace

DrumMapping map_drum_key(int key) {
  using namespace bank;
  // clang-format off
  switch (key) {
    case 35: case 36: return {bass_drum, bass_drum_note};
    case 31: case 37: case 38: case 39: case 40: case 75: case 85: return {snare, snare_note};
    case 42: case 44: case 46: case 54: case 69: case 70: case 82: case 83: return {hi_hat, snare_note};
    case 49: case 51: case 52: case 53: case 55: case 57: case 59: case 80: case 81: case 84:
      return {cymbal, cymbal_note};
    // The kit's toms keep their own pitch (low floor tom F2 up to high tom D3);
    // hand drums, wood and metal sound as a tom higher up.
    case 41: case 43: case 45: case 47: case 48: case 50: return {tom_tom, key};
    case 60: return {tom_tom, 64};  // high bongo
    case 61: return {tom_tom, 59};  // low bongo
    case 62: case 63: return {tom_tom, 57};  // high congas
    case 64: return {tom_tom, 52};  // low conga
    case 65: return {tom_tom, 60};  // high timbale
    case 66: return {tom_tom, 55};  // low timbale
    case 56: return {tom_tom, 68};  // cowbell
    case 67: return {tom_tom, 72};  // high agogo
    case 68: return {tom_tom, 67};  // low agogo
    case 76: return {tom_tom, 76};  // high wood block
    case 77: return {tom_tom, 71};  // low wood block
    case 86: case 87: return {tom_tom, 38};  // surdos
    default: return {-1, 0};  // effects, whistles, guiros, cuicas, clicks
  }
  // clang-format on
}

}  // namespace kit::midi
