#include "keyboard_controller.h"

namespace pcsim {

// Port B's bit 4 follows the DRAM refresh requests, which PIT channel 1
// makes every 18 input clocks as the BIOS programs it (18 / 1,193,182 Hz).
constexpr uint64_t kRefreshPeriodNs = 15085;

uint8_t KeyboardController::in8(uint16_t port) {
  switch (port) {
    case 0x60:
      output_full_ = false;  // reading the data port empties the buffer; the byte stays readable
      return data_;
    case 0x61: {
      // Bit 4 toggles with every DRAM refresh request.
      uint8_t refresh = ((clock_.now_ns() / kRefreshPeriodNs) & 1) ? 0x10 : 0x00;
      return (port_b_ & 0x0F) | (port_b_ & 0x80) | refresh;
    }
    default:  // 64h status: bit 0 output full, bit 2 system flag, bit 4 keyboard not inhibited
      return 0x14 | (output_full_ ? 0x01 : 0x00);
  }
}

// The data and status ports change only when a byte is delivered (the first
// read of a fresh byte has its effect then; reads after it have none). Port
// B's refresh bit toggles on its own.
uint64_t KeyboardController::stable_until_ns(uint16_t port) const {
  if (port != 0x61) return kNever;
  return (clock_.now_ns() / kRefreshPeriodNs + 1) * kRefreshPeriodNs;
}

void KeyboardController::out8(uint16_t port, uint8_t v) {
  if (port == 0x61) {
    if ((port_b_ & 0x80) && !(v & 0x80)) ++ack_pulses_;
    port_b_ = v;
  }
  // Commands to the controller (64h) and to the keyboard (60h) are accepted
  // and ignored: the show sends none.
}

void KeyboardController::deliver(uint8_t byte) {
  data_ = byte;
  output_full_ = true;
  last_delivery_ns_ = clock_.now_ns();
  ++delivered_;
}

}  // namespace pcsim
