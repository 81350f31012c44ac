// FM patches for converted songs: our General MIDI bank (gm_bank.txt, built
// into the program) and a person's own SBI files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"

namespace kit::bank {

// The 11 register bytes of a CMF instrument record, modulator then carrier:
// 20h 20h 40h 40h 60h 60h 80h 80h E0h E0h C0h.
using Patch = std::array<std::uint8_t, 11>;

struct Instrument {
  std::string name;
  Patch patch;
};

// The rhythm-mode drums in the order of their MIDI channels 11-15.
enum Drum : int { bass_drum, snare, tom_tom, cymbal, hi_hat };
constexpr int drum_count = 5;

struct Bank {
  std::array<Instrument, 128> programs;
  std::array<Instrument, drum_count> drums;
};

// Parses the bank's text (a program number 0-127 or bd/sd/tt/cy/hh, the
// name, 11 hex bytes, '#' comments); every program and drum exactly once.
// Throws tools::Failure "name:line: problem".
Bank parse(std::string_view text, const std::string& name);

// Our bank, parsed once from the text built into the program.
const Bank& general_midi();

// An SBI file: "SBI" 1Ah, a 32-byte name, the 11 register bytes (and up to
// 5 more, unused). Throws tools::Failure "path: problem".
Patch read_sbi(const Bytes& file, const std::string& path);

}  // namespace kit::bank
