// The CPU core: Unicorn's hooks for code, interrupts, ports and the video
// window, register transfer, interrupt delivery through the vector table,
// and the run loop.
#include "machine_impl.h"

#include "bios/bios_services.h"

#include <cstdio>
#include <stdexcept>

namespace pcsim {

// Before each instruction on an 8086 or 286 model: the FLAGS word that the
// previous PUSHF stored gets that processor's bits 12-15, and an
// instruction only a 386 has ends the run.
bool Machine::Impl::older_cpu_step(uint64_t addr) {
  uint16_t ss, cs;
  uint32_t esp, eip;
  if (pushed_flags_to_age) {
    pushed_flags_to_age = false;
    uc_reg_read(uc, UC_X86_REG_SS, &ss);
    uc_reg_read(uc, UC_X86_REG_ESP, &esp);
    uint8_t& high = mem[(ss * 16u + uint16_t(esp) + 1) % kMemSize];
    high = cfg.cpu_model == CpuModel::i8086 ? (high | 0xF0) : (high & 0x0F);
  }
  uint64_t a = addr;
  for (;; ++a) {  // prefixes
    uint8_t b = mem[a % kMemSize];
    if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3) continue;
    bool needs_386 = b == 0x64 || b == 0x65 || b == 0x66 || b == 0x67 || (b == 0x0F && mem[(a + 1) % kMemSize] > 0x06);
    if (needs_386) {
      uc_reg_read(uc, UC_X86_REG_CS, &cs);
      uc_reg_read(uc, UC_X86_REG_EIP, &eip);
      char buf[96];
      std::snprintf(buf, sizeof buf, "an instruction that needs a 386 at %04X:%04X on an %s", cs, eip & 0xFFFF,
                    cfg.cpu_model == CpuModel::i8086 ? "8086" : "80286");
      fault = buf;
      stop = Stop::fault;
      return false;
    }
    pushed_flags_to_age = b == 0x9C;
    return true;
  }
}

void Machine::Impl::hook_code(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
  Impl* m = static_cast<Impl*>(user);
  // (A stop already asked for, e.g. by DOS ending the program, comes first.)
  if (m->cfg.cpu_model != CpuModel::i386 && m->stop == Stop::none && !m->older_cpu_step(addr)) [[unlikely]] {
    uc_emu_stop(uc);
    return;
  }
  if (addr == m->ff.head) [[unlikely]]
    m->ff_at_head();
  uint64_t off = addr - m->prog_base;
  if (off < 0x10000) {
    uint16_t e = m->code_table[off];
    if ((e & kWatchBit) || m->clock.instructions() >= m->attention_at) {
      if (m->slow_path(addr)) {
        uc_emu_stop(uc);
        return;
      }
    }
    uint16_t f = e & uint16_t(~kWatchBit);
    ++m->func_counts[f];
    if (off == m->func_start[f] && m->prev_func != f) m->count_entry(f, addr);
    m->prev_func = f;
  } else {
    m->prev_func = 0xFFFF;
    if (addr >= kRomBase || m->clock.instructions() >= m->attention_at) {
      if (m->slow_path(addr)) {
        uc_emu_stop(uc);
        return;
      }
    }
    ++m->region_counts[(addr >> 16) & 0x1F];
  }
  ++m->executed;
  m->clock.advance();
  m->prev_addr = addr;
}

