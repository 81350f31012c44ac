// The CPU: Unicorn's engine, the registers as the services see them, the
// real-mode interrupt entry, the 386's interrupt shadow and the older
// models' differences, and the state of the run (instructions executed, why
// the run loop was stopped). The hooks that feed it are the machine's
// (cpu_core.cpp), since each reaches several rooms.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bios_regs.h"
#include "config.h"
#include "pc_memory.h"

namespace pcsim {

// FLAGS bits the machine touches.
inline constexpr uint32_t kFlagsArith = 0x08D5;  // CF PF AF ZF SF OF
inline constexpr uint32_t kIF = 0x0200, kTF = 0x0100;

// Why a hook stopped the emulation: what the run loop does next.
enum class Stop { none, irq, redirect, exited, breakpoint, returned, limit, time_limit, fault, reboot, paused };

class CpuCore {
 public:
  explicit CpuCore(CpuModel model);
  ~CpuCore();
  CpuCore(const CpuCore&) = delete;
  CpuCore& operator=(const CpuCore&) = delete;

  uc_engine* uc() const { return uc_; }
  CpuModel model() const { return model_; }

  uint16_t reg16(int id) const;
  uint32_t reg32(int id) const;
  void set_reg16(int id, uint16_t v);
  void set_reg32(int id, uint32_t v);
  // The registers a service gets, and what it changed (FLAGS: only the
  // arithmetic ones, and only when `write_flags`).
  BiosRegs read_regs() const;
  void write_regs(const BiosRegs& r, uint32_t flags_before, bool write_flags);

  // A real-mode interrupt: FLAGS, CS, IP onto SS:SP, IF and TF cleared,
  // CS:IP from the vector table. Only between runs. Returns the linear
  // address the handler returns to.
  uint32_t enter_interrupt(PcMemory& mem, uint8_t vector);
  bool interrupt_can_be_taken(const PcMemory& mem) const;
  // Before each instruction on an 8086 or 286 model: false (with the fault
  // set) when the run must stop.
  bool older_model_step(PcMemory& mem, uint64_t addr);

  // --- the run
  uint64_t executed = 0;              // instructions (HLT idling passes time, not these)
  uint64_t prev_addr = ~uint64_t(0);  // the instruction executed just before, if it ran right before
  Stop stop = Stop::none;
  uint8_t redirect_vector = 0;         // Stop::redirect: the interrupt to take through the table
  bool first_hook = false;             // the next code hook is the first of this resumption
  std::optional<StopReason> finished;  // the program can run no further
  std::string fault;
  uint32_t last_call_eflags = 0;

 private:
  bool interrupt_shadow(const PcMemory& mem) const;

  uc_engine* uc_ = nullptr;
  CpuModel model_;
  bool pushed_flags_to_age_ = false;  // the last instruction was a PUSHF on an older model
};

}  // namespace pcsim
