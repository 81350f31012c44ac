// The CPU core: Unicorn's engine and registers, interrupt delivery through
// the vector table, the older models' differences; and the machine's hooks
// for code, interrupts, ports and the video window, and the run loop.
#include "cpu_core.h"

#include <cstdio>
#include <stdexcept>

#include "bios/bios_keyboard.h"
#include "bios/bios_rom.h"
#include "machine_impl.h"

namespace pcsim {

// ---------------------------------------------------------------- CpuCore

CpuCore::CpuCore(CpuModel model) : model_(model) {
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc_) != UC_ERR_OK) throw std::runtime_error("pcsim: uc_open failed");
}

CpuCore::~CpuCore() {
  if (uc_) uc_close(uc_);
}

uint16_t CpuCore::reg16(int id) const {
  uint16_t v;
  uc_reg_read(uc_, id, &v);
  return v;
}

uint32_t CpuCore::reg32(int id) const {
  uint32_t v;
  uc_reg_read(uc_, id, &v);
  return v;
}

void CpuCore::set_reg16(int id, uint16_t v) { uc_reg_write(uc_, id, &v); }
void CpuCore::set_reg32(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }

// Before each instruction on an 8086 or 286 model: the FLAGS word that the
// previous PUSHF stored gets that processor's bits 12-15, and an
// instruction only a 386 has ends the run.
bool CpuCore::older_model_step(PcMemory& mem, uint64_t addr) {
  constexpr uint32_t kMemSize = PcMemory::kSize;
  if (pushed_flags_to_age_) {
    pushed_flags_to_age_ = false;
    uint16_t ss = reg16(UC_X86_REG_SS);
    uint32_t esp = reg32(UC_X86_REG_ESP);
    uint8_t& high = mem[(ss * 16u + uint16_t(esp) + 1) % kMemSize];
    high = model_ == CpuModel::i8086 ? (high | 0xF0) : (high & 0x0F);
  }
  uint64_t a = addr;
  for (;; ++a) {  // prefixes
    uint8_t b = mem[a % kMemSize];
    if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3) continue;
    bool needs_386 =
        b == 0x64 || b == 0x65 || b == 0x66 || b == 0x67 || (b == 0x0F && mem[(a + 1) % kMemSize] > 0x06);
    if (needs_386) {
      uint16_t cs = reg16(UC_X86_REG_CS);
      uint32_t eip = reg32(UC_X86_REG_EIP);
      char buf[96];
      std::snprintf(buf, sizeof buf, "an instruction that needs a 386 at %04X:%04X on an %s", cs, eip & 0xFFFF,
                    model_ == CpuModel::i8086 ? "8086" : "80286");
      fault = buf;
      stop = Stop::fault;
      return false;
    }
    pushed_flags_to_age_ = b == 0x9C;
    return true;
  }
}

BiosRegs CpuCore::read_regs() const {
  BiosRegs r;
  uc_reg_read(uc_, UC_X86_REG_EAX, &r.eax);
  uc_reg_read(uc_, UC_X86_REG_EBX, &r.ebx);
  uc_reg_read(uc_, UC_X86_REG_ECX, &r.ecx);
  uc_reg_read(uc_, UC_X86_REG_EDX, &r.edx);
  uc_reg_read(uc_, UC_X86_REG_ESI, &r.esi);
  uc_reg_read(uc_, UC_X86_REG_EDI, &r.edi);
  uc_reg_read(uc_, UC_X86_REG_EBP, &r.ebp);
  uc_reg_read(uc_, UC_X86_REG_DS, &r.ds);
  uc_reg_read(uc_, UC_X86_REG_ES, &r.es);
  uc_reg_read(uc_, UC_X86_REG_EFLAGS, &r.eflags);
  return r;
}

