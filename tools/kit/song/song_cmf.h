// The CMF file as the loader and our FM driver read it: the header fields
// they use, the limits those reads put on a song, and a check of a whole
// file that reports what the driver would do with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets.h"
#include "fmdriver/interface.h"
#include "song_limit.h"  // largest_song: written from the build's FM driver image

namespace kit::cmf {

constexpr std::size_t header_v10_bytes = 0x25;                        // v1.0: one count byte at 24h ends it
constexpr std::size_t header_v11_bytes = fmdriver::cmf_header_bytes;  // v1.1: count word at 24h, tempo word at 26h
constexpr std::size_t record_bytes =
    fmdriver::cmf_instrument_bytes;  // one instrument: 11 register bytes, 5 unused
constexpr std::size_t patch_bytes = 11;

// Header fields the loader reads (music/fm_driver.cpp), little-endian.
constexpr std::size_t at_instruments = fmdriver::cmf_instrument_offset;
constexpr std::size_t at_music = fmdriver::cmf_music_offset;
constexpr std::size_t at_ticks_per_quarter = fmdriver::cmf_ticks_per_quarter;
constexpr std::size_t at_ticks_per_second = fmdriver::cmf_ticks_per_second;
constexpr std::size_t at_title = fmdriver::cmf_title;
constexpr std::size_t at_channels_in_use = fmdriver::cmf_channels_in_use;
constexpr std::size_t at_instrument_count = fmdriver::cmf_instrument_count;
constexpr std::size_t at_tempo = fmdriver::cmf_tempo;

// The loader reaches the song through one far pointer, so the file must fit
// one 64 KB segment from the song's offset in its paragraph, which the driver
// image's size sets: largest_song (song_limit.h, written from the build's
// driver) for the build's template; LoaderLayout::largest_song() for a
// loader made from another.
constexpr std::size_t max_file_bytes = largest_song;
constexpr int min_ticks_per_second = 19;     // 1193180 / tps must fit the timer's 16-bit divisor
constexpr int max_ticks_per_second = 32767;  // the loader widens the word with its sign
constexpr int max_instruments = 127;         // the loader widens the count byte with its sign
constexpr int first_drum_channel = 11;       // rhythm mode: MIDI channels 11-15 are the drums
constexpr int melodic_voices = 9;            // OPL2 melodic channels
constexpr int melodic_voices_with_drums = 6;
constexpr int highest_true_note = 114;           // F#8: the driver plays higher notes an octave lower
constexpr std::uint32_t max_delta = 0x0FFFFFFF;  // four bytes of variable-length quantity

// "0:12.34" for a song tick at `ticks_per_second`, for messages.
std::string song_time(std::uint64_t tick, int ticks_per_second);

// A note of the music block as the driver reads it.
struct Note {
  std::uint64_t start, end;  // song ticks; end = the tick of its note off (or of the song's end)
  int channel, key, velocity;
  bool drum;  // rhythm mode was on and the channel is 11-15
};

// What the music block holds, read the way the driver reads it.
struct Music {
  std::vector<Note> notes;
  std::uint64_t end_tick = 0;  // the end-of-track event, or the last event read
  bool has_end = false;        // FF 2F 00 found
  bool cut_short = false;      // an event ran past the file's end
  int stray_data_bytes = 0;    // data bytes with no status: skipped by the driver
  int meta_events = 0, sysex_events = 0;
  int highest_program = -1;  // of the program changes
  bool rhythm = false;       // rhythm mode turned on at some point
};

Music read_music(const Bytes& file, std::size_t music_offset);

// Checks a CMF file against what the loader and driver need; throws
// tools::Failure "name: problem". Appends "name: ..." warnings for what the
// driver plays in a way the person may not expect; their times count from
// song tick `origin`.
// A file of more than `largest_song` bytes is refused.
void check(const Bytes& file, const std::string& name, Warnings& warnings, std::uint64_t origin = 0,
           std::size_t largest_song = max_file_bytes);

// Warnings of more melodic notes at once than the chip's voices, naming the
// time (empty when none); shared by the CMF check and the MIDI converter.
// Times are counted from song tick `origin` (a converted song starts one
// tick late), ticks as they are in the file.
std::vector<std::string> polyphony_warnings(const Music& music, int ticks_per_second, std::uint64_t origin = 0);

}  // namespace kit::cmf
