// The CMF sequencer. The music block is a MIDI track body: variable-length
// deltas in song clock ticks, running status, channel messages; sysex and
// meta events are skipped by their stated lengths. Nine melodic OPL voices,
// six when rhythm mode gives channels 6-8 to the five drums.
#include "sequencer.h"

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
#ifdef FMDRIVER_IMAGE
// Written by hand for the image (pitch.S, reading.S): the same rules as the
// C++ below in about half the bytes.
uint16_t pitch_registers(int16_t pitch);
uint8_t next_byte();
uint32_t read_quantity();
#endif
}

namespace {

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
constexpr uint8_t last_register = 0xF5;
constexpr uint8_t chip_writes_id = 0x7D;      // the sysex of raw chip writes

struct voice_t {
  uint8_t channel;   // MIDI channel of the sounding note, free_voice if none
  uint8_t note;
  uint8_t patch;     // program whose patch the OPL channel holds
  uint8_t quiet;     // attenuation of its note, from velocity and channel level
  uint16_t stamp;    // event count at its last key-on or key-off
};

struct channel_t {
  int16_t bend;      // pitch wheel, 1/128 semitone (+-2 semitones in all)
  uint8_t program;
  int8_t fine;       // controllers 68h/69h, 1/128 semitone
};

struct sequencer_t {
  uint32_t wait;         // ticks until the next event
  uint8_t running_status;
  uint8_t active, paused;
  uint16_t instrument_segment, instrument_offset, instrument_count;
  int8_t transpose;
  uint8_t rhythm;
  uint8_t drum_note[5];
  uint16_t clock;        // counts note events, for least-recently-used voice choice
  voice_t voices[voice_count];
  channel_t channels[16];
  uint8_t patch[11];     // register bytes of the program being loaded
  uint8_t shadow[last_register + 1];  // what the chip's registers hold
};

sequencer_t seq;

// Modulator slot of each OPL channel; its carrier is 3 slots above.
const uint8_t modulator_slot[voice_count] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// Attenuation in 0.75 dB steps for a velocity or channel level (by its top
// four bits): 40 log10(v / 127) dB, the usual MIDI velocity curve, taken at
// the top of each band so that 127 is full level.
const uint8_t level_attenuation[16] = {63, 49, 40, 33, 27, 23, 19, 16, 13, 11, 9, 7, 5, 3, 2, 0};

// Used for a program beyond the song's instrument table: a plain electric
// piano, so that such notes still sound.
const uint8_t default_patch[11] = {0x21, 0x21, 0x1A, 0x00, 0xF2, 0xF2, 0x35, 0x45, 0x00, 0x00, 0x0A};

// Drum slots (the bass drum's modulator; its carrier is 13h) and the
// channels that carry their pitch.
const uint8_t drum_slot[5] = {0x10, 0x14, 0x12, 0x15, 0x11};
const uint8_t drum_pitch_channel[5] = {6, 7, 8, 8, 7};

// One copy in the image: inlined, each of its dozen callers grew. Register
// and value (both below 100h) travel as whole registers, which spares the
// callers widening them from bytes.
[[gnu::noinline]] void write_register(unsigned reg, unsigned value) {
  seq.shadow[reg] = value;
  opl_port_write(reg, value);
}
// Writes only what changes: each write costs the chip's settling time.
void update_register(unsigned reg, unsigned value) {
  if (seq.shadow[reg] != value) write_register(reg, value);
}

// A program's register bytes into seq.patch, which the loads below read.
void fetch_patch(uint8_t program) {
  for (uint8_t i = 0; i < sizeof seq.patch; ++i)
    seq.patch[i] = program < seq.instrument_count
                       ? far_read8(seq.instrument_segment, uint16_t(seq.instrument_offset + program * 16u + i))
                       : default_patch[i];
}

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
// with transpose, bend and fine tuning; `key` is the key-on bit to set.
void set_pitch(uint8_t index, uint8_t channel, uint8_t note, uint8_t key) {
  const channel_t& c = seq.channels[channel];
  uint16_t r = pitch_registers(int16_t((note + seq.transpose) * 128 + c.bend + c.fine));
  update_register(uint8_t(0xA0 + index), uint8_t(r));
  update_register(uint8_t(0xB0 + index), uint8_t(key | (r >> 8)));
}

void set_voice_pitch(uint8_t index) {
  const voice_t& v = seq.voices[index];
  set_pitch(index, v.channel, v.note, key_on_bit);
}

// ---------------------------------------------------------------- voices

void key_off(uint8_t index) {
  voice_t& v = seq.voices[index];
  update_register(uint8_t(0xB0 + index), seq.shadow[0xB0 + index] & uint8_t(~key_on_bit));
  v.channel = free_voice;
  v.stamp = seq.clock;
}

// Whether voice `index` sounds a note of `channel` (16: of any channel).
bool sounds_for(uint8_t index, uint8_t channel) {
  uint8_t c = seq.voices[index].channel;
  return c != free_voice && (channel == 16 || c == channel);
}

// The voice that sounds `note` on `channel`, or free_voice.
uint8_t voice_sounding(uint8_t channel, uint8_t note) {
  for (uint8_t i = 0; i < voice_count; ++i)
    if (seq.voices[i].channel == channel && seq.voices[i].note == note) return i;
  return free_voice;
}

uint8_t melodic_voices() { return seq.rhythm ? melodic_voices_in_rhythm_mode : voice_count; }

// Keys off every voice of `channel` (16: of every channel), drums included.
void silence_channel(uint8_t channel) {
  for (uint8_t i = 0; i < voice_count; ++i)
    if (sounds_for(i, channel)) key_off(i);
  if (seq.rhythm) {
    uint8_t keys = seq.shadow[reg_rhythm];
    for (uint8_t d = 0; d < 5; ++d)
      if (channel == 16 || channel == first_drum_channel + d) keys &= uint8_t(~(0x10 >> d));
    update_register(reg_rhythm, keys);
  }
}

// A voice in its release (keyed off: free) before any that sounds: one that
// already holds the patch, else the one that fell silent longest ago. With
// none free, the quietest sounding voice (the most attenuation from its
// velocity and channel level), and of equally quiet ones the one keyed on
// longest ago: it is keyed off first, so that the new note gets an attack
// of its own.
uint8_t choose_voice(uint8_t program) {
  uint8_t best = 0;
  uint32_t best_key = 0;
  for (uint8_t i = 0; i < melodic_voices(); ++i) {
    const voice_t& v = seq.voices[i];
    // Free with the patch, free, sounding: 3, 2, 1 above the level and age.
    uint32_t key = v.channel != free_voice ? 0x1000000u | uint32_t(v.quiet) << 16
                   : v.patch == program    ? 0x3000000u
                                           : 0x2000000u;
    key |= uint16_t(seq.clock - v.stamp);
    if (key > best_key) {
      best = i;
      best_key = key;
    }
  }
  if (seq.voices[best].channel != free_voice) key_off(best);
  return best;
}

uint8_t note_attenuation(uint8_t channel, uint8_t velocity) {
  return uint8_t(level_attenuation[velocity >> 3] + level_attenuation[channel_levels[channel] >> 3]);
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
    if (r != 1) update_register(uint8_t(operator_register[r] + slot), seq.patch[first + 2 * r]);
}

void set_level(uint8_t slot, uint8_t byte, uint8_t attenuation) {
  update_register(uint8_t(0x40 + slot), attenuated(seq.patch[byte], attenuation));
}

// The levels of a two-operator voice whose modulator is `mod`. The carrier
// is what is heard; in additive mode (connection bit set) the modulator is
// heard too.
void set_levels(uint8_t mod, uint8_t attenuation) {
  set_level(mod, 2, (seq.patch[10] & 1) ? attenuation : 0);
  set_level(uint8_t(mod + 3), 3, attenuation);
}

// A two-operator patch on OPL channel `index`.
void load_patch(uint8_t index) {
  uint8_t mod = modulator_slot[index];
  load_operator(mod, 0);
  load_operator(uint8_t(mod + 3), 1);
  update_register(uint8_t(0xC0 + index), seq.patch[10]);
}

void melodic_note_on(uint8_t channel, uint8_t note, uint8_t velocity) {
  uint8_t program = seq.channels[channel].program;
  uint8_t index = voice_sounding(channel, note);
  if (index != free_voice) key_off(index);  // struck again: same voice, new attack
  else index = choose_voice(program);

  voice_t* v = &seq.voices[index];
  fetch_patch(program);
  if (v->patch != program) load_patch(index);  // else only the levels follow the velocity
  v->patch = program;
  v->quiet = note_attenuation(channel, velocity);
  set_levels(modulator_slot[index], v->quiet);
  v->channel = channel;
  v->note = note;
  v->stamp = seq.clock;
  set_voice_pitch(index);
}

// Drums: the bass drum is a two-operator patch on channel 6; the others
// are one slot each, patched from the record's modulator bytes.
void drum_note_on(uint8_t drum, uint8_t note, uint8_t velocity) {
  uint8_t channel = uint8_t(first_drum_channel + drum);
  uint8_t program = seq.channels[channel].program;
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
  set_pitch(drum_pitch_channel[drum], channel, note, 0);  // key bits stay 0 in rhythm mode

  uint8_t bit = uint8_t(0x10 >> drum);
  uint8_t keys = seq.shadow[reg_rhythm];
  if (keys & bit) write_register(reg_rhythm, keys & uint8_t(~bit));  // a new hit needs a 0-1 edge
  write_register(reg_rhythm, keys | bit);
  seq.drum_note[drum] = note;
}

void note_on(uint8_t channel, uint8_t note, uint8_t velocity) {
  ++seq.clock;
  if (!channel_levels[channel]) return;  // muted
  if (seq.rhythm && channel >= first_drum_channel) drum_note_on(uint8_t(channel - first_drum_channel), note, velocity);
  else melodic_note_on(channel, note, velocity);
}

void note_off(uint8_t channel, uint8_t note) {
  ++seq.clock;
  if (seq.rhythm && channel >= first_drum_channel) {
    uint8_t drum = uint8_t(channel - first_drum_channel);
    if (seq.drum_note[drum] == note) update_register(reg_rhythm, seq.shadow[reg_rhythm] & uint8_t(~(0x10 >> drum)));
    return;
  }
  uint8_t index = voice_sounding(channel, note);
  if (index != free_voice) key_off(index);
}

void repitch_channel(uint8_t channel) {
  for (uint8_t i = 0; i < voice_count; ++i)
    if (sounds_for(i, channel)) set_voice_pitch(i);
}

void forget_patches() {
  for (uint8_t i = 0; i < voice_count; ++i) seq.voices[i].patch = no_patch;
}

void set_rhythm(uint8_t on) {
  if (on == seq.rhythm) return;
  silence_channel(16);
  // Drums and melodic voices share the slots of channels 6-8.
  forget_patches();
  seq.rhythm = on;
  update_register(reg_rhythm, uint8_t((seq.shadow[reg_rhythm] & 0xC0) | (on ? rhythm_mode_bit : 0)));
}

void controller(uint8_t channel, uint8_t number, uint8_t value) {
  switch (number) {
    case 0x66:  // marker: the caller sees it in the status byte
      if (value) music_status_write(value);
      break;
    case 0x67:
      set_rhythm(value ? 1 : 0);
      break;
    case 0x68:  // pitch up, 1/128 semitone a step
    case 0x69:  // pitch down
      seq.channels[channel].fine = int8_t(number == 0x68 ? value : -value);
      repitch_channel(channel);
      break;
    case 0x7B:  // all notes off
      silence_channel(channel);
      break;
  }
}

// The timer handler may run between any two statements of the driver's
// functions: the flag that stops it from touching the chip changes first
// (one byte, in one store), and the compiler must not move other stores
// across it.
inline void store_fence() { asm volatile("" : : : "memory"); }

void end_song() {
  seq.active = 0;
  store_fence();
  silence_channel(16);
  seq.paused = 0;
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
[[gnu::noinline]] void sysex() {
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

void system_event(uint8_t status) {
  seq.running_status = 0;  // sysex and meta events cancel running status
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
    seq.running_status = status;
    first = next_byte();
  } else {
    first = status;  // running status
    status = seq.running_status;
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
      seq.channels[channel].program = first;
      break;
    case 0xE:  // 14-bit wheel, centre 2000h; 1/32 of a step is 1/128 semitone
      seq.channels[channel].bend = int16_t((int16_t((second << 7) | first) - 0x2000) >> 5);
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
  seq.rhythm = 0;
  seq.clock = 0;
  for (voice_t& v : seq.voices) {
    v.channel = free_voice;
    v.patch = no_patch;
    v.stamp = 0;
  }
}

uint16_t seq_reset() {
  if (seq.active) return 1;
  silence_channel(16);
  set_rhythm(0);
  seq.instrument_count = 0;
  forget_patches();
  seq.transpose = 0;
  for (uint8_t c = 0; c < 16; ++c) channel_levels[c] = 127;
  return 0;
}

void seq_set_instruments(uint16_t segment, uint16_t offset, uint16_t count) {
  seq.instrument_segment = segment;
  seq.instrument_offset = offset;
  seq.instrument_count = count;
  forget_patches();
}

uint16_t seq_start(uint16_t segment, uint16_t offset) {
  if (seq.active) return 1;
  set_rhythm(0);
  for (uint8_t c = 0; c < 16; ++c) seq.channels[c] = channel_t{0, 0, 0};
  music_segment = segment;
  music_position = offset;
  music_overrun = 0;
  seq.running_status = 0;
  seq.wait = read_quantity();
  seq.paused = 0;
  music_status_write(0xFF);
  store_fence();
  seq.active = 1;
  if (music_overrun) end_song();
  return 0;
}

uint16_t seq_stop() {
  if (!seq.active) return 1;
  end_song();
  return 0;
}

uint16_t seq_pause() {
  if (!seq.active || seq.paused) return 1;
  seq.paused = 1;
  store_fence();
  silence_channel(16);
  return 0;
}

uint16_t seq_resume() {
  if (!seq.paused) return 1;
  seq.paused = 0;
  return 0;
}

void seq_transpose(int16_t semitones) {
  seq.transpose = int8_t(semitones);
  repitch_channel(16);
}

void seq_tick() {
  if (!seq.active || seq.paused) return;
  // The events of a tick come one after another while their deltas are 0.
  while (seq.wait == 0) {
    play_event();
    if (!seq.active) return;
    seq.wait = read_quantity();
    if (music_overrun) {  // the block ran out at the end of its segment
      end_song();
      return;
    }
  }
  --seq.wait;
}

uint16_t seq_register(uint16_t write, uint16_t reg, uint16_t value, uint16_t mask) {
  if (reg > last_register) return 0xFFFF;
  uint8_t old = seq.shadow[reg];
  if (write) write_register(uint8_t(reg), uint8_t((old & ~mask) | (value & mask)));
  return old;
}

}  // extern "C"
