/*
 * Collects song events in whatever order the calls add them, then serialises them into a CMF image
 * held in memory. The adding methods all funnel into one event list; build() and
 * oracle_rule_broken() each walk a sorted copy of it, so the check sees events in the order the
 * file holds them. Absolute ticks become deltas only while writing. Instruments are numbered by
 * their place in the list, which also decides where the music block starts.
 */
#include "cmf_builder.h"

#include <algorithm>
#include <stdexcept>

namespace fmtest {

using namespace fmdriver;

namespace {

// Ranks for events sharing a tick, lowest first. Programs and controllers come ahead of notes so
// that a note on the same tick already sounds with them, and offs precede ons so that a key can
// end and be struck again on one tick.
enum Order { kProgram = 0, kControl = 1, kOff = 2, kOn = 3 };

// Stores the low byte first and overwrites in place, so `out` must already reach at + 2 bytes.
void put_word(Bytes& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

}  // namespace

void put_vlq(Bytes& out, uint32_t value) {
  // Five groups of 7 bits cover all 32 bits of the value.
  uint8_t groups[5];
  int n = 0;
  // Runs at least once, so 0 still yields one byte. 4000h gives the groups 0, 0, 1, written in
  // reverse as 81 80 00.
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value);
  while (n > 1) out.push_back(groups[--n] | 0x80);
  out.push_back(groups[0]);
}

CmfBuilder& CmfBuilder::instrument(const Instrument& regs) {
  instruments_.push_back(regs);
  return *this;
}

CmfBuilder& CmfBuilder::add(uint32_t tick, int order, Bytes bytes) {
  events_.push_back({tick, order, std::move(bytes)});
  return *this;
}

CmfBuilder& CmfBuilder::program(uint32_t tick, uint8_t channel, uint8_t program) {
  return add(tick, kProgram, {uint8_t(0xC0 | channel), program});
}

CmfBuilder& CmfBuilder::note(uint32_t on, uint32_t off, uint8_t channel, uint8_t key, uint8_t velocity) {
  // Equal ticks are refused too: the off would sort before its own on and the note would never
  // end.
  if (off <= on) throw std::invalid_argument("note: off before on");
  add(on, kOn, {uint8_t(0x90 | channel), key, velocity});
  return add(off, kOff, {uint8_t(0x90 | channel), key, 0});
}

CmfBuilder& CmfBuilder::controller(uint32_t tick, uint8_t channel, uint8_t number, uint8_t value) {
  return add(tick, kControl, {uint8_t(0xB0 | channel), number, value});
}

CmfBuilder& CmfBuilder::bend(uint32_t tick, uint8_t channel, uint16_t value) {
  return add(tick, kControl, {uint8_t(0xE0 | channel), uint8_t(value & 0x7F), uint8_t(value >> 7 & 0x7F)});
}

CmfBuilder& CmfBuilder::raw(uint32_t tick, Bytes bytes) { return add(tick, kOff, std::move(bytes)); }

CmfBuilder& CmfBuilder::running_status(bool on) {
  running_status_ = on;
  return *this;
}

CmfBuilder& CmfBuilder::end_at(uint32_t tick) {
  end_tick_ = tick;
  return *this;
}

std::vector<CmfBuilder::Event> CmfBuilder::sorted() const {
  std::vector<Event> e = events_;
  // Stability matters: events of equal tick and rank keep the order they were added in, as
  // controller sequences and raw bytes relying on running status need.
  std::stable_sort(e.begin(), e.end(), [](const Event& a, const Event& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  return e;
}

uint32_t CmfBuilder::end_tick() const {
  uint32_t last = 0;
  for (const auto& e : events_) last = std::max(last, e.tick);
  // A negative end_tick_ means none was set. An end before the last event is raised to that
  // event's tick, which keeps the final delta in build() from wrapping below zero.
  return end_tick_ >= 0 ? std::max(last, uint32_t(end_tick_)) : last;
}

Bytes CmfBuilder::build() const {
  Bytes out(cmf_header_bytes, 0);
  out[0] = 'C', out[1] = 'T', out[2] = 'M', out[3] = 'F';
  out[4] = 0x01, out[5] = 0x01;  // v1.1
  put_word(out, cmf_instrument_offset, cmf_header_bytes);
  put_word(out, cmf_music_offset, music_offset());
  // Two quarters pass per second at 120 BPM, so 96 ticks per second gives 48.
  put_word(out, cmf_ticks_per_quarter, uint16_t(tps_ / 2));  // ticks per quarter at 120 BPM
  put_word(out, cmf_ticks_per_second, tps_);
  for (const auto& e : events_) {
    if (e.bytes[0] < 0xF0) out[cmf_channels_in_use + (e.bytes[0] & 15)] = 1;
  }
  put_word(out, cmf_instrument_count, uint16_t(instruments_.size()));
  put_word(out, cmf_tempo, 120);
  for (const auto& ins : instruments_) {
    out.insert(out.end(), ins.begin(), ins.end());
    // Pads the 11 register bytes to a 16-byte record.
    out.insert(out.end(), 16 - ins.size(), 0);
  }
  uint32_t now = 0;
  uint8_t last_status = 0;
  for (const auto& e : sorted()) {
    put_vlq(out, e.tick - now);
    now = e.tick;
    const uint8_t status = e.bytes[0];
    const bool repeat = running_status_ && status < 0xF0 && status == last_status;
    out.insert(out.end(), e.bytes.begin() + (repeat ? 1 : 0), e.bytes.end());
    // Zero equals no channel status, so the next channel message is written in full.
    last_status = status < 0xF0 ? status : 0;  // sysex and metas cancel it
  }
  put_vlq(out, end_tick() - now);
  out.insert(out.end(), {0xFF, 0x2F, 0x00});
  return out;
}

// Replays the sorted events against a small model of programs, sounding keys and busy voices, and
// returns at the first breach. An empty song passes.
std::string CmfBuilder::oracle_rule_broken() const {
  const auto events = sorted();
  if (!events.empty() && events.front().tick != 0)
    return "the first event is not at tick 0 (AdPlug drops the first delta)";
  bool has_program[16] = {};
  bool sounding[16][128] = {};
  bool rhythm = false;
  int voices_busy = 0;
  for (const auto& e : events) {
    const uint8_t status = e.bytes[0], ch = status & 15;
    const std::string at = " at tick " + std::to_string(e.tick);
    switch (status >> 4) {
      case 0x8: return "8n note off" + at;
      case 0xF: return "system or meta event" + at;
      case 0xC:
        if (e.tick != 0) return "program change after tick 0" + at;
        if (e.bytes[1] >= instruments_.size()) return "program without an instrument" + at;
        has_program[ch] = true;
        break;
      case 0xB:
        if (e.bytes[1] == 0x67) {
          if (e.tick != 0) return "rhythm mode switched after tick 0" + at;
          rhythm = e.bytes[2] != 0;
        }
        break;
      case 0x9: {
        const uint8_t key = e.bytes[1];
        const bool drum = rhythm && ch >= 11;
        if (e.bytes[2] == 0) {
          // Only an off for a key that is sounding frees a voice; a stray one changes nothing.
          if (sounding[ch][key] && !drum) --voices_busy;
          sounding[ch][key] = false;
          break;
        }
        if (e.tick == 0) return "note at tick 0 (AdPlug replays tick 0 at the song's end)" + at;
        if (!has_program[ch]) return "note on a channel without a program change" + at;
        if (key > 107) return "note above 107" + at;
        if (sounding[ch][key]) return "note struck again while sounding" + at;
        sounding[ch][key] = true;
        // Drums short-circuit before the increment and take no voice. Without rhythm mode the
        // tenth simultaneous note makes 10 > 9 and is reported.
        if (!drum && ++voices_busy > (rhythm ? 6 : 9))
          return "more notes at once than voices (AdPlug steals without a key-off)" + at;
        break;
      }
      default: break;
    }
  }
  return "";
}

}  // namespace fmtest
