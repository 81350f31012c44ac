// Inside Machine: the rooms it is made of, and the wiring between them.
// Each room keeps its own state behind its own class; what crosses rooms
// is here, in the files named below:
//   machine.cpp    set-up (memory map, bus, hooks), loading, the public face
//   cpu/cpu_core.cpp   Unicorn's hooks and the run loop
//   cpu/scheduler.cpp  the slow path: limits, devices, watches, IRQs, traps
//   services.cpp   which room answers an interrupt service; the ROM's traps
#pragma once
#include <unicorn/unicorn.h>

#include <memory>
#include <string>

#include "bios/bios_rom.h"
#include "clock.h"
#include "cpu/cpu_core.h"
#include "cpu/fast_forward.h"
#include "cpu/scheduler.h"
#include "devices/keyboard_controller.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/port_bus.h"
#include "dos/dos.h"
#include "machine.h"
#include "pc_memory.h"
#include "profile.h"
#include "run_log.h"
#include "sound/sound_card.h"
#include "video/frame_recorder.h"
#include "video/video_adapter.h"

namespace pcsim {

struct Machine::Impl {
  static constexpr uint16_t kCallReturn = 0xFFFE;  // never code: the top of the tiny model's stack

  explicit Impl(MachineConfig config);

  void load(const std::string& exe, const std::string& elf);
  void trigger_key(size_t index, uint64_t at_ns);  // MachineConfig::keys[index], from at_ns on

  // cpu/cpu_core.cpp
  static void hook_code(uc_engine* uc, uint64_t addr, uint32_t size, void* user);
  static void hook_code_all_cases(uc_engine* uc, uint64_t addr, uint32_t size, void* user);
  static void hook_intr(uc_engine* uc, uint32_t intno, void* user);
  static uint32_t hook_in(uc_engine* uc, uint32_t port, int size, void* user);
  static void hook_out(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user);
  static uint64_t mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
  static void mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
  void interrupt(uint8_t vector);
  StopReason execute();

  // cpu/scheduler.cpp: the slow path and its steps
  bool slow_path(uint64_t addr);
  bool stop_at_a_limit();
  bool fire_watches(uint64_t addr, bool first);
  bool take_irq(bool& blocked);
  bool run_rom_trap(uint64_t addr);
  void poll_devices();
  bool idle_until_interrupt();
  void schedule(bool irq_blocked);

  // services.cpp
  bool service(uint8_t vector, BiosRegs& r);  // true: the program ended
  bool run_trap(int id);
  void log_port(uint16_t port, uint16_t value, uint8_t width, bool write) {
    logs.port(cpu.executed, clock.now_ns(), profile.current_phase(), port, value, width, write);
  }

  // The rooms, in the order they are built.
  MachineConfig cfg;
  Clock clock;
  Pic pic;
  Pit pit;
  KeyboardController kbc;
  std::unique_ptr<VideoAdapter> video;
  std::unique_ptr<SoundCard> sound;         // none fitted: null
  std::unique_ptr<FrameRecorder> recorder;  // video: stops at each frame boundary
  PortBus bus;
  PcMemory memory;
  CpuCore cpu;
  Bios bios;
  Dos dos;
  Profile profile;
  RunLog logs;
  Scheduler sched;
  FastForward ff;
  bool loaded = false;
};

}  // namespace pcsim
