// The loudness of the music: DOSBox's mixer capture (ctrl+F6, a WAV) against
// the emulated PC's render of the same song (render_opl_pcm).
//
// Both are aligned at their first sample of sound (the first note; DOSBox's
// capture starts before the loader, the render at the first OPL write), and
// compared as RMS over the same span of seconds, each at its own rate, a
// stereo capture taken as the mean of its two channels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"

namespace music_level {

struct BadInput {
  std::string what;
};

struct Wave {
  unsigned rate = 0;
  std::vector<double> samples;  // mono, in 16-bit units
};

// A 16-bit PCM WAV, mono or stereo. A file DOSBox is still writing (no
// final sizes and no rate yet) is read as far as it goes.
Wave read_wav(const std::string& path, bool being_written);

// Prints the ms of the capture from its first sound on.
int print_sound_span(const std::string& wav_path);

// 0 when the two levels lie within 2 dB and the render has no sample at
// full scale; 1 otherwise. Prints both levels.
int check_level(const std::string& wav_path, const std::vector<pcsim::OplWrite>& reference,
                const std::string& seconds_arg);

}  // namespace music_level
