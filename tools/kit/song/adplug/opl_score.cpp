// Notes from key edges: a note starts where a channel's key bit goes from 0
// to 1 and is still set at the end of the update, and ends where it is clear
// or keyed again. Only the state at the end of each tick counts, as the
// chip's envelope generator would hardly tell a blip from nothing.
#include "opl_score.h"

namespace kit::adplug {
namespace {

constexpr std::uint8_t kRhythmRegister = 0xBD;
constexpr std::uint8_t kRhythmMode = 0x20;

bool key_of(const Registers& r, int voice) {
  if (is_drum(voice)) return (r[kRhythmRegister] & kRhythmMode) && (r[kRhythmRegister] & (0x10 >> (voice - 9)));
  return r[0xB0 + voice] & 0x20;
}

// The OPL2 has two waveform bits, heard only while 01h's bit 5 allows them
// (else every slot plays a sine), and four connection and feedback bits; an
// OPL3 player's extra bits (C0h's output channels) mean nothing here.
std::uint8_t operator_byte(const Registers& r, int index, int slot) {
  std::uint8_t v = r[kOperatorRegister[index] + slot];
  return index == 4 ? (r[0x01] & 0x20 ? v & 0x03 : 0) : v;
}

}  // namespace

Patch patch_of(const Registers& r, int voice) {
  Patch p{};
  if (is_drum(voice) && voice != 9) {  // one slot, in the modulator's bytes
    int slot = kDrumSlot[voice - 9];
    for (int i = 0; i < 5; ++i) p[2 * i] = operator_byte(r, i, slot);
    return p;
  }
  int channel = is_drum(voice) ? 6 : voice;
  int mod = kModulatorSlot[channel];
  for (int i = 0; i < 5; ++i) {
    p[2 * i] = operator_byte(r, i, mod);
    p[2 * i + 1] = operator_byte(r, i, mod + 3);
  }
  p[10] = r[0xC0 + channel] & 0x0F;
  return p;
}

Score read_score(const Recording& recording) {
  Score score{recording.ticks_per_second, recording.end_tick, {}};
  Registers r{};
  std::array<bool, kSourceVoices> on{};
  bool rhythm = false;
  std::size_t i = 0;
  while (i < recording.writes.size()) {
    ScoreTick t;
    t.tick = recording.writes[i].tick;
    std::array<bool, kSourceVoices> edge{};
    for (; i < recording.writes.size() && recording.writes[i].tick == t.tick; ++i) {
      const ChipWrite& w = recording.writes[i];
      Registers before = r;
      r[w.reg] = w.value;
      for (int v = 0; v < kSourceVoices; ++v)
        if (!key_of(before, v) && key_of(r, v)) edge[v] = true;
    }
    bool now_rhythm = r[kRhythmRegister] & kRhythmMode;
    if (now_rhythm != rhythm) {
      t.rhythm = now_rhythm;
      rhythm = now_rhythm;
    }
    for (int v = 0; v < kSourceVoices; ++v) {
      // In rhythm mode channels 6-8 belong to the drums, whatever their key bits say.
      bool usable = is_drum(v) ? rhythm : !(rhythm && v >= 6);
      bool key = usable && key_of(r, v);
      if (on[v] && (!key || edge[v] || t.rhythm >= 0)) t.ends.push_back(v);
      if (key && (edge[v] || !on[v] || t.rhythm >= 0)) {
        int pitch_channel = is_drum(v) ? kDrumPitchChannel[v - 9] : v;
        int fnumber = r[0xA0 + pitch_channel] | (r[0xB0 + pitch_channel] & 3) << 8;
        t.starts.push_back({v, patch_of(r, v), fnumber, (r[0xB0 + pitch_channel] >> 2) & 7});
      }
      on[v] = key;
    }
    t.sounding = on;
    t.registers = r;
    score.ticks.push_back(std::move(t));
  }
  return score;
}

}  // namespace kit::adplug
