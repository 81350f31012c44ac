// Emulated time. It advances only with executed instructions, so two runs of
// the same configuration see the same time at the same instruction.
#pragma once
#include <cstdint>

namespace pcsim {

// An emulated time, or an instruction count, that never comes: what a
// device with nothing due answers, and the horizon of a promise without end.
inline constexpr uint64_t kNever = ~uint64_t(0);

class Clock {
 public:
  // A 386DX at 33 MHz averages about 4 clocks an instruction on compiled
  // real-mode code: 8.25 M instructions per emulated second by default.
  explicit Clock(double cpu_mhz = 33.0, double clocks_per_instruction = 4.0)
      : ns_per_instruction_(clocks_per_instruction * 1000.0 / cpu_mhz) {}

  uint64_t instructions() const { return instructions_; }
  void advance(uint64_t n = 1) { instructions_ += n; }
  uint64_t now_ns() const { return ns_at(instructions_); }
  uint64_t ns_at(uint64_t instructions) const { return static_cast<uint64_t>(instructions * ns_per_instruction_); }
  double ns_per_instruction() const { return ns_per_instruction_; }
  // The first instruction count at which the emulated time has reached
  // `ns`: a function of `ns` alone, so that it does not matter when the
  // question is asked.
  uint64_t instruction_at_ns(uint64_t ns) const {
    uint64_t c = static_cast<uint64_t>(ns / ns_per_instruction_);
    while (ns_at(c) < ns) ++c;
    while (c > 0 && ns_at(c - 1) >= ns) --c;
    return c;
  }
  // Instructions that must run until the emulated time reaches `ns`.
  uint64_t instructions_until_ns(uint64_t ns) const {
    uint64_t c = instruction_at_ns(ns);
    return c > instructions_ ? c - instructions_ : 0;
  }

 private:
  double ns_per_instruction_;
  uint64_t instructions_ = 0;
};

}  // namespace pcsim
