// Intel 8259A programmable interrupt controller, master only (IRQ 0-7 at
// ports 20h/21h). Edge-triggered, fully nested, fixed priority (IRQ 0 highest),
// as the PC BIOS programs it.
#pragma once
#include <cstdint>

#include "clock.h"
#include "port_device.h"

namespace pcsim {

class Pic : public PortDevice {
 public:
  bool claims(uint16_t port) const override { return port == 0x20 || port == 0x21; }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  // IRR, ISR and IMR change only by writes and by raised requests.
  uint64_t stable_until_ns(uint16_t) const override { return kNever; }

  void raise(unsigned irq) { irr_ |= uint8_t(1u << irq); }
  // The IRQ that would interrupt the CPU now (requested, unmasked, and above
  // every level in service), or -1.
  int pending() const;
  // INTA cycle: moves the IRQ from request to in-service; returns the vector.
  uint8_t acknowledge(int irq);

  uint8_t imr() const { return imr_; }
  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t vector_base() const { return base_; }

 private:
  uint8_t irr_ = 0, isr_ = 0;
  uint8_t imr_ = 0xB8;   // as DOS leaves it: timer, keyboard, cascade, floppy enabled
  uint8_t base_ = 0x08;  // ICW2 of the PC BIOS
  int init_step_ = 0;    // 0 = operational; 1..3 = expecting ICW2..ICW4
  bool need_icw3_ = false, need_icw4_ = false;
  bool read_isr_ = false;  // OCW3 read register select
};

}  // namespace pcsim
