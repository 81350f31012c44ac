// Shared by the video card tests: a bare 1 MB guest memory and a card on
// the I/O bus as the machine would see it (unclaimed ports read FFh).
#pragma once
#include <cstdint>
#include <vector>

#include "../../pcsim/video/video_adapter.h"

namespace pcsim::video_test {

class VectorMemory : public GuestMemory {
 public:
  VectorMemory() : bytes(1 << 20, 0) {}
  uint8_t read8(uint32_t linear) override { return bytes[linear & 0xFFFFF]; }
  void write8(uint32_t linear, uint8_t v) override { bytes[linear & 0xFFFFF] = v; }
  std::vector<uint8_t> bytes;
};

struct Card {
  explicit Card(AdapterConfig config, double cpu_mhz = 33.0, double cpi = 4.0)
      : clock(cpu_mhz, cpi), adapter(config, clock) {}

  uint8_t in(uint16_t port) { return adapter.claims(port) ? adapter.in8(port) : 0xFF; }
  void out(uint16_t port, uint8_t v) {
    if (adapter.claims(port)) adapter.out8(port, v);
  }
  // A 16-bit OUT of an index/value pair: low byte to the index port.
  void out_pair(uint16_t port, uint8_t index, uint8_t value) {
    out(port, index);
    out(port + 1, value);
  }
  uint8_t read_indexed(uint16_t port, uint8_t index) {
    out(port, index);
    return in(port + 1);
  }
  BiosRegs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0,
                 uint16_t di = 0) {
    BiosRegs r;
    r.set_ax(ax);
    r.set_bx(bx);
    r.set_cx(cx);
    r.set_dx(dx);
    r.es = es;
    r.set_di(di);
    handled = adapter.int10(r, memory);
    return r;
  }

  Clock clock;
  VideoAdapter adapter;
  VectorMemory memory;
  bool handled = false;
};

inline AdapterConfig config_of(AdapterFamily family) {
  AdapterConfig c;
  c.family = family;
  return c;
}

}  // namespace pcsim::video_test
