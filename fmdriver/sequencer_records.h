// The sequencer's records and the names it shares with the image's
// hand-written routines (pitch.S, reading.S, controller.S, voices.S), which
// read the records at the offsets of sequencer_offsets.h, pinned here. Part
// of sequencer.cpp.
#pragma once
#include <stddef.h>

#include "interface.h"
#include "sequencer.h"
#include "sequencer_offsets.h"

namespace fmseq {

struct voice_t {
  uint8_t channel;  // MIDI channel of the sounding note, free_voice if none
  uint8_t note;     // with held_note set once released under the sustain pedal
  uint8_t patch;    // program whose patch the OPL channel holds
  uint8_t quiet;    // attenuation of its note, from velocity and channel level
  uint16_t stamp;   // event count at its last key-on or key-off
};

// A channel's state; all zero is the state at the start of a song: the
// controllers' values are kept as their distance from the default.
struct channel_t {
  int16_t bend;  // pitch wheel, 1/256 of its range a step (+-256)
  uint8_t program;
  int8_t fine;         // controllers 68h/69h, 1/128 semitone
  uint8_t volume;      // controller 7, XOR 7Fh
  uint8_t expression;  // controller 0Bh, XOR 7Fh
  uint8_t bend_range;  // semitones either way of the wheel (RPN 0), XOR 2
  uint8_t flags;       // pedal_down, rpn_msb_0, rpn_lsb_0
};

// channel_t::flags. Data entry (06h) sets the bend range only with RPN 0
// selected: 65h (MSB) and 64h (LSB) both 0. Selecting an NRPN (62h, 63h)
// clears both bits. Bit 6 is the pedal's own bit 6: values 64-127 hold it
// down.
inline constexpr uint8_t rpn_msb_0 = RPN_MSB_0;
inline constexpr uint8_t rpn_lsb_0 = RPN_LSB_0;
inline constexpr uint8_t rpn_0 = RPN_0;
inline constexpr uint8_t pedal_down = PEDAL_DOWN;
inline constexpr uint8_t default_level = DEFAULT_LEVEL;  // volume and expression
inline constexpr uint8_t default_bend_range = DEFAULT_BEND_RANGE;
inline constexpr uint8_t held_note = HELD_NOTE;  // voice_t::note: released, ringing on under the pedal

inline constexpr uint8_t voice_count = VOICE_COUNT;
inline constexpr uint8_t melodic_voices_in_rhythm_mode = MELODIC_VOICES_IN_RHYTHM_MODE;
inline constexpr uint8_t free_voice = FREE_VOICE;                  // voice_t::channel of a voice not sounding
inline constexpr uint8_t first_drum_channel = FIRST_DRUM_CHANNEL;  // MIDI channels 11-15: BD, SD, TT, CY, HH
inline constexpr uint8_t chip_writes_id = CHIP_WRITES_ID;          // the sysex of raw chip writes

// Chip registers.
inline constexpr uint8_t last_register = LAST_REGISTER;
inline constexpr uint8_t reg_rhythm = REG_RHYTHM;  // bits 7-6 depths, 5 rhythm mode, 4-0 drum keys
inline constexpr uint8_t key_on_bit = KEY_ON_BIT;  // in B0h-B8h

inline constexpr uint8_t patch_bytes = PATCH_BYTES;  // register bytes of a program
static_assert(fmdriver::cmf_instrument_bytes == CMF_INSTRUMENT_BYTES && PATCH_BYTES <= CMF_INSTRUMENT_BYTES);

struct sequencer_t {
  uint32_t wait;  // ticks until the next event
  uint8_t running_status;
  uint8_t active, paused;
  uint16_t instrument_segment, instrument_offset, instrument_count;
  int8_t transpose;
  uint8_t rhythm;
  uint8_t drum_note[5];
  uint16_t clock;                     // counts note events, for least-recently-used voice choice
  uint8_t patch[patch_bytes];         // register bytes of the program being loaded
  uint8_t shadow[last_register + 1];  // what the chip's registers hold
};

static_assert(offsetof(sequencer_t, instrument_segment) == SEQ_INSTRUMENT_SEGMENT &&
              offsetof(sequencer_t, instrument_offset) == SEQ_INSTRUMENT_OFFSET &&
              offsetof(sequencer_t, instrument_count) == SEQ_INSTRUMENT_COUNT &&
              offsetof(sequencer_t, transpose) == SEQ_TRANSPOSE && offsetof(sequencer_t, rhythm) == SEQ_RHYTHM &&
              offsetof(sequencer_t, drum_note) == SEQ_DRUM_NOTE && offsetof(sequencer_t, clock) == SEQ_CLOCK &&
              offsetof(sequencer_t, patch) == SEQ_PATCH && offsetof(sequencer_t, shadow) == SEQ_SHADOW);
static_assert(sizeof(voice_t) == VOICE_SIZE && offsetof(voice_t, channel) == VOICE_CHANNEL &&
              offsetof(voice_t, note) == VOICE_NOTE && offsetof(voice_t, patch) == VOICE_PATCH &&
              offsetof(voice_t, quiet) == VOICE_QUIET && offsetof(voice_t, stamp) == VOICE_STAMP);
static_assert(sizeof(channel_t) == CHANNEL_SIZE && offsetof(channel_t, bend) == CHANNEL_BEND &&
              offsetof(channel_t, program) == CHANNEL_PROGRAM && offsetof(channel_t, fine) == CHANNEL_FINE &&
              offsetof(channel_t, volume) == CHANNEL_VOLUME &&
              offsetof(channel_t, expression) == CHANNEL_EXPRESSION &&
              offsetof(channel_t, bend_range) == CHANNEL_BEND_RANGE &&
              offsetof(channel_t, flags) == CHANNEL_FLAGS);
static_assert(melodic_voices_in_rhythm_mode < voice_count && first_drum_channel + 5 == 16);

}  // namespace fmseq