void CpuCore::write_regs(const BiosRegs& r, uint32_t flags_before, bool write_flags) {
  BiosRegs old = read_regs();
  if (r.eax != old.eax) uc_reg_write(uc_, UC_X86_REG_EAX, &r.eax);
  if (r.ebx != old.ebx) uc_reg_write(uc_, UC_X86_REG_EBX, &r.ebx);
  if (r.ecx != old.ecx) uc_reg_write(uc_, UC_X86_REG_ECX, &r.ecx);
  if (r.edx != old.edx) uc_reg_write(uc_, UC_X86_REG_EDX, &r.edx);
  if (r.esi != old.esi) uc_reg_write(uc_, UC_X86_REG_ESI, &r.esi);
  if (r.edi != old.edi) uc_reg_write(uc_, UC_X86_REG_EDI, &r.edi);
  if (r.ebp != old.ebp) uc_reg_write(uc_, UC_X86_REG_EBP, &r.ebp);
  if (r.ds != old.ds) uc_reg_write(uc_, UC_X86_REG_DS, &r.ds);
  if (r.es != old.es) uc_reg_write(uc_, UC_X86_REG_ES, &r.es);
  if (write_flags) {
    // Services answer in the arithmetic flags only.
    uint32_t fl = (flags_before & ~kFlagsArith) | (r.eflags & kFlagsArith);
    if (fl != flags_before) uc_reg_write(uc_, UC_X86_REG_EFLAGS, &fl);
  }
}

uint32_t CpuCore::enter_interrupt(PcMemory& mem, uint8_t vec) {
  uint16_t cs = reg16(UC_X86_REG_CS), ss = reg16(UC_X86_REG_SS);
  uint32_t eip = reg32(UC_X86_REG_EIP), esp = reg32(UC_X86_REG_ESP), fl = reg32(UC_X86_REG_EFLAGS);
  uint16_t sp = uint16_t(esp);
  auto push = [&](uint16_t v) {
    sp = uint16_t(sp - 2);
    uint32_t a = ss * 16u + sp;
    mem[a % PcMemory::kSize] = v & 0xFF;
    mem[(a + 1) % PcMemory::kSize] = v >> 8;
  };
  push(uint16_t(fl));
  push(cs);
  push(uint16_t(eip));
  esp = (esp & 0xFFFF0000u) | sp;
  prev_addr = ~uint64_t(0);
  fl &= ~(kIF | kTF);
  FarPtr v = read_vector(mem, vec);
  uint32_t new_eip = v.offset;
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &fl);
  uc_reg_write(uc_, UC_X86_REG_CS, &v.segment);
  uc_reg_write(uc_, UC_X86_REG_EIP, &new_eip);
  return cs * 16u + (eip & 0xFFFF);
}

bool CpuCore::interrupt_can_be_taken(const PcMemory& mem) const {
  return (reg32(UC_X86_REG_EFLAGS) & kIF) && !interrupt_shadow(mem);
}

// A 386 takes no interrupt right after STI (IF takes effect one instruction
// late) nor right after a load of SS (MOV SS or POP SS), so that the MOV SP
// that follows moves the stack with it.
bool CpuCore::interrupt_shadow(const PcMemory& mem) const {
  constexpr uint32_t kMemSize = PcMemory::kSize;
  if (prev_addr >= kMemSize) return false;
  uint64_t a = prev_addr;
  for (int i = 0; i < 15; ++i, ++a) {
    uint8_t b = mem[a % kMemSize];
    // clang-format off
    switch (b) {
      case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
      case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
        continue;  // prefixes
      case 0xFB: return true;                                        // STI
      case 0x17: return true;                                        // POP SS
      case 0x8E: return ((mem[(a + 1) % kMemSize] >> 3) & 7) == 2;   // MOV SS, r/m16
      default: return false;
    }
    // clang-format on
  }
  return false;
}

// ---------------------------------------------------------------- the machine's hooks

// The 386's code hook: the common instruction, inside the program and
// inside a function, with nothing to look at, is counted here, in a leaf
// with no frame to build; everything else goes the whole way. The older
// models take the whole way every time.
void Machine::Impl::hook_code(uc_engine* uc, uint64_t addr, uint32_t size, void* user) {
  Impl* m = static_cast<Impl*>(user);
  Profile& p = m->profile;
  uint64_t off = p.offset_of(addr);
  if (off < 0x10000 && addr != m->ff.head() && m->clock.instructions() < m->sched.attention_at) [[likely]] {
    uint16_t e = p.code_entry(off);
    if (!Profile::watched(e) && p.count_within_function(off, e)) [[likely]] {
      ++m->cpu.executed;
      m->clock.advance();
      m->cpu.prev_addr = addr;
      return;
    }
  }
  hook_code_all_cases(uc, addr, size, user);
}

