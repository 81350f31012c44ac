// Tracker songs of our own, written from the formats' public descriptions:
// an HSC (HSC-Tracker / AdLib Composer: 128 twelve-byte instruments, a
// 51-byte order list, patterns of 64 rows x 9 channels x 2 bytes) and a RAD
// 1.0 (Reality AdLib Tracker: header, instruments by number, order list, 32
// pattern offsets, packed patterns). Each plays a short tune on two channels.
#pragma once

#include <cstdint>
#include <vector>

namespace fm_trackers {

using Bytes = std::vector<std::uint8_t>;

// Two patches as the formats' instrument bytes list them (their own orders).
constexpr std::uint8_t kHscPiano[12] = {0x01, 0x01, 0x00, 0x10, 0xF2, 0xF2, 0x44, 0x44, 0x04, 0x00, 0x00, 0x00};
constexpr std::uint8_t kHscOrgan[12] = {0x21, 0x21, 0x04, 0x1A, 0xF0, 0xF0, 0x05, 0x05, 0x01, 0x00, 0x01, 0x00};

// Notes per row (0: nothing) for channel 0 and 1: a scale over a bass.
constexpr int kRows = 16;
constexpr int kMelody[kRows] = {1, 0, 3, 0, 5, 0, 6, 0, 8, 0, 10, 0, 12, 0, 13, 0};
constexpr int kBass[kRows] = {1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
constexpr int kNotes = 10;  // notes struck in all

// HSC: a note byte (bit 7: the effect byte picks an instrument instead) and
// an effect byte per channel and row; order list entries end with FFh.
inline Bytes hsc() {
  Bytes b(128 * 12, 0);
  for (int i = 0; i < 12; ++i) b[std::size_t(i)] = kHscPiano[i], b[std::size_t(12 + i)] = kHscOrgan[i];
  Bytes order(51, 0xFF);
  order[0] = 0;
  b.insert(b.end(), order.begin(), order.end());
  Bytes pattern(64 * 9 * 2, 0);
  auto cell = [&](int row, int ch, int note, int effect) {
    pattern[std::size_t((row * 9 + ch) * 2)] = std::uint8_t(note);
    pattern[std::size_t((row * 9 + ch) * 2 + 1)] = std::uint8_t(effect);
  };
  cell(0, 0, 0x80, 0);  // instruments first
  cell(0, 1, 0x80, 1);
  for (int r = 0; r < kRows; ++r) {
    if (kMelody[r]) cell(r + 1, 0, 12 * 4 + kMelody[r], 0);
    if (kBass[r]) cell(r + 1, 1, 12 * 2 + kBass[r], 0);
  }
  b.insert(b.end(), pattern.begin(), pattern.end());
  return b;
}

// RAD 1.0: per used line its number (bit 7: the last line), per used
// channel its number (bit 7: the last channel), the note (bits 6-4 octave,
// 3-0 note, bit 7 the instrument's bit 4), the instrument's low bits and
// the effect (0: no parameter byte follows).
constexpr std::uint8_t kRadPiano[11] = {0x01, 0x01, 0x10, 0x00, 0xF2, 0xF2, 0x44, 0x44, 0x04, 0x00, 0x00};
constexpr std::uint8_t kRadOrgan[11] = {0x21, 0x21, 0x1A, 0x04, 0xF0, 0xF0, 0x05, 0x05, 0x01, 0x01, 0x00};

inline Bytes rad() {
  const char sig[] = "RAD by REALiTY!!";
  Bytes b(sig, sig + 16);
  b.push_back(0x10);  // version 1.0
  b.push_back(0x06);  // no description, 50 Hz, speed 6
  b.push_back(1), b.insert(b.end(), kRadPiano, kRadPiano + 11);
  b.push_back(2), b.insert(b.end(), kRadOrgan, kRadOrgan + 11);
  b.push_back(0);
  b.push_back(1), b.push_back(0);  // order list: pattern 0
  std::size_t table = b.size();
  b.resize(table + 64, 0);
  std::size_t at = b.size();
  b[table] = std::uint8_t(at), b[table + 1] = std::uint8_t(at >> 8);
  int last = 0;
  for (int r = 0; r < kRows; ++r)
    if (kMelody[r] || kBass[r]) last = r;
  for (int r = 0; r < kRows; ++r) {
    if (!kMelody[r] && !kBass[r]) continue;
    b.push_back(std::uint8_t(r | (r == last ? 0x80 : 0)));
    auto entry = [&](int ch, int note, int octave, int instrument, bool final) {
      b.push_back(std::uint8_t(ch | (final ? 0x80 : 0)));
      b.push_back(std::uint8_t(octave << 4 | note));
      b.push_back(std::uint8_t(instrument << 4));
    };
    if (kMelody[r]) entry(0, (kMelody[r] - 1) % 12 + 1, 4 + (kMelody[r] - 1) / 12, 1, !kBass[r]);
    if (kBass[r]) entry(1, kBass[r], 2, 2, true);
  }
  return b;
}

}  // namespace fm_trackers