void Machine::Impl::hook_intr(uc_engine* uc, uint32_t intno, void* user) {
  Impl* m = static_cast<Impl*>(user);
  uint16_t cs;
  uint32_t eip;
  uc_reg_read(uc, UC_X86_REG_CS, &cs);
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  uint32_t lin = cs * 16u + (eip & 0xFFFF);
  // IP is already past a software interrupt: CD nn, CC (INT 3) or CE (INTO).
  bool soft = (lin >= 2 && m->mem[lin - 2] == 0xCD && m->mem[lin - 1] == intno) ||
              (intno == 3 && m->mem[lin - 1] == 0xCC) || (intno == 4 && m->mem[lin - 1] == 0xCE);
  if (!soft || intno > 0xFF) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "CPU exception %u at %04X:%04X", intno, cs, eip & 0xFFFF);
    m->fault = buf;
    m->stop = Stop::fault;
    m->attention_at = 0;
    uc_emu_stop(uc);
    return;
  }
  uint8_t n = uint8_t(intno);
  bool rom = m->rom_code.count(n);
  if (rom && n == 0x16) {
    // Only a blocking read of an empty buffer needs the ROM's waiting loop.
    uint32_t eax;
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    uint8_t ah = uint8_t(eax >> 8);
    rom = (ah == 0x00 || ah == 0x10) && !bios_keyboard::peek(m->view);
  }
  if (m->ivt(n) == m->stub[n] && !rom) {
    BiosRegs r = m->read_regs();
    // The keyboard BIOS's status queries only read; any other service may
    // change what a polling loop sees.
    if (n != 0x16 || (r.ah() != 0x01 && r.ah() != 0x11 && r.ah() != 0x02 && r.ah() != 0x12)) m->ff_note_effect();
    uint32_t flags_in = r.eflags;
    bool exit = m->service(n, r);
    m->write_regs(r, flags_in, true);
    if (exit) {
      m->stop = Stop::exited;
      m->attention_at = 0;
    }
  } else {
    // Hooked vector, or a BIOS handler that is real code: a real interrupt.
    m->redirect_vector = n;
    m->stop = Stop::redirect;
    m->attention_at = 0;
  }
}

uint8_t Machine::Impl::port_in(uint16_t port) {
  PortDevice* d = port_map[port];
  return d ? d->in8(port) : 0xFF;
}

uint32_t Machine::Impl::hook_in(uc_engine*, uint32_t port, int size, void* user) {
  Impl* m = static_cast<Impl*>(user);
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint32_t(m->port_in(uint16_t(port + i))) << (8 * i);
  m->log_port(uint16_t(port), uint16_t(v), uint8_t(size), false);
  for (int i = 0; i < size; ++i) m->ff_note_read(uint16_t(port + i));
  if (m->timing_port[port & 0xFFFF]) m->attention_at = 0;
  return v;
}

void Machine::Impl::hook_out(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  Impl* m = static_cast<Impl*>(user);
  for (int i = 0; i < size; ++i) {
    uint16_t p = uint16_t(port + i);
    if (PortDevice* d = m->port_map[p]) d->out8(p, uint8_t(value >> (8 * i)));
  }
  m->log_port(uint16_t(port), uint16_t(value), uint8_t(size), true);
  m->ff_note_effect();
  if (m->timing_port[port & 0xFFFF] || m->timing_port[(port + 1) & 0xFFFF]) m->attention_at = 0;
}

uint64_t Machine::Impl::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Impl* m = static_cast<Impl*>(user);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= uint64_t(m->video->mem_read(uint32_t(0xA0000 + offset + i))) << (8 * i);
  return v;
}

void Machine::Impl::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Impl* m = static_cast<Impl*>(user);
  m->ff_note_effect();
  for (unsigned i = 0; i < size; ++i) m->video->mem_write(uint32_t(0xA0000 + offset + i), uint8_t(value >> (8 * i)));
}

BiosRegs Machine::Impl::read_regs() {
  BiosRegs r;
  uc_reg_read(uc, UC_X86_REG_EAX, &r.eax);
  uc_reg_read(uc, UC_X86_REG_EBX, &r.ebx);
  uc_reg_read(uc, UC_X86_REG_ECX, &r.ecx);
  uc_reg_read(uc, UC_X86_REG_EDX, &r.edx);
  uc_reg_read(uc, UC_X86_REG_ESI, &r.esi);
  uc_reg_read(uc, UC_X86_REG_EDI, &r.edi);
  uc_reg_read(uc, UC_X86_REG_EBP, &r.ebp);
  uc_reg_read(uc, UC_X86_REG_DS, &r.ds);
  uc_reg_read(uc, UC_X86_REG_ES, &r.es);
  uc_reg_read(uc, UC_X86_REG_EFLAGS, &r.eflags);
  return r;
}

