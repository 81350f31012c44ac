/*
 * Turns register writes, fed in time order, into notes with start, end, pitch and bends. Each
 * write first updates a register copy; the old and new values give the key edges, and pitch and
 * level are read back from the copy. The open slots of channels and drums hold indexes into the
 * note list, so a later write can close or retune a note that is still keyed. The free functions
 * convert block and F-number to hertz and MIDI pitch, run a whole log through a decoder, and
 * format notes as text.
 */
#include "opl_notes.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "config.h"

namespace pcsim {

namespace {

// The two masks are equal but belong to different registers: this one to BDh, the next to B0h-B8h.
constexpr uint8_t kRhythmBit = 0x20;
constexpr uint8_t kKeyOnBit = 0x20;

// The 40h-register slot offset whose level sounds at the start of a note.
uint8_t sounding_slot(uint8_t channel, OplDrum drum) {
  switch (drum) {
    case OplDrum::hi_hat: return 0x11;   // channel 7 modulator
    case OplDrum::snare: return 0x14;    // channel 7 carrier
    case OplDrum::tom_tom: return 0x12;  // channel 8 modulator
    case OplDrum::cymbal: return 0x15;   // channel 8 carrier
    case OplDrum::bass_drum:             // channel 6 carrier, as melodic
    case OplDrum::none: break;
  }
  // Slots come in banks of three channels, 8 apart, with carriers 3 above modulators: channel 4
  // gives 1 * 8 + 1 + 3 = 0Ch.
  return uint8_t((channel / 3) * 8 + channel % 3 + 3);
}

// The channel whose A0h/B0h pair tunes the drum.
uint8_t drum_channel(OplDrum drum) {
  switch (drum) {
    case OplDrum::bass_drum: return 6;
    case OplDrum::snare:
    case OplDrum::hi_hat: return 7;
    default: return 8;
  }
}

}  // namespace

double opl_frequency_hz(uint8_t block, uint16_t fnum, double clock_hz) {
  // Block 4 with F-number 580 gives 580 * 49716 / 65536, about 440 Hz. The mask keeps the shift
  // between 13 and 20.
  return fnum * clock_hz / double(1u << (20 - (block & 7)));
}

double midi_pitch(double frequency_hz) {
  // The negated test also catches NaN, which a plain <= 0 would let through.
  if (!(frequency_hz > 0)) return -std::numeric_limits<double>::infinity();
  return 69.0 + 12.0 * std::log2(frequency_hz / 440.0);
}

double opl_pitch(uint8_t block, uint16_t fnum, double clock_hz) {
  return midi_pitch(opl_frequency_hz(block, fnum, clock_hz));
}

const char* drum_name(OplDrum drum) {
  switch (drum) {
    case OplDrum::hi_hat: return "hi-hat";
    case OplDrum::cymbal: return "cymbal";
    case OplDrum::tom_tom: return "tom-tom";
    case OplDrum::snare: return "snare";
    case OplDrum::bass_drum: return "bass drum";
    case OplDrum::none: break;
  }
  return "melodic";
}

double OplNote::pitch_at(uint64_t time) const {
  double p = pitch;
  for (const auto& b : bends) {
    // A change exactly at the asked time already counts. Stopping early relies on the bends being
    // in time order.
    if (b.time > time) break;
    p = b.pitch;
  }
  return p;
}

OplNoteDecoder::OplNoteDecoder(double clock_hz) : clock_hz_(clock_hz) {}

void OplNoteDecoder::write(uint64_t time, uint8_t reg, uint8_t value) {
  // The old value must be kept before the store, because edges are found by comparing the two. The
  // store comes before the handlers, because they read the pitch from regs_.
  const uint8_t old = regs_[reg];
  regs_[reg] = value;
  if (reg >= 0xA0 && reg <= 0xA8) {
    const uint8_t ch = reg - 0xA0;
    melodic_pitch_written(time, ch);
    if (ch >= 6) drum_pitch_written(time, ch);
  } else if (reg >= 0xB0 && reg <= 0xB8) {
    const uint8_t ch = reg - 0xB0;
    Open& slot = melodic_[ch];
    const bool was = old & kKeyOnBit, is = value & kKeyOnBit;
    if (!was && is) {
      start(time, ch, OplDrum::none, slot);
    } else if (was && !is) {
      // The registers start at zero, so a key bit that was set means start() has already put a
      // valid index in the slot.
      notes_[slot.note].end = time;
      slot.note = -1;
    } else {
      melodic_pitch_written(time, ch);
    }
    if (ch >= 6) drum_pitch_written(time, ch);
  } else if (reg == 0xBD) {
    rhythm_written(time, old, value);
  }
}

void OplNoteDecoder::melodic_pitch_written(uint64_t time, uint8_t channel) {
  if (melodic_[channel].note >= 0) retune(time, channel, melodic_[channel]);
}

void OplNoteDecoder::drum_pitch_written(uint64_t time, uint8_t channel) {
  for (int bit = 4; bit >= 0; --bit) {
    if (drums_[bit].note >= 0 && drum_channel(OplDrum(bit)) == channel) retune(time, channel, drums_[bit]);
  }
}

void OplNoteDecoder::rhythm_written(uint64_t time, uint8_t old_bd, uint8_t new_bd) {
  for (int bit = 4; bit >= 0; --bit) {
    const uint8_t mask = uint8_t(1u << bit);
    const bool was = (old_bd & kRhythmBit) && (old_bd & mask);
    const bool is = (new_bd & kRhythmBit) && (new_bd & mask);
    Open& slot = drums_[bit];
    if (!was && is) {
      start(time, drum_channel(OplDrum(bit)), OplDrum(bit), slot);
    } else if (was && !is) {
      notes_[slot.note].end = time;
      slot.note = -1;
    }
  }
}

void OplNoteDecoder::start(uint64_t time, uint8_t channel, OplDrum drum, Open& slot) {
  OplNote n;
  n.start = time;
  n.channel = channel;
  n.drum = drum;
  n.block = (regs_[0xB0 + channel] >> 2) & 7;
  // With A0h = 44h and B0h = 32h the F-number is 244h = 580 and the block is 4.
  n.fnum = uint16_t(regs_[0xA0 + channel] | (regs_[0xB0 + channel] & 3) << 8);
  n.pitch = opl_pitch(n.block, n.fnum, clock_hz_);
  n.attenuation = regs_[0x40 + sounding_slot(channel, drum)] & 0x3F;
  // An index stays valid when notes_ grows and reallocates; a pointer would not.
  slot.note = int(notes_.size());
  notes_.push_back(std::move(n));
}

void OplNoteDecoder::retune(uint64_t time, uint8_t channel, Open& slot) {
  OplNote& n = notes_[slot.note];
  const uint8_t block = (regs_[0xB0 + channel] >> 2) & 7;
  const uint16_t fnum = uint16_t(regs_[0xA0 + channel] | (regs_[0xB0 + channel] & 3) << 8);
  const double pitch = opl_pitch(block, fnum, clock_hz_);
  if (time == n.start) {
    n.block = block;
    n.fnum = fnum;
    n.pitch = pitch;
    return;
  }
  // Several writes at one time make one change: the last one's.
  if (!n.bends.empty() && n.bends.back().time == time) n.bends.pop_back();
  const uint8_t before_block = n.bends.empty() ? n.block : n.bends.back().block;
  const uint16_t before_fnum = n.bends.empty() ? n.fnum : n.bends.back().fnum;
  // The same frequency in another block (F-number halved per block up) is
  // no change of pitch.
  if (uint32_t(fnum) << block == uint32_t(before_fnum) << before_block) return;
  n.bends.push_back({time, pitch, block, fnum});
}

std::vector<OplNote> decode_opl_notes(const std::vector<TimedOplWrite>& writes, double clock_hz) {
  OplNoteDecoder d(clock_hz);
  for (const auto& w : writes) d.write(w.time, w.reg, w.value);
  return d.notes();
}

std::vector<OplNote> decode_opl_notes(const std::vector<OplWrite>& writes, double clock_hz) {
  OplNoteDecoder d(clock_hz);
  for (const auto& w : writes) d.write(w.time_ns, w.reg, w.value);
  return d.notes();
}

std::string pitch_name(double pitch) {
  if (!std::isfinite(pitch)) return "silent";
  static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const long n = std::lround(pitch);
  const long cents = std::lround((pitch - double(n)) * 100.0);
  // Division truncates toward zero, so negative numbers are shifted by 11 to round down: -1 gives
  // octave -2 and, with the wrapped remainder 11, the name B-2.
  const long octave = (n >= 0 ? n / 12 : (n - 11) / 12) - 1;
  char buf[32];
  if (cents == 0) {
    std::snprintf(buf, sizeof buf, "%s%ld", names[((n % 12) + 12) % 12], octave);
  } else {
    std::snprintf(buf, sizeof buf, "%s%ld%+ldc", names[((n % 12) + 12) % 12], octave, cents);
  }
  return buf;
}

std::string describe(const OplNote& note) {
  char buf[160];
  std::string end = note.end ? std::to_string(*note.end) : std::string();
  std::string who = note.is_drum() ? drum_name(note.drum) : "ch" + std::to_string(note.channel);
  std::snprintf(buf, sizeof buf, "t=%llu..%s %s %s (%.2f, block %u F-number %u)", (unsigned long long)note.start,
                end.c_str(), who.c_str(), pitch_name(note.pitch).c_str(), note.pitch, note.block, note.fnum);
  // Bends are appended to the string, not to buf, so their number is not bound by its size.
  std::string s = buf;
  for (const auto& b : note.bends) { s += " -> " + pitch_name(b.pitch) + " at " + std::to_string(b.time); }
  return s;
}

}  // namespace pcsim
