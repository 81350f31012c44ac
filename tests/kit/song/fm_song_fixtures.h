// FM songs of our own in the formats AdPlug plays, written from their public
// layouts: one register stream (millisecond times) encoded as a DOSBox
// capture (DRO v2), id Software's IMF (type 0, 560 Hz), a VGM 1.51 for the
// YM3812 and its gzipped VGZ, and an RdosPlay RAW capture.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fm_songs {

using Bytes = std::vector<std::uint8_t>;

struct Write {
  std::uint32_t ms;
  std::uint8_t reg, value;
};
using Stream = std::vector<Write>;

// The writes in time order (those of one time as written).
inline Stream in_time_order(Stream s) {
  std::stable_sort(s.begin(), s.end(), [](const Write& a, const Write& b) { return a.ms < b.ms; });
  return s;
}

inline void put_le(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A two-operator patch on OPL channel `ch` (modulator then carrier bytes).
struct Voice {
  std::uint8_t mult[2], level[2], attack[2], sustain[2], wave[2], feedback;
};
inline void patch(Stream& s, std::uint32_t ms, int ch, const Voice& v) {
  static const std::uint8_t mod[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
  for (int op = 0; op < 2; ++op) {
    std::uint8_t slot = std::uint8_t(mod[ch] + 3 * op);
    s.push_back({ms, std::uint8_t(0x20 + slot), v.mult[op]});
    s.push_back({ms, std::uint8_t(0x40 + slot), v.level[op]});
    s.push_back({ms, std::uint8_t(0x60 + slot), v.attack[op]});
    s.push_back({ms, std::uint8_t(0x80 + slot), v.sustain[op]});
    s.push_back({ms, std::uint8_t(0xE0 + slot), v.wave[op]});
  }
  s.push_back({ms, std::uint8_t(0xC0 + ch), v.feedback});
}
inline void key(Stream& s, std::uint32_t ms, int ch, int fnumber, int block, bool on) {
  s.push_back({ms, std::uint8_t(0xA0 + ch), std::uint8_t(fnumber)});
  s.push_back({ms, std::uint8_t(0xB0 + ch), std::uint8_t((on ? 0x20 : 0) | block << 2 | fnumber >> 8)});
}

const Voice kPiano = {{0x01, 0x01}, {0x10, 0x00}, {0xF2, 0xF2}, {0x44, 0x44}, {0, 0}, 0x04};
const Voice kOrgan = {{0x21, 0x21}, {0x1A, 0x04}, {0xF0, 0xF0}, {0x05, 0x05}, {1, 0}, 0x01};
const Voice kBass = {{0x00, 0x01}, {0x12, 0x02}, {0xF5, 0xF3}, {0x33, 0x35}, {2, 0}, 0x0A};

// Notes whose pitches our driver reaches exactly, three patches, a level
// played through the velocity: what needs no raw chip write.
inline Stream plain_song() {
  Stream s = {{0, 0x01, 0x20}, {0, 0xBD, 0x00}};
  patch(s, 0, 0, kPiano);
  patch(s, 0, 1, kOrgan);
  patch(s, 0, 2, kBass);
  const int melody[8][2] = {{580, 4}, {651, 4}, {435, 5}, {387, 5}, {580, 4}, {517, 4}, {460, 4}, {410, 4}};
  for (int i = 0; i < 8; ++i) {
    std::uint32_t t = 50 + 250 * std::uint32_t(i);
    key(s, t, 0, melody[i][0], melody[i][1], true);
    key(s, t + 200, 0, melody[i][0], melody[i][1], false);
  }
  for (int i = 0; i < 4; ++i) {
    std::uint32_t t = 50 + 500 * std::uint32_t(i);
    if (i == 2) s.push_back({t, 0x44, 0x04 + 5});  // softer by 5 steps (a velocity)
    key(s, t, 1, i % 2 ? 460 : 387, 3, true);
    key(s, t + 480, 1, i % 2 ? 460 : 387, 3, false);
    key(s, t, 2, i % 2 ? 517 : 435, 2, true);
    key(s, t + 300, 2, i % 2 ? 517 : 435, 2, false);
  }
  return in_time_order(s);
}

// A song played `times` times, one every `period_ms`.
inline Stream repeated(const Stream& once, int times, std::uint32_t period_ms) {
  Stream s;
  for (int i = 0; i < times; ++i)
    for (Write w : once) s.push_back({w.ms + std::uint32_t(i) * period_ms, w.reg, w.value});
  return in_time_order(s);
}
// The plain song over a minute: 30 times, each one after the last has ended
// (it ends at 2,030 ms), and once more.
inline Stream minute_song() { return repeated(plain_song(), 31, 2100); }

// What CMF's events cannot all say: a slide and a vibrato (bends), a slide
// past the wheel's two semitones, a level slide under a held note, a pitch
// below the driver's F-number table (50 kHz tables' C), rhythm mode with a
// bass drum and a hi-hat.
inline Stream effects_song() {
  Stream s = {{0, 0x01, 0x20}, {0, 0xBD, 0xE0}};
  patch(s, 0, 0, kPiano);
  patch(s, 0, 1, kOrgan);
  patch(s, 0, 6, kBass);
  s.push_back({0, 0x31, 0x01}), s.push_back({0, 0x51, 0x00}), s.push_back({0, 0x71, 0xF6}),
      s.push_back({0, 0x91, 0x06});
  key(s, 20, 0, 435, 4, true);  // slide up a tone, then a vibrato
  for (int i = 1; i <= 10; ++i) key(s, 20 + 20 * std::uint32_t(i), 0, 435 + 5 * i, 4, true);
  for (int i = 0; i < 8; ++i) key(s, 240 + 25 * std::uint32_t(i), 0, i % 2 ? 490 : 480, 4, true);
  key(s, 450, 0, 480, 4, false);
  key(s, 500, 0, 345, 4, true);  // slide up an octave
  for (int i = 1; i <= 20; ++i) key(s, 500 + 10 * std::uint32_t(i), 0, 345 + 17 * i, 4, true);
  key(s, 800, 0, 685, 4, false);
  key(s, 60, 1, 343, 4, true);  // a C of 50 kHz tables: a raw write
  for (int i = 1; i <= 8; ++i)
    s.push_back({60 + 40 * std::uint32_t(i), 0x44, std::uint8_t(0x04 + 3 * i)});  // fading
  key(s, 500, 1, 343, 4, false);
  for (int i = 0; i < 6; ++i) {  // bass drum and hi-hat
    std::uint32_t t = 40 + 150 * std::uint32_t(i);
    key(s, t, 6, 400, 2, false);
    key(s, t, 7, 500, 3, false);
    s.push_back({t, 0xBD, std::uint8_t(0xE0 | (i % 2 ? 0x01 : 0x10))});
    s.push_back({t + 100, 0xBD, 0xE0});
  }
  return in_time_order(s);
}

inline Bytes dro(const Stream& s) {
  std::map<int, int> code;
  for (const Write& w : s) code.emplace(w.reg, 0);
  Bytes codemap;
  for (auto& [reg, c] : code) {
    c = int(codemap.size());
    codemap.push_back(std::uint8_t(reg));
  }
  // Codes have seven bits (bit 7 picks the second chip), two are the delays.
  if (codemap.size() > 126)
    throw std::length_error("a DRO v2 codemap holds 126 registers besides its delay codes");
  std::uint8_t short_code = std::uint8_t(codemap.size()), long_code = std::uint8_t(codemap.size() + 1);
  Bytes pairs;
  std::uint32_t now = 0;
  for (const Write& w : s) {
    std::uint32_t wait = w.ms - now;
    while (wait >= 256) {
      std::uint32_t n = std::min<std::uint32_t>(wait / 256, 256);
      pairs.insert(pairs.end(), {long_code, std::uint8_t(n - 1)});
      wait -= n * 256;
    }
    if (wait) pairs.insert(pairs.end(), {short_code, std::uint8_t(wait - 1)});
    now = w.ms;
    pairs.insert(pairs.end(), {std::uint8_t(code[w.reg]), w.value});
  }
  Bytes b = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'};
  put_le(b, 2, 2), put_le(b, 0, 2);
  put_le(b, std::uint32_t(pairs.size() / 2), 4);
  put_le(b, now, 4);
  b.insert(b.end(), {0, 0, 0, short_code, long_code, std::uint8_t(codemap.size())});
  b.insert(b.end(), codemap.begin(), codemap.end());
  b.insert(b.end(), pairs.begin(), pairs.end());
  return b;
}

// Type 0: records from the first byte, the first one empty; each record's
// delay is the wait after it, in 1/560 s.
inline Bytes imf(const Stream& s) {
  Bytes b = {0, 0};
  auto tick = [](std::uint32_t ms) { return (ms * 560 + 500) / 1000; };
  put_le(b, s.empty() ? 0 : tick(s[0].ms), 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    b.insert(b.end(), {s[i].reg, s[i].value});
    put_le(b, i + 1 < s.size() ? tick(s[i + 1].ms) - tick(s[i].ms) : 0, 2);
  }
  return b;
}

// A VGM for the YM3812, or with `opl3` for the YMF262: its writes to the
// first register bank, and those of `second` to the other (5Fh).
inline Bytes vgm(const Stream& s, bool opl3, const Stream& second) {
  Stream all = s;
  for (Write w : second) all.push_back({w.ms, std::uint8_t(w.reg), std::uint8_t(w.value)});
  std::vector<bool> high(all.size());
  for (std::size_t i = s.size(); i < all.size(); ++i) high[i] = true;
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return all[a].ms < all[b].ms; });
  Bytes data;
  std::uint32_t samples = 0;
  for (std::size_t i : order) {
    const Write& w = all[i];
    std::uint32_t at = w.ms * 441 / 10;
    for (std::uint32_t wait = at - samples; wait;) {
      std::uint32_t n = std::min<std::uint32_t>(wait, 65535);
      data.push_back(0x61), put_le(data, n, 2);
      wait -= n;
    }
    samples = at;
    data.insert(data.end(), {std::uint8_t(!opl3 ? 0x5A : high[i] ? 0x5F : 0x5E), w.reg, w.value});
  }
  data.push_back(0x66);
  Bytes b(0x80, 0);
  b[0] = 'V', b[1] = 'g', b[2] = 'm', b[3] = ' ';
  auto at = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  at(0x04, std::uint32_t(0x80 + data.size() - 4));
  at(0x08, 0x151);
  at(0x18, samples);
  at(0x34, 0x80 - 0x34);
  at(opl3 ? 0x5C : 0x50, opl3 ? 14318180 : 3579545);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline Bytes vgm(const Stream& s) { return vgm(s, false, {}); }
inline Bytes gzip(const Bytes& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);  // 31: a gzip wrapper
  Bytes out(deflateBound(&z, uLong(in.size())) + 32);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// RdosPlay RAW: "RAWADATA", the timer divisor of its clock, then (value,
// register) pairs; register 0 is a wait of `value` clocks, FFFFh the end.
inline Bytes rdos_raw(const Stream& s) {
  Bytes b = {'R', 'A', 'W', 'A', 'D', 'A', 'T', 'A'};
  put_le(b, 1193, 2);  // about 1,000 Hz
  std::uint32_t now = 0;
  for (const Write& w : s) {
    for (std::uint32_t wait = w.ms - now; wait;) {
      std::uint32_t n = std::min<std::uint32_t>(wait, 255);
      b.insert(b.end(), {std::uint8_t(n), 0});
      wait -= n;
    }
    now = w.ms;
    b.insert(b.end(), {w.value, w.reg});
  }
  b.insert(b.end(), {0xFF, 0xFF});
  return b;
}

struct Format {
  const char* name;    // the file's extension
  const char* adplug;  // AdPlug's name for it (the start of gettype())
  Bytes (*encode)(const Stream&);
};
inline Bytes vgz(const Stream& s) { return gzip(vgm(s)); }
const Format kFormats[] = {
    {"dro", "DOSBox Raw OPL v2.0", dro}, {"imf", "IMF File Format", imf},        {"vgm", "Video Game Music", vgm},
    {"vgz", "Video Game Music", vgz},    {"raw", "Raw AdLib Capture", rdos_raw},
};

}  // namespace fm_songs
