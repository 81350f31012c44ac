// The register stream of one OPL2 read as music: each channel's notes from
// its key bit (the drums' from BDh in rhythm mode), the patch its slots hold
// when the note starts, and the chip's state at the end of every song tick.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "adplug_record.h"

namespace kit::adplug {

using Registers = std::array<std::uint8_t, 256>;
using Patch = std::array<std::uint8_t, 11>;  // a CMF instrument record's register bytes

constexpr int kDrums = 5;              // bass drum, snare, tom-tom, cymbal, hi-hat
constexpr int kFirstDrumChannel = 11;  // their MIDI channels in CMF's rhythm mode
constexpr std::uint8_t kModulatorSlot[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
constexpr std::uint8_t kDrumSlot[kDrums] = {0x10, 0x14, 0x12, 0x15, 0x11};
constexpr std::uint8_t kDrumPitchChannel[kDrums] = {6, 7, 8, 8, 7};
constexpr std::uint8_t kOperatorRegister[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};

// A "voice" of the source: OPL channel 0-8, or 9 + drum for the drums.
constexpr int kSourceVoices = 9 + kDrums;
inline bool is_drum(int voice) { return voice >= 9; }
inline int midi_channel_of(int voice) { return is_drum(voice) ? kFirstDrumChannel + voice - 9 : voice; }

struct NoteStart {
  int voice;
  Patch patch;
  int fnumber, block;  // of the channel that carries its pitch
};

struct ScoreTick {
  std::uint64_t tick;
  std::vector<int> ends;  // voices whose note ends here (before anything starts)
  int rhythm = -1;        // 0/1 when rhythm mode changes here
  std::vector<NoteStart> starts;
  std::array<bool, kSourceVoices> sounding{};  // at the end of the tick
  Registers registers{};                       // the chip at the end of the tick
};

struct Score {
  int ticks_per_second;
  std::uint64_t end_tick;
  std::vector<ScoreTick> ticks;  // only the ticks with writes, in order
};

Score read_score(const Recording& recording);

// The register bytes a voice's note plays with, in CMF's record order.
Patch patch_of(const Registers& r, int voice);

}  // namespace kit::adplug
