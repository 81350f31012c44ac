// Where the stored song's channels came from, for the piano roll's legend,
// when the person's song was a MIDI file: the conversion moves channels
// (drums to rhythm mode's 11-15, channels 12-16 to free ones) and may thin
// or cut the notes, so the notes themselves tell which channel is which.
#pragma once

#include <string>

#include "assets.h"
#include "piano_roll.h"
#include "song/midi_file.h"

namespace kit {

// For each channel of `cmf` that plays a note, the MIDI channel of `file`
// whose keys its notes share most (ties: the one closest in note count);
// the drum channels 11-15 come from General MIDI's channel 10 and name the
// drums of that channel that play on them, most played first. Throws
// tools::Failure ("song: ...") for a CMF too short for its header.
ChannelOrigins channel_origins_of_midi(const midi::File& file, const Bytes& cmf);

// The General MIDI name of drum key `key` ("Acoustic Snare"), or "key N".
std::string gm_drum_name(int key);

}  // namespace kit
