// The 8042 keyboard controller as a program sees it: data port 60h, status
// port 64h, and system control port B at 61h (on the AT, bit 7 written high
// then low is the XT-style keyboard acknowledge that BIOSes still pulse).
// Scan-code bytes come from the machine's key script; each raises IRQ 1 when it
// lands in the output buffer.
#pragma once
#include <cstdint>

#include "clock.h"
#include "port_device.h"

namespace pcsim {

class KeyboardController : public PortDevice {
 public:
  explicit KeyboardController(const Clock& clock) : clock_(clock) {}
  bool claims(uint16_t port) const override { return port == 0x60 || port == 0x61 || port == 0x64; }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  uint64_t stable_until_ns(uint16_t port) const override;

  bool output_full() const { return output_full_; }
  // Places a scan-code byte in the output buffer (the caller raises IRQ 1).
  void deliver(uint8_t byte);
  uint64_t last_delivery_ns() const { return last_delivery_ns_; }
  unsigned bytes_delivered() const { return delivered_; }
  unsigned acknowledge_pulses() const { return ack_pulses_; }  // port 61h bit 7 high then low
  uint8_t port_b() const { return port_b_; }

 private:
  const Clock& clock_;
  uint8_t data_ = 0;
  bool output_full_ = false;
  uint8_t port_b_ = 0x0C;  // bits 2-3: parity and channel checks disabled
  uint64_t last_delivery_ns_ = 0;
  unsigned delivered_ = 0, ack_pulses_ = 0;
};

}  // namespace pcsim
