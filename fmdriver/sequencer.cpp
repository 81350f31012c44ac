// The CMF sequencer. The music block is a MIDI track body: variable-length
// deltas in song clock ticks, running status, channel messages; sysex and
// meta events are skipped by their stated lengths. Nine melodic OPL voices,
// six when rhythm mode gives channels 6-8 to the five drums.
#include "sequencer.h"

#include <stddef.h>

// The records the image's assembly (controller.S, voices.S) reads too: the
// offsets it uses are checked below.
namespace fmseq {

struct voice_t {
  uint8_t channel;   // MIDI channel of the sounding note, free_voice if none
  uint8_t note;      // with held_note set once released under the sustain pedal
  uint8_t patch;     // program whose patch the OPL channel holds
  uint8_t quiet;     // attenuation of its note, from velocity and channel level
  uint16_t stamp;    // event count at its last key-on or key-off
};

// A channel's state; all zero is the state at the start of a song: the
// controllers' values are kept as their distance from the default.
struct channel_t {
  int16_t bend;        // pitch wheel, 1/256 of its range a step (+-256)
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
inline constexpr uint8_t rpn_msb_0 = 0x01;
inline constexpr uint8_t rpn_lsb_0 = 0x02;
inline constexpr uint8_t rpn_0 = rpn_msb_0 | rpn_lsb_0;
inline constexpr uint8_t pedal_down = 0x40;
inline constexpr uint8_t default_level = 0x7F;  // volume and expression
inline constexpr uint8_t default_bend_range = 2;
inline constexpr uint8_t held_note = 0x80;  // voice_t::note: released, ringing on under the pedal

inline constexpr uint8_t last_register = 0xF5;

struct sequencer_t {
  uint32_t wait;         // ticks until the next event
  uint8_t running_status;
  uint8_t active, paused;
  uint16_t instrument_segment, instrument_offset, instrument_count;
  int8_t transpose;
  uint8_t rhythm;
  uint8_t drum_note[5];
  uint16_t clock;        // counts note events, for least-recently-used voice choice
  uint8_t patch[11];     // register bytes of the program being loaded
  uint8_t shadow[last_register + 1];  // what the chip's registers hold
};

static_assert(offsetof(sequencer_t, instrument_segment) == 8 && offsetof(sequencer_t, instrument_offset) == 10 &&
              offsetof(sequencer_t, instrument_count) == 12 && offsetof(sequencer_t, transpose) == 14 &&
              offsetof(sequencer_t, rhythm) == 15 && offsetof(sequencer_t, drum_note) == 16 &&
              offsetof(sequencer_t, clock) == 22 && offsetof(sequencer_t, patch) == 24 &&
              offsetof(sequencer_t, shadow) == 35);
static_assert(sizeof(voice_t) == 6 && offsetof(voice_t, note) == 1 && offsetof(voice_t, patch) == 2 &&
              offsetof(voice_t, quiet) == 3);
static_assert(sizeof(channel_t) == 8 && offsetof(channel_t, fine) == 3 && offsetof(channel_t, volume) == 4 &&
              offsetof(channel_t, expression) == 5 && offsetof(channel_t, bend_range) == 6 &&
              offsetof(channel_t, flags) == 7);

}  // namespace fmseq

extern "C" {
// F-numbers of C4..C5 at block 4 with the chip's 49,716 Hz sample clock:
// F = f * 2^(20 - block) / 49716. The same numbers serve every octave with
// block = octave - 1. (pitch.S reads them too.)
extern const uint16_t fnumber_table[13];
const uint16_t fnumber_table[13] = {345, 365, 387, 410, 435, 460, 488, 517, 547, 580, 615, 651, 690};
// The reading position in the music block, named for reading.S.
uint16_t music_segment;
uint32_t music_position;  // offset of the next byte; above FFFFh the block has run out
uint8_t music_overrun;    // a read went past the segment's end
fmseq::sequencer_t seq_state;
fmseq::voice_t seq_voices[9];
fmseq::channel_t seq_channels[16];
// Attenuation in 0.75 dB steps for a velocity or channel level (by its top
// four bits): 40 log10(v / 127) dB, the usual MIDI velocity curve, taken at
// the top of each band so that 127 is full level.
extern const uint8_t level_attenuation[16];
const uint8_t level_attenuation[16] = {63, 49, 40, 33, 27, 23, 19, 16, 13, 11, 9, 7, 5, 3, 2, 0};
// Modulator slot of each OPL channel; its carrier is 3 slots above.
extern const uint8_t modulator_slot[9];
const uint8_t modulator_slot[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
// Used for a program beyond the song's instrument table: a plain electric
// piano, so that such notes still sound.
extern const uint8_t default_patch[11];
const uint8_t default_patch[11] = {0x21, 0x21, 0x1A, 0x00, 0xF2, 0xF2, 0x35, 0x45, 0x00, 0x00, 0x0A};
#ifdef FMDRIVER_IMAGE
// Written by hand for the image (pitch.S, reading.S): the same rules as the
// C++ below in about half the bytes.
uint16_t pitch_registers(int16_t pitch);
uint8_t next_byte();
uint32_t read_quantity();
void sysex();
// controller.S: the controllers, and the level that volume and expression
// give (note_attenuation adds it).
void controller(uint8_t channel, uint8_t number, uint8_t value);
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

namespace {

using fmseq::channel_t;
using fmseq::voice_t;
using fmseq::held_note;
using fmseq::last_register;
using fmseq::pedal_down;
using fmseq::default_bend_range;
using fmseq::default_level;
using fmseq::rpn_0;
using fmseq::rpn_lsb_0;
using fmseq::rpn_msb_0;

constexpr uint8_t voice_count = 9;
constexpr uint8_t melodic_voices_in_rhythm_mode = 6;
constexpr uint8_t free_voice = 0xFF;  // voice_t::channel of a voice not sounding
constexpr uint8_t no_patch = 0xFF;    // voice_t::patch when the voice's patch is unknown
constexpr uint8_t first_drum_channel = 11;  // MIDI channels 11-15: BD, SD, TT, CY, HH

// Chip registers.
constexpr uint8_t reg_test = 0x01;           // bit 5: waveform select enable
constexpr uint8_t reg_rhythm = 0xBD;         // bits 7-6 depths, 5 rhythm mode, 4-0 drum keys
constexpr uint8_t rhythm_mode_bit = 0x20;
constexpr uint8_t key_on_bit = 0x20;         // in B0h-B8h
constexpr uint8_t chip_writes_id = 0x7D;      // the sysex of raw chip writes

// Drum slots (the bass drum's modulator; its carrier is 13h) and the
// channels that carry their pitch.
const uint8_t drum_slot[5] = {0x10, 0x14, 0x12, 0x15, 0x11};
const uint8_t drum_pitch_channel[5] = {6, 7, 8, 8, 7};

// One copy in the image: inlined, each of its dozen callers grew. Register
// and value (both below 100h) travel as whole registers, which spares the
// callers widening them from bytes.
CALLED_FROM_ASSEMBLY void write_register(unsigned reg, unsigned value) {
  seq_state.shadow[reg] = value;
  opl_port_write(reg, value);
}
// Writes only what changes: each write costs the chip's settling time.
#ifndef FMDRIVER_IMAGE
void update_register(unsigned reg, unsigned value) {
  if (seq_state.shadow[reg] != value) write_register(reg, value);
}
#endif

// A program's register bytes into seq_state.patch, which the loads below read.
#ifndef FMDRIVER_IMAGE
void fetch_patch(uint8_t program) {
  for (uint8_t i = 0; i < sizeof seq_state.patch; ++i)
    seq_state.patch[i] = program < seq_state.instrument_count
                       ? far_read8(seq_state.instrument_segment, uint16_t(seq_state.instrument_offset + program * 16u + i))
                       : default_patch[i];
}
#endif

// ---------------------------------------------------------------- reading

#ifndef FMDRIVER_IMAGE
uint8_t next_byte() {
  if (music_position > 0xFFFF) {
    music_overrun = 1;
    return 0xFF;  // bit 7 set ends every loop over data bytes
  }
  return far_read8(music_segment, uint16_t(music_position++));
}

uint32_t read_quantity() {
  uint32_t v = 0;
  for (uint8_t n = 0; n < 4; ++n) {
    uint8_t b = next_byte();
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return v;
}
#endif

// ---------------------------------------------------------------- pitch

// A0h and B0h values (B0h without the key bit) for a pitch in 1/128
// semitones above MIDI note 0.
#ifndef FMDRIVER_IMAGE
uint16_t pitch_registers(int16_t pitch) {
  if (pitch < 0) pitch = 0;
  if (pitch > 127 * 128) pitch = 127 * 128;
  uint8_t semitones = uint8_t(pitch >> 7);
  uint8_t fraction = pitch & 127;
  uint8_t octave = semitones / 12, step = semitones % 12;
  // Between two semitones the F-number is interpolated linearly: at most
  // 0.7 cents from the exact curve.
  uint16_t f = fnumber_table[step] + uint16_t(((fnumber_table[step + 1] - fnumber_table[step]) * fraction) >> 7);
  int8_t block = int8_t(octave - 1);
  if (block < 0) {
    f >>= 1;  // below C0: block 0 with half the F-number
    block = 0;
  }
  for (; block > 7; --block) f <<= 1;  // above block 7: a larger F-number
  while (f > 1023) f >>= 1;  // beyond the chip's reach: an octave lower
  return uint16_t((block << 10) | f);
}
#endif

// A0h and B0h of OPL channel `index` for the note on MIDI channel `channel`,
// with transpose, bend and fine tuning; `note_key`: the note, and above it the
// key-on bit to set.
#ifndef FMDRIVER_IMAGE
void set_pitch(uint8_t index, uint8_t channel, uint16_t note_key) {
  uint8_t note = uint8_t(note_key), key = uint8_t(note_key >> 8);
  const channel_t& c = seq_channels[channel];
  // The wheel's steps with a range of 2 semitones are 1/128 semitone.
  uint16_t r = pitch_registers(int16_t((note + seq_state.transpose) * 128 + (c.bend * (c.bend_range ^ default_bend_range) >> 1) + c.fine));
  update_register(uint8_t(0xA0 + index), uint8_t(r));
  update_register(uint8_t(0xB0 + index), uint8_t(key | (r >> 8)));
}
#endif

#ifndef FMDRIVER_IMAGE
void set_voice_pitch(uint8_t index) {
  const voice_t& v = seq_voices[index];
  set_pitch(index, v.channel, uint16_t(key_on_bit << 8 | (v.note & uint8_t(~held_note))));
}
#endif

// ---------------------------------------------------------------- voices

#ifndef FMDRIVER_IMAGE
void key_off(uint8_t index) {
  voice_t& v = seq_voices[index];
  update_register(uint8_t(0xB0 + index), seq_state.shadow[0xB0 + index] & uint8_t(~key_on_bit));
  v.channel = free_voice;
  v.stamp = seq_state.clock;
}
#endif

#ifndef FMDRIVER_IMAGE
// Whether voice `index` sounds a note of `channel` (16: of any channel).
bool sounds_for(uint8_t index, uint8_t channel) {
  uint8_t c = seq_voices[index].channel;
  return c != free_voice && (channel == 16 || c == channel);
}
#endif

// The voice that sounds `note` on `channel`, or free_voice.
uint8_t voice_sounding(uint8_t channel, uint8_t note) {
  for (uint8_t i = 0; i < voice_count; ++i)
    if (seq_voices[i].channel == channel && seq_voices[i].note == note) return i;
  return free_voice;
}


// Keys off every voice of `channel` (16: of every channel), drums included.
#ifndef FMDRIVER_IMAGE
void silence_channel(uint8_t channel) {
  for (uint8_t i = 0; i < voice_count; ++i)
    if (sounds_for(i, channel)) key_off(i);
  if (seq_state.rhythm) {
    uint8_t keys = seq_state.shadow[reg_rhythm];
    for (uint8_t d = 0; d < 5; ++d)
      if (channel == 16 || channel == first_drum_channel + d) keys &= uint8_t(~(0x10 >> d));
    update_register(reg_rhythm, keys);
  }
}
#endif

// A voice in its release (keyed off: free) before any that sounds: one that
// already holds the patch, else the one that fell silent longest ago. With
// none free, the quietest sounding voice (the most attenuation from its
// velocity and channel level), and of equally quiet ones the one keyed on
// longest ago: it is keyed off first, so that the new note gets an attack
// of its own.
#ifndef FMDRIVER_IMAGE
uint8_t melodic_voices() { return seq_state.rhythm ? melodic_voices_in_rhythm_mode : voice_count; }

uint8_t choose_voice(uint8_t program) {
  uint8_t best = 0;
  uint32_t best_key = 0;
  for (uint8_t i = 0; i < melodic_voices(); ++i) {
    const voice_t& v = seq_voices[i];
    // Free with the patch, free, sounding: 3, 2, 1 above the level and age.
    uint32_t key = v.channel != free_voice ? 0x1000000u | uint32_t(v.quiet) << 16
                   : v.patch == program    ? 0x3000000u
                                           : 0x2000000u;
    key |= uint16_t(seq_state.clock - v.stamp);
    if (key > best_key) {
      best = i;
      best_key = key;
    }
  }
  if (seq_voices[best].channel != free_voice) key_off(best);
  return best;
}
#endif

// Volume and expression: levels on the velocity's curve, added to it.
#ifdef FMDRIVER_IMAGE
extern "C" uint8_t control_attenuation(uint8_t channel);  // controller.S
#else
uint8_t control_attenuation(uint8_t channel) {
  const channel_t& c = seq_channels[channel];
  return uint8_t(level_attenuation[(c.volume ^ default_level) >> 3] + level_attenuation[(c.expression ^ default_level) >> 3]);
}
#endif

uint8_t note_attenuation(uint8_t channel, uint8_t velocity) {
  return uint8_t(level_attenuation[velocity >> 3] + level_attenuation[channel_levels[channel] >> 3] +
                 control_attenuation(channel));
}

// Operator registers in the order of the patch record's byte pairs.
const uint8_t operator_register[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};

// A total level register with `attenuation` added (KSL bits kept).
uint8_t attenuated(uint8_t level, uint8_t attenuation) {
  uint8_t total = uint8_t((level & 0x3F) + attenuation);
  return uint8_t((level & 0xC0) | (total > 0x3F ? 0x3F : total));
}

// One operator slot from the patch bytes first, first + 2, ... first + 8
// but its total level (set_levels). Unchanged registers are not written.
void load_operator(uint8_t slot, uint8_t first) {
  for (uint8_t r = 0; r < 5; ++r)
    if (r != 1) update_register(uint8_t(operator_register[r] + slot), seq_state.patch[first + 2 * r]);
}

void set_level(uint8_t slot, uint8_t byte, uint8_t attenuation) {
  update_register(uint8_t(0x40 + slot), attenuated(seq_state.patch[byte], attenuation));
}

// The levels of a two-operator voice whose modulator is `mod`. The carrier
// is what is heard; in additive mode (connection bit set) the modulator is
// heard too.
CALLED_FROM_ASSEMBLY void set_levels(uint8_t mod, uint8_t attenuation) {
  set_level(mod, 2, (seq_state.patch[10] & 1) ? attenuation : 0);
  set_level(uint8_t(mod + 3), 3, attenuation);
}

// A two-operator patch on OPL channel `index`.
void load_patch(uint8_t index) {
  uint8_t mod = modulator_slot[index];
  load_operator(mod, 0);
  load_operator(uint8_t(mod + 3), 1);
  update_register(uint8_t(0xC0 + index), seq_state.patch[10]);
}

void melodic_note_on(uint8_t channel, uint8_t note, uint8_t velocity) {
  uint8_t program = seq_channels[channel].program;
  uint8_t index = voice_sounding(channel, note);
  if (index != free_voice) key_off(index);  // struck again: same voice, new attack
  else index = choose_voice(program);

  voice_t* v = &seq_voices[index];
  fetch_patch(program);
  if (v->patch != program) load_patch(index);  // else only the levels follow the velocity
  v->patch = program;
  v->quiet = note_attenuation(channel, velocity);
  set_levels(modulator_slot[index], v->quiet);
  v->channel = channel;
  v->note = note;
  v->stamp = seq_state.clock;
  set_voice_pitch(index);
}

// Drums: the bass drum is a two-operator patch on channel 6; the others
// are one slot each, patched from the record's modulator bytes.
void drum_note_on(uint8_t drum, uint8_t note, uint8_t velocity) {
  uint8_t channel = uint8_t(first_drum_channel + drum);
  uint8_t program = seq_channels[channel].program;
  uint8_t attenuation = note_attenuation(channel, velocity);
  uint8_t slot = drum_slot[drum];
  fetch_patch(program);
  if (drum == 0) {
    load_patch(6);
    set_levels(slot, attenuation);
  } else {
    load_operator(slot, 0);
    set_level(slot, 2, attenuation);
  }
  set_pitch(drum_pitch_channel[drum], channel, note);  // key bits stay 0 in rhythm mode

  uint8_t bit = uint8_t(0x10 >> drum);
  uint8_t keys = seq_state.shadow[reg_rhythm];
  if (keys & bit) write_register(reg_rhythm, keys & uint8_t(~bit));  // a new hit needs a 0-1 edge
  write_register(reg_rhythm, keys | bit);
  seq_state.drum_note[drum] = note;
}

void note_on(uint8_t channel, uint8_t note, uint8_t velocity) {
  ++seq_state.clock;
  if (!channel_levels[channel]) return;  // muted
  if (seq_state.rhythm && channel >= first_drum_channel) drum_note_on(uint8_t(channel - first_drum_channel), note, velocity);
  else melodic_note_on(channel, note, velocity);
}

#ifndef FMDRIVER_IMAGE
void note_off(uint8_t channel, uint8_t note) {
  ++seq_state.clock;
  if (seq_state.rhythm && channel >= first_drum_channel) {
    uint8_t drum = uint8_t(channel - first_drum_channel);
    if (seq_state.drum_note[drum] == note) update_register(reg_rhythm, seq_state.shadow[reg_rhythm] & uint8_t(~(0x10 >> drum)));
    return;
  }
  uint8_t index = voice_sounding(channel, note);
  if (index == free_voice) return;
  if (seq_channels[channel].flags & pedal_down) seq_voices[index].note |= held_note;
  else key_off(index);
}
#endif

#ifndef FMDRIVER_IMAGE
void repitch_channel(uint8_t channel) {
  for (uint8_t i = 0; i < voice_count; ++i)
    if (sounds_for(i, channel)) set_voice_pitch(i);
}
#endif

void forget_patches() {
  for (uint8_t i = 0; i < voice_count; ++i) seq_voices[i].patch = no_patch;
}

CALLED_FROM_ASSEMBLY void set_rhythm(uint8_t on) {
  if (on == seq_state.rhythm) return;
  silence_channel(16);
  // Drums and melodic voices share the slots of channels 6-8.
  forget_patches();
  seq_state.rhythm = on;
  update_register(reg_rhythm, uint8_t((seq_state.shadow[reg_rhythm] & 0xC0) | (on ? rhythm_mode_bit : 0)));
}

#ifndef FMDRIVER_IMAGE
// Volume or expression (`control`, one of the channel's) to `value`, and
// the channel's sounding notes to the new level; the velocity and channel
// level of each stay as they were at its note-on.
void set_loudness(uint8_t channel, uint8_t& control, uint8_t value) {
  uint8_t before = control_attenuation(channel);
  control = value ^ default_level;
  uint8_t change = uint8_t(control_attenuation(channel) - before);
  for (uint8_t i = 0; i < voice_count; ++i)
    if (sounds_for(i, channel)) {
      voice_t& v = seq_voices[i];
      v.quiet = uint8_t(v.quiet + change);
      fetch_patch(v.patch);
      set_levels(modulator_slot[i], v.quiet);
    }
}

// Pedal up: the notes released under it end now.
void release_held(uint8_t channel) {
  for (uint8_t i = 0; i < voice_count; ++i)
    if (sounds_for(i, channel) && (seq_voices[i].note & held_note)) key_off(i);
}

void controller(uint8_t channel, uint8_t number, uint8_t value) {
  channel_t& c = seq_channels[channel];
  switch (number) {
    case 0x06:  // data entry MSB
      if ((c.flags & rpn_0) == rpn_0) c.bend_range = value ^ default_bend_range;
      break;
    case 0x07:
      set_loudness(channel, c.volume, value);
      break;
    case 0x0B:
      set_loudness(channel, c.expression, value);
      break;
    case 0x40:  // sustain pedal
      c.flags = uint8_t((c.flags & rpn_0) | (value & pedal_down));
      if (!(value & pedal_down)) release_held(channel);
      break;
    case 0x62:  // NRPN LSB, MSB: none of ours
    case 0x63:
      c.flags &= uint8_t(~rpn_0);
      break;
    case 0x64:
      c.flags = uint8_t((c.flags & ~rpn_lsb_0) | (value ? 0 : rpn_lsb_0));
      break;
    case 0x65:
      c.flags = uint8_t((c.flags & ~rpn_msb_0) | (value ? 0 : rpn_msb_0));
      break;
    case 0x66:  // marker: the caller sees it in the status byte
      if (value) music_status_write(value);
      break;
    case 0x67:
      set_rhythm(value ? 1 : 0);
      break;
    case 0x68:  // pitch up, 1/128 semitone a step
    case 0x69:  // pitch down
      seq_channels[channel].fine = int8_t(number == 0x68 ? value : -value);
      repitch_channel(channel);
      break;
    case 0x79:  // reset all controllers, as General MIDI lists them: volume and the bend range stay
      c.flags = 0;
      release_held(channel);
      c.bend = 0;
      repitch_channel(channel);
      set_loudness(channel, c.expression, 127);
      break;
    case 0x7B:  // all notes off
      silence_channel(channel);
      break;
  }
}
#endif

// The timer handler may run between any two statements of the driver's
// functions: the flag that stops it from touching the chip changes first
// (one byte, in one store), and the compiler must not move other stores
// across it.
inline void store_fence() { asm volatile("" : : : "memory"); }

void end_song() {
  seq_state.active = 0;
  store_fence();
  silence_channel(16);
  seq_state.paused = 0;
  music_status_write(0);
}

void skip_bytes(uint32_t count) { music_position += count; }

// A sysex: F0, its length, its bytes. Ours, manufacturer ID 7Dh (kept for
// non-commercial use), carries chip writes: triples r v h, each one write of
// value v | (h & 2) << 6 to register r | (h & 1) << 7, played here, in the
// song's order (registers above F5h, which the chip lacks, are left out).
// Written raw (F0, data, F7, no length), a sysex's first byte with bit 7
// set is an F7 before the end its stated length would give, and the event
// ends there. With a length, the F7 ends it too, or the length does (a
// packet that a later F7 packet continues).
#ifndef FMDRIVER_IMAGE
void sysex() {
  uint32_t end = read_quantity();
  end += music_position;
  uint8_t b = next_byte();
  if (b == chip_writes_id) {
    while (!((b = next_byte()) & 0x80)) {
      uint8_t value = next_byte(), high = next_byte();
      uint8_t reg = uint8_t(b | (high & 1) << 7);
      if (reg <= last_register) write_register(reg, uint8_t(value | (high & 2) << 6));
    }
  }
  while (!(b & 0x80)) b = next_byte();
  if (b != 0xF7 || music_position > end) music_position = end;
}
#endif

// Out of line: inlined, it made the image larger.
[[gnu::noinline]] void system_event(uint8_t status) {
  seq_state.running_status = 0;  // sysex and meta events cancel running status
  switch (status) {
    case 0xFF: {
      uint8_t type = next_byte();
      uint32_t length = read_quantity();
      if (type == 0x2F) {
        end_song();
        return;
      }
      skip_bytes(length);
      break;
    }
    case 0xF0:
      sysex();
      break;
    case 0xF7:  // a packet of any bytes, by its length
      skip_bytes(read_quantity());
      break;
    case 0xF2:  // song position: two data bytes
      skip_bytes(2);
      break;
    case 0xF1:  // time code quarter frame and song select: one data byte
    case 0xF3:
      skip_bytes(1);
      break;
  }
}

void play_event() {
  uint8_t status = next_byte();
  uint8_t first;
  if (status & 0x80) {
    if (status >= 0xF0) {
      system_event(status);
      return;
    }
    seq_state.running_status = status;
    first = next_byte();
  } else {
    first = status;  // running status
    status = seq_state.running_status;
    if (!status) return;  // a data byte with no status to go with it: skipped
  }
  uint8_t kind = status >> 4, channel = status & 15;
  uint8_t second = (kind == 0xC || kind == 0xD) ? 0 : next_byte();
  if (music_overrun) return;  // cut short by the segment's end
  first &= 0x7F;
  second &= 0x7F;
  switch (kind) {
    case 0x8:
      note_off(channel, first);
      break;
    case 0x9:
      if (second) note_on(channel, first, second);
      else note_off(channel, first);
      break;
    case 0xB:
      controller(channel, first, second);
      break;
    case 0xC:
      seq_channels[channel].program = first;
      break;
    case 0xE:  // 14-bit wheel, centre 2000h
      seq_channels[channel].bend = int16_t((int16_t((second << 7) | first) - 0x2000) >> 5);
      repitch_channel(channel);
      break;
  }
}

}  // namespace

extern "C" {

uint8_t channel_levels[16] = {127, 127, 127, 127, 127, 127, 127, 127,
                              127, 127, 127, 127, 127, 127, 127, 127};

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