extern "C" {
// Defined in sequencer.cpp.
extern const uint16_t fnumber_table[13];
extern uint16_t music_segment;
extern uint32_t music_position;
extern uint8_t music_overrun;
extern fmseq::sequencer_t seq_state;
extern fmseq::voice_t seq_voices[VOICE_COUNT];
extern fmseq::channel_t seq_channels[16];
extern const uint8_t level_attenuation[16];
extern const uint8_t modulator_slot[9];
extern const uint8_t default_patch[PATCH_BYTES];

#ifdef FMDRIVER_IMAGE
// Written by hand for the image: the same rules as the C++ of the
// sequencer's parts (host build only) in about half the bytes. pitch.S,
// reading.S:
uint16_t pitch_registers(int16_t pitch);
uint8_t next_byte();
uint32_t read_quantity();
void sysex();
// controller.S: the controllers, and the level that volume and expression
// give (note_attenuation adds it).
void controller(uint8_t channel, uint8_t number, uint8_t value);
uint8_t control_attenuation(uint8_t channel);
// voices.S: the voices' keys, pitches and patches.
void update_register(unsigned reg, unsigned value);
void key_off(uint8_t index);
void silence_channel(uint8_t channel);
void note_off(uint8_t channel, uint8_t note);
void set_pitch(uint8_t index, uint8_t channel, uint16_t note_key);
void fetch_patch(uint8_t program);
uint8_t choose_voice(uint8_t program);
void set_voice_pitch(uint8_t index);
void repitch_channel(uint8_t channel);
#endif
}

// Functions that controller.S and voices.S call: C names, and one copy
// each, in the image; plain local functions on the host.
#ifdef FMDRIVER_IMAGE
#define CALLED_FROM_ASSEMBLY extern "C" [[gnu::noinline]]
#else
#define CALLED_FROM_ASSEMBLY
#endif
