// The CMF sequencer: reads a music block event by event on the song clock and
// plays it on an OPL2 through the chip's registers. Plain procedures over one
// static record, compiled twice: into the driver image (g++ -m16) and for the
// host (tests, previews). Each build supplies the hooks below: the image
// (driver.cpp) the chip's ports and the status byte; the host player those
// and far_read8, which only the host's C++ reads with (the image's
// hand-written routines read the caller's memory themselves).
#pragma once
#include <stdint.h>

extern "C" {

// ---------------------------------------------------------------- hooks

// One write to the chip: register index, then value. The driver waits on the
// chip after each half; the host build records the pair.
void opl_port_write(uint8_t reg, uint8_t value);
#ifndef FMDRIVER_IMAGE
// One byte of real-mode memory at segment:offset (the music block and the
// instrument table lie in the caller's memory, not the driver's).
uint8_t far_read8(uint16_t segment, uint16_t offset);
#endif
// The caller's status byte: FFh from the start of a song, a marker's value at
// each marker, 0 once the song has ended or was stopped.
void music_status_write(uint8_t value);

// ---------------------------------------------------------------- sequencer

// Every chip register to a known state: all voices keyed off, rhythm mode
// off, waveform select enabled (01h bit 5), the shadow copy in step.
void seq_chip_init();
// Forgets the song and the instruments and keys everything off; transpose 0,
// every channel level 127. Returns 1 (and changes nothing) while a song is
// active (playing or paused), else 0.
uint16_t seq_reset();
// The song's instrument table: `count` records of 16 bytes at segment:offset.
void seq_set_instruments(uint16_t segment, uint16_t offset, uint16_t count);
// Starts the music block at segment:offset; 1 if a song is already active
// (nothing changes then), else 0.
uint16_t seq_start(uint16_t segment, uint16_t offset);
// Stops the song, silent at once; 1 if none was active, else 0.
uint16_t seq_stop();
// Holds the song clock with every voice keyed off; 1 if nothing plays.
uint16_t seq_pause();
// Lets a paused song go on from where it was held; 1 if none is paused.
uint16_t seq_resume();
// Shifts every note by `semitones` (signed), sounding ones included.
void seq_transpose(int16_t semitones);
// One tick of the song clock: plays every event that falls due.
void seq_tick();

// Sixteen bytes, one per MIDI channel: its level, 0 (muted) to 127 (full,
// the default), applied at each note-on on top of the velocity.
extern uint8_t channel_levels[16];

// Direct access to a chip register through the shadow copy: returns the
// register's value before the call; when `write` is non-zero, the register
// becomes (old & ~mask) | (value & mask). Registers above F5h return FFFFh.
uint16_t seq_register(uint16_t write, uint16_t reg, uint16_t value, uint16_t mask);

}  // extern "C"