void Machine::Impl::write_regs(const BiosRegs& r, uint32_t flags_before, bool write_flags) {
  BiosRegs old = read_regs();
  if (r.eax != old.eax) uc_reg_write(uc, UC_X86_REG_EAX, &r.eax);
  if (r.ebx != old.ebx) uc_reg_write(uc, UC_X86_REG_EBX, &r.ebx);
  if (r.ecx != old.ecx) uc_reg_write(uc, UC_X86_REG_ECX, &r.ecx);
  if (r.edx != old.edx) uc_reg_write(uc, UC_X86_REG_EDX, &r.edx);
  if (r.esi != old.esi) uc_reg_write(uc, UC_X86_REG_ESI, &r.esi);
  if (r.edi != old.edi) uc_reg_write(uc, UC_X86_REG_EDI, &r.edi);
  if (r.ebp != old.ebp) uc_reg_write(uc, UC_X86_REG_EBP, &r.ebp);
  if (r.ds != old.ds) uc_reg_write(uc, UC_X86_REG_DS, &r.ds);
  if (r.es != old.es) uc_reg_write(uc, UC_X86_REG_ES, &r.es);
  if (write_flags) {
    // Services answer in the arithmetic flags only.
    uint32_t fl = (flags_before & ~kFlagsArith) | (r.eflags & kFlagsArith);
    if (fl != flags_before) uc_reg_write(uc, UC_X86_REG_EFLAGS, &fl);
  }
}

// A real-mode interrupt: FLAGS, CS, IP onto SS:SP, IF and TF cleared, CS:IP
// from the vector table. Only called between runs.
void Machine::Impl::interrupt(uint8_t vec) {
  uint16_t cs, ss;
  uint32_t eip, esp, fl;
  uc_reg_read(uc, UC_X86_REG_CS, &cs);
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  uc_reg_read(uc, UC_X86_REG_SS, &ss);
  uc_reg_read(uc, UC_X86_REG_ESP, &esp);
  uc_reg_read(uc, UC_X86_REG_EFLAGS, &fl);
  uint16_t sp = uint16_t(esp);
  auto push = [&](uint16_t v) {
    sp = uint16_t(sp - 2);
    uint32_t a = ss * 16u + sp;
    mem[a % kMemSize] = v & 0xFF;
    mem[(a + 1) % kMemSize] = v >> 8;
  };
  push(uint16_t(fl));
  push(cs);
  push(uint16_t(eip));
  uint32_t ret = cs * 16u + (eip & 0xFFFF);
  if (uint32_t off = ret - prog_base; off < 0x10000) {
    uint16_t f = code_table[off] & uint16_t(~kWatchBit);
    if (off == func_start[f]) irq_at_entry[ret] = prev_func;
  }
  esp = (esp & 0xFFFF0000u) | sp;
  prev_addr = ~uint64_t(0);
  fl &= ~(kIF | kTF);
  FarPtr v = ivt(vec);
  uint32_t new_eip = v.offset;
  uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc, UC_X86_REG_EFLAGS, &fl);
  uc_reg_write(uc, UC_X86_REG_CS, &v.segment);
  uc_reg_write(uc, UC_X86_REG_EIP, &new_eip);
}

