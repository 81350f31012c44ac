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

  // Emulated time before which reading `port` again returns what the read
  // just returned and changes nothing in the device, provided no port is
  // written and no IRQ or key is delivered meanwhile. 0: no such promise
  // (the value moves with time, or reads have effects). Idle fast-forward
  // skips a polling loop only within the promises of every port it reads.
  virtual uint64_t stable_until_ns(uint16_t port) const {
    (void)port;
    return 0;
  }
};

}  // namespace pcsim
