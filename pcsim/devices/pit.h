// Intel 8253/8254 programmable interval timer at ports 40h-43h, clocked at
// 1,193,182 Hz. Channel 0 drives IRQ 0; channels 1 and 2 count but drive
// nothing here. Time comes from the machine's Clock, so the counter values a
// program reads and the IRQ 0 edges are functions of the instruction count.
#pragma once
#include <array>
#include <cstdint>

#include "clock.h"
#include "port_device.h"

namespace pcsim {

class Pit : public PortDevice {
 public:
  static constexpr uint64_t kInputHz = 1193182;

  explicit Pit(const Clock& clock);
  bool claims(uint16_t port) const override { return port >= 0x40 && port <= 0x43; }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  // True when channel 0's output has had at least one rising edge since the
  // previous call (edges between two calls merge, as on the 8259's IRR).
  bool poll_irq0();
  // Emulated time of channel 0's next rising edge, or kNever.
  uint64_t next_irq0_ns() const;

  uint32_t reload(int channel) const { return ch_[channel].reload; }  // 1..65536
  uint8_t mode(int channel) const { return ch_[channel].mode; }
  double irq0_hz() const { return double(kInputHz) / ch_[0].reload; }

  static uint64_t tick_of_ns(uint64_t ns) { return ns * kInputHz / 1000000000u; }
  static uint64_t ns_of_tick(uint64_t tick) { return (tick * 1000000000u + kInputHz - 1) / kInputHz; }

 private:
  struct Channel {
    uint32_t reload = 65536;  // divisor; a written 0 means 65536
    uint8_t mode = 3;
    uint8_t access = 3;  // 1 = low byte, 2 = high byte, 3 = low then high
    bool write_high_next = false;
    bool read_high_next = false;
    uint8_t low_written = 0;
    bool latched = false;
    uint16_t latch = 0;
    bool counting = true;
    uint64_t start_tick = 0;  // PIT tick at which the count was loaded
    uint64_t next_edge = 0;   // tick of the next output rising edge (kNever if none)
  };
  uint16_t count_now(const Channel& c) const;
  void load(Channel& c, uint32_t n);

  const Clock& clock_;
  std::array<Channel, 3> ch_{};
};

}  // namespace pcsim
