// Byte offsets and sizes of the sequencer's records (sequencer_records.h)
// and the constants its hand-written routines share with the C++. A .S file
// goes through the C preprocessor, so pitch.S, reading.S, controller.S and
// voices.S take them from here; sequencer_records.h pins every offset and
// size against the records with static_assert and builds its constants from
// these, so that a changed field stops the build instead of misreading it.
#ifndef FMDRIVER_SEQUENCER_OFFSETS_H
#define FMDRIVER_SEQUENCER_OFFSETS_H

// seq_state (sequencer_t).
#define SEQ_INSTRUMENT_SEGMENT 8
#define SEQ_INSTRUMENT_OFFSET 10
#define SEQ_INSTRUMENT_COUNT 12
#define SEQ_TRANSPOSE 14
#define SEQ_RHYTHM 15
#define SEQ_DRUM_NOTE 16
#define SEQ_CLOCK 22
#define SEQ_PATCH 24
#define SEQ_SHADOW 35  // what the chip's registers hold, 0 to LAST_REGISTER

// seq_voices[VOICE_COUNT] (voice_t).
#define VOICE_COUNT 9
#define VOICE_SIZE 6
#define VOICE_CHANNEL 0  // FREE_VOICE if none
#define VOICE_NOTE 1     // with HELD_NOTE set once released under the pedal
#define VOICE_PATCH 2
#define VOICE_QUIET 3
#define VOICE_STAMP 4  // word
#define MELODIC_VOICES_IN_RHYTHM_MODE 6

// seq_channels[16] (channel_t): 1 << CHANNEL_SHIFT bytes, so the assembly
// finds a record with a shift.
#define CHANNEL_SHIFT 3
#define CHANNEL_SIZE (1 << CHANNEL_SHIFT)
#define CHANNEL_BEND 0  // word
#define CHANNEL_PROGRAM 2
#define CHANNEL_FINE 3
#define CHANNEL_VOLUME 4      // XOR DEFAULT_LEVEL
#define CHANNEL_EXPRESSION 5  // XOR DEFAULT_LEVEL
#define CHANNEL_BEND_RANGE 6  // XOR DEFAULT_BEND_RANGE
#define CHANNEL_FLAGS 7

// channel_t::flags (sequencer_records.h says what they mean).
#define RPN_MSB_0 0x01
#define RPN_LSB_0 0x02
#define RPN_0 (RPN_MSB_0 | RPN_LSB_0)  // RPN 0 selected: data entry sets the bend range
#define PEDAL_DOWN 0x40

// Defaults, which the channel record keeps its values as the XOR from.
#define DEFAULT_LEVEL 0x7F  // volume and expression
#define DEFAULT_BEND_RANGE 2

#define FREE_VOICE 0xFF        // voice_t::channel of a voice not sounding
#define HELD_NOTE 0x80         // voice_t::note: released, ringing on under the pedal
#define FIRST_DRUM_CHANNEL 11  // MIDI channels 11-15: BD, SD, TT, CY, HH
#define CHIP_WRITES_ID 0x7D    // the sysex of raw chip writes

// Chip registers.
#define LAST_REGISTER 0xF5
#define REG_RHYTHM 0xBD  // bits 7-6 depths, 5 rhythm mode, 4-0 drum keys
#define KEY_ON_BIT 0x20  // in B0h-B8h

// A patch: the register bytes of a program, the first PATCH_BYTES of its
// CMF instrument record (fmdriver::cmf_instrument_bytes in interface.h).
#define PATCH_BYTES 11
#define CMF_INSTRUMENT_SHIFT 4
#define CMF_INSTRUMENT_BYTES (1 << CMF_INSTRUMENT_SHIFT)

#endif