StopReason Machine::Impl::execute() {
  if (!loaded) throw std::runtime_error("pcsim: run before load");
  if (finished) return *finished;
  for (;;) {
    uint16_t cs;
    uint32_t eip;
    uc_reg_read(uc, UC_X86_REG_CS, &cs);
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    uint64_t begin = cs * 16ull + (eip & 0xFFFF);
    if (cs & 0x0FFF) {
      // Unicorn mis-reports IP for such code once hooks are on; better to
      // stop with the reason than to resume at a wrong address.
      char buf[128];
      std::snprintf(buf, sizeof buf, "code at %04X:%04X: segment not a multiple of 1000h", cs, eip & 0xFFFF);
      fault = buf;
      finished = StopReason::cpu_fault;
      return *finished;
    }
    stop = Stop::none;
    first_hook = true;
    attention_at = 0;
    ff_resume();
    uc_err err = uc_emu_start(uc, begin, ~uint64_t(0), 0, 0);
    if (err != UC_ERR_OK) {
      uc_reg_read(uc, UC_X86_REG_CS, &cs);
      uc_reg_read(uc, UC_X86_REG_EIP, &eip);
      char buf[128];
      if (err == UC_ERR_INSN_INVALID)  // Unicorn ends the run itself on #UD
        std::snprintf(buf, sizeof buf, "CPU exception 6 (invalid opcode) at %04X:%04X", cs, eip & 0xFFFF);
      else
        std::snprintf(buf, sizeof buf, "emulation error at %04X:%04X: %s", cs, eip & 0xFFFF, uc_strerror(err));
      fault = buf;
      if (cs & 0x0FFF) fault += "; code segment not a multiple of 1000h, where Unicorn loses track of IP";
      finished = StopReason::cpu_fault;
      return *finished;
    }
    switch (stop) {
      case Stop::irq: {
        int irq = pic.pending();
        if (irq == 0) sample_regions_at_irq0();
        if (irq >= 0) interrupt(pic.acknowledge(irq));
        continue;
      }
      case Stop::redirect:
        interrupt(redirect_vector);
        continue;
      case Stop::exited: finished = StopReason::exited; return *finished;
      case Stop::reboot: finished = StopReason::reboot; return *finished;
      case Stop::fault: finished = StopReason::cpu_fault; return *finished;
      case Stop::breakpoint: return StopReason::breakpoint;
      case Stop::returned: return StopReason::returned;
      case Stop::limit: return StopReason::instruction_limit;
      case Stop::time_limit: return StopReason::time_limit;
      case Stop::paused: return StopReason::paused;
      case Stop::none: break;
    }
    // Unicorn returns by itself after HLT: idle until the next event.
    uc_reg_read(uc, UC_X86_REG_CS, &cs);
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    uint32_t lin = cs * 16u + (eip & 0xFFFF);
    uint32_t fl;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &fl);
    char buf[128];
    if (lin == 0 || mem[(lin - 1) % kMemSize] != 0xF4) {
      std::snprintf(buf, sizeof buf, "emulation ended unexpectedly at %04X:%04X", cs, eip & 0xFFFF);
      fault = buf;
      finished = StopReason::cpu_fault;
      return *finished;
    }
    if (!(fl & kIF) || !idle_until_interrupt()) {
      std::snprintf(buf, sizeof buf, "HLT at %04X:%04X with nothing to wake the CPU", cs, (eip - 1) & 0xFFFF);
      fault = buf;
      return StopReason::halted;
    }
  }
}

bool Machine::Impl::service(uint8_t vec, BiosRegs& r) {
  BiosRegs in = r;
  bool exit = false;
  switch (vec) {
    case 0x10: video->int10(r, view); break;
    case 0x11: r.set_ax(view.read16(0x410)); break;
    case 0x12: r.set_ax(view.read16(0x413)); break;
    case 0x16: BiosServices::handle_16(r, view); break;
    case 0x1A: BiosServices::handle_1a(r, view); break;
    case 0x20: exit_code = 0; exit = true; break;
    case 0x21: exit = handle_21(r); break;
    default: break;  // an unused vector: IRET
  }
  log_service(vec, in, r);
  return exit;
}

}  // namespace pcsim