[[gnu::noinline]] void Machine::Impl::hook_code_all_cases(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
  Impl* m = static_cast<Impl*>(user);
  // (A stop already asked for, e.g. by DOS ending the program, comes first.)
  if (m->cpu.model() != CpuModel::i386 && m->cpu.stop == Stop::none && !m->cpu.older_model_step(m->memory, addr))
      [[unlikely]] {
    uc_emu_stop(uc);
    return;
  }
  if (addr == m->ff.head()) [[unlikely]]
    m->ff.at_head();
  Profile& p = m->profile;
  uint64_t off = p.offset_of(addr);
  if (off < 0x10000) {
    uint16_t e = p.code_entry(off);
    if (Profile::watched(e) || m->clock.instructions() >= m->sched.attention_at) {
      if (m->slow_path(addr)) {
        uc_emu_stop(uc);
        return;
      }
    }
    p.count_in_program(off, e, addr);
  } else {
    p.left_program();
    if (addr >= Bios::kRomBase || m->clock.instructions() >= m->sched.attention_at) {
      if (m->slow_path(addr)) {
        uc_emu_stop(uc);
        return;
      }
    }
    p.count_outside(addr);
  }
  ++m->cpu.executed;
  m->clock.advance();
  m->cpu.prev_addr = addr;
}

void Machine::Impl::hook_intr(uc_engine* uc, uint32_t intno, void* user) {
  Impl* m = static_cast<Impl*>(user);
  uint16_t cs = m->cpu.reg16(UC_X86_REG_CS);
  uint32_t eip = m->cpu.reg32(UC_X86_REG_EIP);
  uint32_t lin = cs * 16u + (eip & 0xFFFF);
  const PcMemory& mem = m->memory;
  // IP is already past a software interrupt: CD nn, CC (INT 3) or CE (INTO).
  bool soft = (lin >= 2 && mem[lin - 2] == 0xCD && mem[lin - 1] == intno) ||
              (intno == 3 && mem[lin - 1] == 0xCC) || (intno == 4 && mem[lin - 1] == 0xCE);
  if (!soft || intno > 0xFF) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "CPU exception %u at %04X:%04X", intno, cs, eip & 0xFFFF);
    m->cpu.fault = buf;
    m->cpu.stop = Stop::fault;
    m->sched.look_now();
    uc_emu_stop(uc);
    return;
  }
  uint8_t n = uint8_t(intno);
  bool rom = m->bios.handler_is_code(n);
  if (rom && n == 0x16) {
    // Only a blocking read of an empty buffer needs the ROM's waiting loop.
    uint8_t ah = uint8_t(m->cpu.reg32(UC_X86_REG_EAX) >> 8);
    rom = (ah == 0x00 || ah == 0x10) && !bios_keyboard::peek(m->memory);
  }
  if (read_vector(m->memory, n) == m->bios.stub(n) && !rom) {
    BiosRegs r = m->cpu.read_regs();
    // The keyboard BIOS's status queries only read; any other service may
    // change what a polling loop sees.
    if (n != 0x16 || (r.ah() != 0x01 && r.ah() != 0x11 && r.ah() != 0x02 && r.ah() != 0x12)) m->ff.note_effect();
    uint32_t flags_in = r.eflags;
    bool exit = m->service(n, r);
    m->cpu.write_regs(r, flags_in, true);
    if (exit) {
      m->cpu.stop = Stop::exited;
      m->sched.look_now();
    }
  } else {
    // Hooked vector, or a BIOS handler that is real code: a real interrupt.
    m->cpu.redirect_vector = n;
    m->cpu.stop = Stop::redirect;
    m->sched.look_now();
  }
}

uint32_t Machine::Impl::hook_in(uc_engine*, uint32_t port, int size, void* user) {
  Impl* m = static_cast<Impl*>(user);
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint32_t(m->bus.in8(uint16_t(port + i))) << (8 * i);
  m->log_port(uint16_t(port), uint16_t(v), uint8_t(size), false);
  for (int i = 0; i < size; ++i) m->ff.note_read(uint16_t(port + i));
  if (m->bus.timing(uint16_t(port))) m->sched.look_now();
  return v;
}

void Machine::Impl::hook_out(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  Impl* m = static_cast<Impl*>(user);
  for (int i = 0; i < size; ++i) m->bus.out8(uint16_t(port + i), uint8_t(value >> (8 * i)));
  m->log_port(uint16_t(port), uint16_t(value), uint8_t(size), true);
  m->ff.note_effect();
  if (m->bus.timing(uint16_t(port)) || m->bus.timing(uint16_t(port + 1))) m->sched.look_now();
}

uint64_t Machine::Impl::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Impl* m = static_cast<Impl*>(user);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= uint64_t(m->video->mem_read(uint32_t(0xA0000 + offset + i))) << (8 * i);
  return v;
}

