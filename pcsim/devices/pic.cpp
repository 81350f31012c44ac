#include "pic.h"

namespace pcsim {

uint8_t Pic::in8(uint16_t port) {
  if (port == 0x21) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic::out8(uint16_t port, uint8_t v) {
  if (port == 0x20) {
    if (v & 0x10) {  // ICW1: restart initialisation
      init_step_ = 1;
      need_icw3_ = !(v & 0x02);  // bit 1 = single controller
      need_icw4_ = v & 0x01;
      imr_ = 0;
      isr_ = 0;
      irr_ = 0;
      read_isr_ = false;
      return;
    }
    if ((v & 0x18) == 0x08) {  // OCW3
      if (v & 0x02) read_isr_ = v & 0x01;
      return;
    }
    // OCW2: end-of-interrupt commands (rotation is not modelled)
    unsigned cmd = v >> 5;
    if (cmd == 1 || cmd == 5) {  // non-specific EOI: highest level in service
      for (int i = 0; i < 8; ++i)
        if (isr_ & (1u << i)) {
          isr_ &= uint8_t(~(1u << i));
          break;
        }
    } else if (cmd == 3 || cmd == 7) {  // specific EOI
      isr_ &= uint8_t(~(1u << (v & 7)));
    }
    return;
  }
  // port 21h
  switch (init_step_) {
    case 1:  // ICW2: vector base (low 3 bits ignored)
      base_ = v & 0xF8;
      init_step_ = need_icw3_ ? 2 : (need_icw4_ ? 3 : 0);
      return;
    case 2:  // ICW3: cascade wiring, not modelled
      init_step_ = need_icw4_ ? 3 : 0;
      return;
    case 3:  // ICW4: 8086 mode, auto-EOI not modelled
      init_step_ = 0;
      return;
    default: imr_ = v;  // OCW1
  }
}

int Pic::pending() const {
  uint8_t req = irr_ & ~imr_;
  for (int i = 0; i < 8; ++i) {
    if (isr_ & (1u << i)) return -1;  // a level at or above i is in service
    if (req & (1u << i)) return i;
  }
  return -1;
}

uint8_t Pic::acknowledge(int irq) {
  irr_ &= uint8_t(~(1u << irq));
  isr_ |= uint8_t(1u << irq);
  return uint8_t(base_ + irq);
}

}  // namespace pcsim
