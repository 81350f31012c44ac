// Which MIDI channel each note of the chip log belongs to. The chip only
// knows its nine voices; the song knows its channels. The host build of our
// sequencer plays the same song tick for tick, so its notes line up with the
// song's note-ons by tick and key, and the emulated PC's notes line up with
// the host's one by one (same drum, block and F-number, in order).
#pragma once

#include <cstdint>
#include <vector>

#include "assets.h"
#include "sound/opl_notes.h"

namespace kit {

struct SongNoteOn {
  uint32_t tick;  // song clock ticks from the start of the music block
  uint8_t channel, key;
  bool drum;  // rhythm mode was on and the channel is 11-15
};

struct SongNotes {
  uint16_t ticks_per_second = 0;
  std::vector<SongNoteOn> note_ons;  // in the order the song plays them
  uint64_t end_tick = 0;             // the song's end, where the loader plays it again
};

// The note-ons of a CMF file's music block, read the way our sequencer reads
// it (running status, sysex and metas skipped by their lengths, FF 2F 00 or
// the end of the bytes ends it). Throws tools::Failure ("song: ...") for a
// file too short for its header or with its music block outside it.
SongNotes read_song_notes(const Bytes& cmf);

// The drum channel of the rhythm-mode drums: bass drum 11 ... hi-hat 15.
int drum_midi_channel(pcsim::OplDrum drum);

// For each note of `played` (the emulated PC's notes, in the decoder's
// order), the MIDI channel 0-15 it came from, or -1 where no note of the
// song matched. `ticks` is how long the host sequencer plays the song
// (restarting it at each end, as the loader does).
std::vector<int> midi_channels_of(const std::vector<pcsim::OplNote>& played, const Bytes& cmf, uint64_t ticks);

}  // namespace kit
