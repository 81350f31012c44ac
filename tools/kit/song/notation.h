// The mkcmf notation as read, before it becomes a CMF file: the song clock,
// the instruments, and each voice's tokens kept with their places in the
// file for the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mkcmf::notation {

// Durations count in 1/768 of a whole note: fine enough for 1/64 notes with
// two dots and for triplets.
constexpr int whole = 768;
constexpr std::size_t max_notes = 60000;  // more could never fit 64 KB
constexpr long max_units = 20000L * whole;

struct Token {
  std::string text;
  int line, col;
};

struct Instrument {
  std::string name;
  std::uint8_t regs[11];
};

struct Voice {
  std::string name;
  int line;
  int channel = -1;
  int program = -1;
  int gate = 90;  // percent of a note's length that it sounds
  int velocity = 127;
  std::vector<Token> tokens;
};

struct Note {
  long start;  // in 1/768 whole notes
  long length;
  int key;  // MIDI note, or -1 for a rest
  int line, col;
};

struct Score {
  int tps = 96;
  int bpm = 120;
  std::vector<Instrument> instruments;
  std::vector<Voice> voices;
};

// "name:line[:col]: problem", thrown as tools::Failure.
[[noreturn]] void fail_at(const std::string& name, int line, int col, const std::string& problem);

// A decimal number of at most 9 digits within lo..hi; nothing otherwise.
std::optional<long> parse_int(const std::string& s, long lo, long hi);

// Reads every line of the notation (notation_parse.cpp); `name` is the file
// name in the messages.
Score parse(std::string_view text, const std::string& name);

// One voice's tokens, repeats played out, as notes in time order of the
// writing (notation_expand.cpp); `time` comes back as where the voice ends,
// its last rest included.
std::vector<Note> expand(const Voice& voice, const std::string& name, long& time);

}  // namespace mkcmf::notation
