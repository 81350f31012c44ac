// The I/O bus: each port decoded to at most one device, fixed at power-on
// (the first in the list that claims it); unclaimed ports read FFh.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>

#include "clock.h"
#include "port_device.h"

namespace pcsim {

class PortBus {
 public:
  // Null entries (a card not fitted) are skipped.
  explicit PortBus(std::initializer_list<PortDevice*> devices) {
    map_.fill(nullptr);
    for (uint32_t p = 0; p < 0x10000; ++p)
      for (PortDevice* d : devices)
        if (d && !map_[p] && d->claims(uint16_t(p))) map_[p] = d;
  }

  uint8_t in8(uint16_t port) {
    PortDevice* d = map_[port];
    return d ? d->in8(port) : 0xFF;
  }
  void out8(uint16_t port, uint8_t value) {
    if (PortDevice* d = map_[port]) d->out8(port, value);
  }
  // The device's promise for the port (PortDevice::stable_until_ns); an
  // unclaimed port reads FFh forever.
  uint64_t stable_until_ns(uint16_t port) const {
    PortDevice* d = map_[port];
    return d ? d->stable_until_ns(port) : kNever;
  }

  // Ports whose access can change what is due next (an IRQ, a key): the
  // scheduler looks at the instruction after one.
  void mark_timing(uint16_t port) { timing_[port] = true; }
  bool timing(uint16_t port) const { return timing_[port]; }

 private:
  std::array<PortDevice*, 0x10000> map_;
  std::array<bool, 0x10000> timing_{};
};

}  // namespace pcsim
