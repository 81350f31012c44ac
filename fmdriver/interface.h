// The FM driver's interface, the one vocabulary of everything that calls it
// or reads what it plays: the driver itself (driver.cpp), the loader
// (music/fm_driver.cpp), the host player, the construction kit and the
// tests. Freestanding: constants only, for the real-mode build and the host
// alike. What each function does is in README.md, "Calling it".
#pragma once
#include <stdint.h>

namespace fmdriver {

// Function numbers, passed in BX (signed).
constexpr int16_t fn_base_port = -3;
constexpr int16_t fn_close = -2;
constexpr int16_t fn_ready = -1;  // the chip test, then INT 8 is hooked
constexpr int16_t fn_version = 0;
constexpr int16_t fn_status_address = 1;
constexpr int16_t fn_instruments = 2;
constexpr int16_t fn_system_clock = 3;
constexpr int16_t fn_song_clock = 4;
constexpr int16_t fn_transpose = 5;
constexpr int16_t fn_start_song = 6;
constexpr int16_t fn_stop_song = 7;
constexpr int16_t fn_reset = 8;
constexpr int16_t fn_pause = 9;
constexpr int16_t fn_resume = 10;
constexpr int16_t fn_channel_table = 12;
constexpr int16_t fn_extended = 14;  // a chip register through the driver's copy
constexpr int16_t fn_highest = 14;

// Results in AX.
constexpr uint16_t result_done = 0;
constexpr uint16_t result_refused = 1;       // 6-10: nothing changed (see README.md for when)
constexpr uint16_t result_version = 0x0100;  // function 0: 1.00
constexpr uint16_t result_unknown = 0xFFFF;  // a number the driver does not have, with CF set

// Function 3's name for the BIOS's 18.2 Hz clock (the PIT's divisor 0, 65536).
constexpr uint16_t bios_clock_name = 0xFFFF;
// The PIT's input clock: functions 3 and 4 take 1193180 / Hz.
constexpr int32_t pit_clock_hz = 1193180;

// The CMF header (version 1.1), byte offsets from the file's start; words
// are little-endian. The loader reads the instrument and music offsets, the
// ticks per second and the count; the driver reads only the blocks they point
// to. The other fields are for the tools that write and check songs.
constexpr uint16_t cmf_version = 0x04;  // 0101h: 1.1
constexpr uint16_t cmf_instrument_offset = 0x06;
constexpr uint16_t cmf_music_offset = 0x08;
constexpr uint16_t cmf_ticks_per_quarter = 0x0A;
constexpr uint16_t cmf_ticks_per_second = 0x0C;
constexpr uint16_t cmf_title = 0x0E;  // offsets of strings, 0 for none
constexpr uint16_t cmf_composer = 0x10;
constexpr uint16_t cmf_remarks = 0x12;
constexpr uint16_t cmf_channels_in_use = 0x14;   // 16 bytes, 1 for a channel the song uses
constexpr uint16_t cmf_instrument_count = 0x24;  // the loader reads the low byte, signed: at most 127
constexpr uint16_t cmf_tempo = 0x26;
constexpr uint16_t cmf_header_bytes = 0x28;    // version 1.0's ends after the count byte
constexpr uint16_t cmf_instrument_bytes = 16;  // one instrument record: 11 register bytes, 5 unused

}  // namespace fmdriver
