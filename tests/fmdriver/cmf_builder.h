// Small CMF files for the sequencer's tests: a v1.1 header, instrument
// records, and events placed at absolute song ticks, written out as deltas
// with a final FF 2F 00.
//
// oracle_rule_broken() says whether a song keeps to what AdPlug 2.3.3's CMF
// player plays right, so that a comparison with it only fails on our faults.
// Songs that break the rules on purpose (8n note offs, meta events, sysex,
// notes above 107) are built the same way and checked against the truth.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fmdriver/interface.h"

namespace fmtest {

using Bytes = std::vector<uint8_t>;

// Register bytes 0-10 of an instrument record: 20h, 40h, 60h, 80h, E0h each
// modulator then carrier, then C0h. The record's last five bytes are zero.
using Instrument = std::array<uint8_t, 11>;

// A plain sine organ: both operators at multiple 1, sustained, the carrier at
// full level, the modulator at 48 dB down.
constexpr Instrument kOrgan = {0x21, 0x21, 0x3F, 0x00, 0xF2, 0xF2, 0x33, 0x33, 0x00, 0x00, 0x00};
// A percussive one: no sustain, decays, feedback 3.
constexpr Instrument kPluck = {0x01, 0x01, 0x18, 0x00, 0xF5, 0xF5, 0x45, 0x45, 0x00, 0x00, 0x06};

class CmfBuilder {
 public:
  explicit CmfBuilder(uint16_t ticks_per_second = 96) : tps_(ticks_per_second) {}

  // Program numbers count from 0 in the order added.
  CmfBuilder& instrument(const Instrument& regs);
  CmfBuilder& program(uint32_t tick, uint8_t channel, uint8_t program);
  // Note on at `on`, then its note off (9n with velocity 0) at `off`.
  CmfBuilder& note(uint32_t on, uint32_t off, uint8_t channel, uint8_t key, uint8_t velocity = 127);
  CmfBuilder& controller(uint32_t tick, uint8_t channel, uint8_t number, uint8_t value);
  // 14-bit value, 2000h = centre.
  CmfBuilder& bend(uint32_t tick, uint8_t channel, uint16_t value);
  // Any event's bytes, status byte included (8n note offs, FF metas, F0 sysex).
  CmfBuilder& raw(uint32_t tick, Bytes bytes);
  // Leave out the status byte of a channel message that repeats the last one.
  CmfBuilder& running_status(bool on = true);
  // FF 2F 00 at `tick` instead of at the last event's tick.
  CmfBuilder& end_at(uint32_t tick);

  Bytes build() const;
  // Where in the file the music block starts.
  uint16_t music_offset() const {
    return uint16_t(fmdriver::cmf_header_bytes + fmdriver::cmf_instrument_bytes * instruments_.size());
  }
  uint16_t ticks_per_second() const { return tps_; }
  uint32_t end_tick() const;

  // Empty when AdPlug 2.3.3 plays the song right, else the first rule it breaks.
  std::string oracle_rule_broken() const;

 private:
  struct Event {
    uint32_t tick;
    int order;  // at one tick: programs, controllers, note offs and raw, note ons
    Bytes bytes;
  };
  std::vector<Event> sorted() const;
  CmfBuilder& add(uint32_t tick, int order, Bytes bytes);

  uint16_t tps_;
  std::vector<Instrument> instruments_;
  std::vector<Event> events_;
  bool running_status_ = false;
  int64_t end_tick_ = -1;
};

// Big-endian base-128, bit 7 on every byte but the last.
void put_vlq(Bytes& out, uint32_t value);

}  // namespace fmtest
