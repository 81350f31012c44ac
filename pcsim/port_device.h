// A device on the I/O bus. The machine asks each device in turn whether it
// answers a port; unclaimed ports read FFh, as an open ISA bus does.
#pragma once
#include <cstdint>

namespace pcsim {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual bool claims(uint16_t port) const = 0;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
};

}  // namespace pcsim