void Machine::Impl::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Impl* m = static_cast<Impl*>(user);
  m->ff.note_effect();
  for (unsigned i = 0; i < size; ++i)
    m->video->mem_write(uint32_t(0xA0000 + offset + i), uint8_t(value >> (8 * i)));
}

// ---------------------------------------------------------------- the run loop

void Machine::Impl::interrupt(uint8_t vec) {
  uint32_t ret = cpu.enter_interrupt(memory, vec);
  profile.note_interrupted_at(ret);
}

StopReason Machine::Impl::execute() {
  if (!loaded) throw std::runtime_error("pcsim: run before load");
  if (cpu.finished) return *cpu.finished;
  uc_engine* uc = cpu.uc();
  for (;;) {
    uint16_t cs = cpu.reg16(UC_X86_REG_CS);
    uint32_t eip = cpu.reg32(UC_X86_REG_EIP);
    uint64_t begin = cs * 16ull + (eip & 0xFFFF);
    if (cs & 0x0FFF) {
      // Unicorn mis-reports IP for such code once hooks are on; better to
      // stop with the reason than to resume at a wrong address.
      char buf[128];
      std::snprintf(buf, sizeof buf, "code at %04X:%04X: segment not a multiple of 1000h", cs, eip & 0xFFFF);
      cpu.fault = buf;
      cpu.finished = StopReason::cpu_fault;
      return *cpu.finished;
    }
    cpu.stop = Stop::none;
    cpu.first_hook = true;
    sched.look_now();
    ff.resume();
    uc_err err = uc_emu_start(uc, begin, ~uint64_t(0), 0, 0);
    if (err != UC_ERR_OK) {
      cs = cpu.reg16(UC_X86_REG_CS);
      eip = cpu.reg32(UC_X86_REG_EIP);
      char buf[128];
      if (err == UC_ERR_INSN_INVALID)  // Unicorn ends the run itself on #UD
        std::snprintf(buf, sizeof buf, "CPU exception 6 (invalid opcode) at %04X:%04X", cs, eip & 0xFFFF);
      else std::snprintf(buf, sizeof buf, "emulation error at %04X:%04X: %s", cs, eip & 0xFFFF, uc_strerror(err));
      cpu.fault = buf;
      if (cs & 0x0FFF) cpu.fault += "; code segment not a multiple of 1000h, where Unicorn loses track of IP";
      cpu.finished = StopReason::cpu_fault;
      return *cpu.finished;
    }
    switch (cpu.stop) {
      case Stop::irq: {
        int irq = pic.pending();
        if (irq == 0) profile.sample_at_irq0();
        if (irq >= 0) interrupt(pic.acknowledge(irq));
        continue;
      }
      case Stop::redirect: interrupt(cpu.redirect_vector); continue;
      case Stop::exited: cpu.finished = StopReason::exited; return *cpu.finished;
      case Stop::reboot: cpu.finished = StopReason::reboot; return *cpu.finished;
      case Stop::fault: cpu.finished = StopReason::cpu_fault; return *cpu.finished;
      case Stop::breakpoint: return StopReason::breakpoint;
      case Stop::returned: return StopReason::returned;
      case Stop::limit: return StopReason::instruction_limit;
      case Stop::time_limit: return StopReason::time_limit;
      case Stop::paused: return StopReason::paused;
      case Stop::none: break;
    }
    // Unicorn returns by itself after HLT: idle until the next event.
    cs = cpu.reg16(UC_X86_REG_CS);
    eip = cpu.reg32(UC_X86_REG_EIP);
    uint32_t lin = cs * 16u + (eip & 0xFFFF);
    uint32_t fl = cpu.reg32(UC_X86_REG_EFLAGS);
    char buf[128];
    if (lin == 0 || memory[(lin - 1) % PcMemory::kSize] != 0xF4) {
      std::snprintf(buf, sizeof buf, "emulation ended unexpectedly at %04X:%04X", cs, eip & 0xFFFF);
      cpu.fault = buf;
      cpu.finished = StopReason::cpu_fault;
      return *cpu.finished;
    }
    if (!(fl & kIF) || !idle_until_interrupt()) {
      std::snprintf(buf, sizeof buf, "HLT at %04X:%04X with nothing to wake the CPU", cs, (eip - 1) & 0xFFFF);
      cpu.fault = buf;
      return StopReason::halted;
    }
  }
}

}  // namespace pcsim
