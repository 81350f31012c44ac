// The chip's state at each key-on, read from a register log: for a melodic
// channel its F-number, block, both slots' 20h/40h/60h/80h/E0h and C0h at the
// end of the tick its key bit rose; for a drum (BDh bits in rhythm mode) its
// slots and its pitch channel. Also what sounds at any tick, for comparing
// two renders frame by frame. Written apart from the transcriber, from the
// chip's register map.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace opl_states {

struct LogWrite {
  std::uint64_t tick;
  std::uint8_t reg, value;
};

struct KeyOn {
  std::uint64_t tick;
  int voice;                        // OPL channel 0-8, 9 + drum (BD, SD, TT, CY, HH)
  std::vector<std::uint8_t> state;  // the registers named above, as an OPL2 has them
};

inline std::string describe(const KeyOn& k) {
  std::ostringstream o;
  o << "tick " << k.tick << " voice " << k.voice << ":" << std::hex;
  for (auto b : k.state) o << ' ' << int(b);
  return o.str();
}

class Chip {
 public:
  std::array<std::uint8_t, 256> r{};
  bool rhythm() const { return r[0xBD] & 0x20; }
  bool key(int voice) const {
    if (voice >= 9) return rhythm() && (r[0xBD] & (0x10 >> (voice - 9)));
    return (r[0xB0 + voice] & 0x20) && !(rhythm() && voice >= 6);
  }
  std::uint8_t slot_byte(int base, int slot) const {
    std::uint8_t v = r[base + slot];
    return base == 0xE0 ? (r[0x01] & 0x20 ? v & 3 : 0) : v;  // without 01h bit 5 every slot is a sine
  }
  std::vector<std::uint8_t> state(int voice) const {
    static const int mod[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
    static const int drum_slot[5] = {0x10, 0x14, 0x12, 0x15, 0x11};
    static const int drum_pitch[5] = {6, 7, 8, 8, 7};
    int pitch = voice >= 9 ? drum_pitch[voice - 9] : voice;
    std::vector<std::uint8_t> s = {r[0xA0 + pitch], std::uint8_t(r[0xB0 + pitch] & 0x1F)};
    std::vector<int> slots;
    if (voice < 9) slots = {mod[voice], mod[voice] + 3};
    else if (voice == 9) slots = {0x10, 0x13};
    else slots = {drum_slot[voice - 9]};
    for (int slot : slots)
      for (int base : {0x20, 0x40, 0x60, 0x80, 0xE0}) s.push_back(slot_byte(base, slot));
    if (voice <= 9) s.push_back(r[0xC0 + (voice == 9 ? 6 : voice)] & 0x0F);
    return s;
  }
};

// Key-ons up to tick `until`; a log's ticks shifted down by `delay`.
inline std::vector<KeyOn> key_ons(const std::vector<LogWrite>& log, std::uint64_t until, std::uint64_t delay = 0) {
  std::vector<KeyOn> out;
  Chip chip;
  std::size_t i = 0;
  while (i < log.size() && log[i].tick <= until + delay) {
    std::uint64_t tick = log[i].tick;
    std::array<bool, 14> rose{};
    for (; i < log.size() && log[i].tick == tick; ++i) {
      Chip before = chip;
      chip.r[log[i].reg] = log[i].value;
      for (int v = 0; v < 14; ++v) rose[v] = rose[v] || (!before.key(v) && chip.key(v));
    }
    for (int v = 0; v < 14; ++v)
      if (rose[v] && chip.key(v)) out.push_back({tick - std::min(tick, delay), v, chip.state(v)});
  }
  return out;
}

// The pitches sounding at the end of each of the ticks asked for (ascending):
// per keyed voice its F-number and block, sorted.
inline std::vector<std::vector<int>> sounding(const std::vector<LogWrite>& log,
                                              const std::vector<std::uint64_t>& at, std::uint64_t delay = 0) {
  std::vector<std::vector<int>> out;
  Chip chip;
  std::size_t i = 0;
  for (std::uint64_t t : at) {
    for (; i < log.size() && log[i].tick <= t + delay; ++i) chip.r[log[i].reg] = log[i].value;
    std::vector<int> set;
    for (int v = 0; v < 14; ++v)
      if (chip.key(v)) {
        auto s = chip.state(v);
        set.push_back(s[0] | s[1] << 8);
      }
    std::sort(set.begin(), set.end());
    out.push_back(set);
  }
  return out;
}

// Source key-ons without a key-on of the same state within `slack` ticks in
// the other list (voices may differ: the driver picks its own channels).
inline std::vector<KeyOn> unmatched(const std::vector<KeyOn>& want, std::vector<KeyOn> got,
                                    std::uint64_t slack = 1) {
  std::vector<KeyOn> missing;
  std::vector<bool> used(got.size());
  for (const KeyOn& k : want) {
    bool found = false;
    for (std::size_t j = 0; j < got.size() && !found; ++j) {
      if (used[j] || got[j].state != k.state) continue;
      std::uint64_t d = got[j].tick > k.tick ? got[j].tick - k.tick : k.tick - got[j].tick;
      if (d <= slack) used[j] = found = true;
    }
    if (!found) missing.push_back(k);
  }
  return missing;
}

}  // namespace opl_states
