// The CMF sequencer. The music block is a MIDI track body: variable-length
// deltas in song clock ticks, running status, channel messages; sysex and
// meta events are skipped by their stated lengths. Nine melodic OPL voices,
// six when rhythm mode gives channels 6-8 to the five drums.
#include "sequencer_records.h"

// The parts are included, not compiled apart: the image's size depends on
// what the compiler inlines across them.

extern "C" {
// F-numbers of C4..C5 at block 4 with the chip's 49,716 Hz sample clock:
// F = f * 2^(20 - block) / 49716. The same numbers serve every octave with
// block = octave - 1. (pitch.S reads them too.)
const uint16_t fnumber_table[13] = {345, 365, 387, 410, 435, 460, 488, 517, 547, 580, 615, 651, 690};
// The reading position in the music block, named for reading.S.
uint16_t music_segment;
uint32_t music_position;  // offset of the next byte; above FFFFh the block has run out
uint8_t music_overrun;    // a read went past the segment's end
fmseq::sequencer_t seq_state;
fmseq::voice_t seq_voices[VOICE_COUNT];
fmseq::channel_t seq_channels[16];
// Attenuation in 0.75 dB steps for a velocity or channel level (by its top
// four bits): 40 log10(v / 127) dB, the usual MIDI velocity curve, taken at
// the top of each band so that 127 is full level.
const uint8_t level_attenuation[16] = {63, 49, 40, 33, 27, 23, 19, 16, 13, 11, 9, 7, 5, 3, 2, 0};
// Modulator slot of each OPL channel; its carrier is 3 slots above.
const uint8_t modulator_slot[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
// Used for a program beyond the song's instrument table: a plain electric
// piano, so that such notes still sound.
const uint8_t default_patch[PATCH_BYTES] = {0x21, 0x21, 0x1A, 0x00, 0xF2, 0xF2, 0x35, 0x45, 0x00, 0x00, 0x0A};
}

namespace {

using fmseq::channel_t;
using fmseq::chip_writes_id;
using fmseq::default_bend_range;
using fmseq::default_level;
using fmseq::first_drum_channel;
using fmseq::free_voice;
using fmseq::held_note;
using fmseq::key_on_bit;
using fmseq::last_register;
using fmseq::melodic_voices_in_rhythm_mode;
using fmseq::pedal_down;
using fmseq::reg_rhythm;
using fmseq::rpn_0;
using fmseq::rpn_lsb_0;
using fmseq::rpn_msb_0;
using fmseq::voice_count;
using fmseq::voice_t;

constexpr uint8_t no_patch = 0xFF;  // voice_t::patch when the voice's patch is unknown

// Chip registers that only the C++ writes.
constexpr uint8_t reg_test = 0x01;  // bit 5: waveform select enable
constexpr uint8_t rhythm_mode_bit = 0x20;

// In the order they use each other.
// clang-format off
#include "sequencer_voices.inc"
#include "sequencer_controllers.inc"
#include "sequencer_events.inc"
// clang-format on

}  // namespace

extern "C" {

uint8_t channel_levels[16] = {127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127};

void seq_chip_init() {
  // From the top down: waveforms, connections, rhythm off, keys off, ...
  // 02h-04h are the timers, which the chip test leaves masked; 01h last,
  // with waveform select on so that E0h-F5h take effect.
  for (uint8_t r = last_register; r; --r)
    if (r == 1 || r >= 8) write_register(r, r == 1 ? 0x20 : 0);
  // A fresh chip: no voice holds a note or a patch, none is older than another.
  seq_state.rhythm = 0;
  seq_state.clock = 0;
  for (voice_t& v : seq_voices) {
    v.channel = free_voice;
    v.patch = no_patch;
    v.stamp = 0;
  }
}

uint16_t seq_reset() {
  if (seq_state.active) return 1;
  silence_channel(16);
  set_rhythm(0);
  seq_state.instrument_count = 0;
  forget_patches();
  seq_state.transpose = 0;
  for (uint8_t c = 0; c < 16; ++c) channel_levels[c] = 127;
  return 0;
}

void seq_set_instruments(uint16_t segment, uint16_t offset, uint16_t count) {
  seq_state.instrument_segment = segment;
  seq_state.instrument_offset = offset;
  seq_state.instrument_count = count;
  forget_patches();
}

uint16_t seq_start(uint16_t segment, uint16_t offset) {
  if (seq_state.active) return 1;
  set_rhythm(0);
  for (uint8_t c = 0; c < 16; ++c) seq_channels[c] = channel_t{};
  music_segment = segment;
  music_position = offset;
  music_overrun = 0;
  seq_state.running_status = 0;
  seq_state.wait = read_quantity();
  seq_state.paused = 0;
  music_status_write(0xFF);
  store_fence();
  seq_state.active = 1;
  if (music_overrun) end_song();
  return 0;
}

uint16_t seq_stop() {
  if (!seq_state.active) return 1;
  end_song();
  return 0;
}

uint16_t seq_pause() {
  if (!seq_state.active || seq_state.paused) return 1;
  seq_state.paused = 1;
  store_fence();
  silence_channel(16);
  return 0;
}

uint16_t seq_resume() {
  if (!seq_state.paused) return 1;
  seq_state.paused = 0;
  return 0;
}

void seq_transpose(int16_t semitones) {
  seq_state.transpose = int8_t(semitones);
  repitch_channel(16);
}

void seq_tick() {
  if (!seq_state.active || seq_state.paused) return;
  // The events of a tick come one after another while their deltas are 0.
  while (seq_state.wait == 0) {
    play_event();
    if (!seq_state.active) return;
    seq_state.wait = read_quantity();
    if (music_overrun) {  // the block ran out at the end of its segment
      end_song();
      return;
    }
  }
  --seq_state.wait;
}

uint16_t seq_register(uint16_t write, uint16_t reg, uint16_t value, uint16_t mask) {
  if (reg > last_register) return 0xFFFF;
  uint8_t old = seq_state.shadow[reg];
  if (write) write_register(uint8_t(reg), uint8_t((old & ~mask) | (value & mask)));
  return old;
}

}  // extern "C"
