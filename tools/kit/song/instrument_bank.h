// Banks of FM patches a person brings for MIDI conversion, read from their
// public layouts into our CMF records (song_bank.h's Patch):
// - IBK: "IBK" 1Ah, 128 SBI register records of 16 bytes (program 0-127),
//   128 names of 9 bytes.
// - AdLib BNK: a named list of instruments, each as the AdLib instrument
//   format's two operators of 13 parameters and two waveforms; the n-th
//   entry of the name list that is in use is program n.
// - OP2 (DMX GENMIDI): "#OPL_II#", 175 instruments of 36 bytes, the first
//   128 the General MIDI programs (the percussion after them is not used:
//   our drums are the chip's rhythm mode), then 32-byte names. The first of
//   each instrument's two voices is taken; its note offset is not.
#pragma once

#include <map>
#include <string>

#include "assets.h"
#include "song_bank.h"

namespace kit::bank {

struct BankFile {
  std::map<int, Patch> programs;     // the programs it defines
  std::map<int, std::string> names;  // their names in the bank, where it has them
  std::string kind;                  // "IBK", "BNK" or "OP2"
};

// Which layout it is comes from the first bytes. Throws tools::Failure
// "path: problem".
BankFile read_bank(const Bytes& file, const std::string& path);

}  // namespace kit::bank
