// The emulated PC's core: Unicorn runs the code; this file owns memory, the
// bus, interrupt delivery, time, and the high-level DOS and BIOS.
//
// Unicorn 2.0.1 facts this relies on (checked on this machine):
//  - with a code hook installed, IP is only reported right when CS is a
//    multiple of 1000h: the program, every DOS block and the BIOS ROM (F000h)
//    sit at such segments;
//  - the run is stopped only from the code hook (before the instruction it
//    reports) or from the interrupt hook, never by block hook or timeout;
//  - registers and EFLAGS written from the interrupt hook take effect, so
//    INT n services answered there need no stop;
//  - CS:IP is changed only between uc_emu_start calls.
#include "machine_impl.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pcsim {

const char* to_string(StopReason r) {
  switch (r) {
    case StopReason::exited: return "exited";
    case StopReason::breakpoint: return "breakpoint";
    case StopReason::returned: return "returned";
    case StopReason::instruction_limit: return "instruction_limit";
    case StopReason::time_limit: return "time_limit";
    case StopReason::cpu_fault: return "cpu_fault";
    case StopReason::reboot: return "reboot";
    case StopReason::halted: return "halted";
  }
  return "?";
}

namespace {

constexpr uint32_t kFlagsArith = 0x08D5;  // CF PF AF ZF SF OF
constexpr uint32_t kIF = 0x0200, kTF = 0x0100;

}  // namespace

// ---------------------------------------------------------------- set-up

Machine::Impl::Impl(MachineConfig c)
    : cfg(std::move(c)),
      clock(cfg.cpu_mhz),
      pit(clock),
      kbc(clock),
      mem(kMemSize, 0),
      arena(kArenaStart, kArenaEnd) {
  time_limit_ns = cfg.max_emulated_ms * 1'000'000;
  instruction_limit = cfg.max_instructions ? cfg.max_instructions : Clock(cfg.cpu_mhz).instructions_until_ns(time_limit_ns) + 1;
  video = std::make_unique<VideoAdapter>(cfg.adapter, clock);
  if (cfg.sound.kind != SoundConfig::Kind::none) sound = std::make_unique<SoundCard>(cfg.sound, clock);

  // The bus decodes each port to at most one device, fixed at power-on.
  PortDevice* devices[] = {&pic, &pit, &kbc, video.get(), sound.get()};
  port_map.fill(nullptr);
  for (uint32_t p = 0; p < 0x10000; ++p)
    for (PortDevice* d : devices)
      if (d && !port_map[p] && d->claims(uint16_t(p))) port_map[p] = d;
  for (uint16_t p : {0x20, 0x21, 0x40, 0x41, 0x42, 0x43, 0x60, 0x61, 0x64}) timing_port[p] = true;

  code_table.assign(0x10000, 0);
  func_names = {"(program, no symbol)"};
  func_counts.assign(1, 0);
  func_start.assign(1, ~uint32_t(0));
  func_entries.assign(1, 0);

  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) throw std::runtime_error("pcsim: uc_open failed");
  auto check = [](uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("pcsim: ") + what + ": " + uc_strerror(e));
  };
  // Conventional memory, then the adapter's windows, then the upper area with
  // the BIOS ROM and the 64 KB above 1 MB that FFFF:xxxx reaches with A20 on.
  check(uc_mem_map_ptr(uc, 0, 0xA0000, UC_PROT_ALL, mem.data()), "map low memory");
  check(uc_mmio_map(uc, 0xA0000, 0x20000, &Impl::mmio_read, this, &Impl::mmio_write, this), "map video");
  check(uc_mem_map_ptr(uc, 0xC0000, kMemSize - 0xC0000, UC_PROT_ALL, mem.data() + 0xC0000), "map upper memory");
  uc_hook h;
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::hook_code), this, 1, 0), "code hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::hook_intr), this, 1, 0), "interrupt hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Impl::hook_in), this, 1, 0, UC_X86_INS_IN),
        "IN hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Impl::hook_out), this, 1, 0, UC_X86_INS_OUT),
        "OUT hook");

  build_rom();
  init_bios_data();
}

Machine::Impl::~Impl() {
  if (uc) uc_close(uc);
}

// The BIOS ROM at F000h. Vector n points at F000:4n, a trap followed by IRET,
// except for the handlers that are real code: INT 8 (timer), INT 9
// (keyboard) and INT 16h (so that a blocking read can wait with HLT). A trap
// is a NOP at an address the code hook knows; the host does the work there.
void Machine::Impl::build_rom() {
  rom_trap.assign(0x10000, -1);
  auto at = [&](uint16_t off) { return &mem[kRomBase + off]; };
  for (unsigned n = 0; n < 256; ++n) {
    uint8_t* p = at(uint16_t(n * 4));
    p[0] = 0x90;  // trap: service vector n with the caller's frame on the stack
    p[1] = 0xCF;  // iret
    p[2] = 0x90;
    p[3] = 0x90;
    rom_trap[n * 4] = int16_t(n);
    stub[n] = FarPtr{uint16_t(n * 4), kRomSeg};
  }
  std::vector<uint8_t> code;
  uint16_t base = 0x0400;
  auto here = [&] { return uint16_t(base + code.size()); };
  auto emit = [&](std::initializer_list<uint8_t> b) { code.insert(code.end(), b); };
  auto trap = [&](int id) { rom_trap[here()] = int16_t(id); emit({0x90}); };

  // IRQ 0: count the tick, call the user hook INT 1Ch, then EOI, as the PC BIOS does.
  stub[0x08] = FarPtr{here(), kRomSeg};
  trap(kTrapTick);
  emit({0xCD, 0x1C});        // int 1Ch
  emit({0x50});              // push ax
  emit({0xB0, 0x20});        // mov al,20h
  emit({0xE6, 0x20});        // out 20h,al    non-specific EOI
  emit({0x58});              // pop ax
  emit({0xCF});              // iret

  // IRQ 1: read the scan code, translate it, acknowledge the keyboard by
  // pulsing port 61h bit 7, EOI.
  stub[0x09] = FarPtr{here(), kRomSeg};
  emit({0x50});              // push ax
  emit({0xE4, 0x60});        // in al,60h
  trap(kTrapKey);
  emit({0xE4, 0x61});        // in al,61h
  emit({0x0C, 0x80});        // or al,80h
  emit({0xE6, 0x61});        // out 61h,al
  emit({0x24, 0x7F});        // and al,7Fh
  emit({0xE6, 0x61});        // out 61h,al
  emit({0xB0, 0x20});        // mov al,20h
  emit({0xE6, 0x20});        // out 20h,al
  emit({0x58});              // pop ax
  emit({0xCF});              // iret

  // INT 16h: blocking reads (AH = 00h/10h) wait for the buffer with
  // interrupts on; everything else is answered at the trap.
  stub[0x16] = FarPtr{here(), kRomSeg};
  emit({0x80, 0xFC, 0x00});  // cmp ah,00h
  size_t je1 = code.size();
  emit({0x74, 0x00});        // je wait
  emit({0x80, 0xFC, 0x10});  // cmp ah,10h
  size_t je2 = code.size();
  emit({0x74, 0x00});        // je wait
  trap(0x16);
  emit({0xCF});              // iret
  size_t wait = code.size();
  code[je1 + 1] = uint8_t(wait - (je1 + 2));
  code[je2 + 1] = uint8_t(wait - (je2 + 2));
  emit({0xFB});              // sti
  size_t loop = code.size();
  emit({0x1E});              // push ds
  emit({0x53});              // push bx
  emit({0xBB, 0x40, 0x00});  // mov bx,0040h
  emit({0x8E, 0xDB});        // mov ds,bx
  emit({0x8B, 0x1E, 0x1A, 0x00});  // mov bx,[001Ah]   head
  emit({0x3B, 0x1E, 0x1C, 0x00});  // cmp bx,[001Ch]   tail
  emit({0x5B});              // pop bx
  emit({0x1F});              // pop ds
  size_t jne = code.size();
  emit({0x75, 0x00});        // jne got
  emit({0xF4});              // hlt
  emit({0xEB, uint8_t(int8_t(loop - (code.size() + 2)))});  // jmp loop
  code[jne + 1] = uint8_t(code.size() - (jne + 2));
  emit({0xFA});              // cli
  trap(0x16);
  emit({0xCF});              // iret

  std::memcpy(at(base), code.data(), code.size());
  mem[kRomBase + 0xFFFE] = 0xFC;  // model byte: AT
  rom_code.insert(0x08);
  rom_code.insert(0x09);
  rom_code.insert(0x16);
}

void Machine::Impl::init_bios_data() {
  MemView m(*this);
  for (unsigned n = 0; n < 256; ++n) set_ivt(uint8_t(n), stub[n]);
  m.write16(0x410, 0x0021);  // equipment: floppy, 80x25 colour
  m.write16(0x413, 640);     // KB of conventional memory
  bios_keyboard::init_data_area(m);
  m.write8(0x449, 0x03);     // video mode
  m.write16(0x44A, 80);      // columns
  m.write16(0x463, 0x3D4);   // CRTC base
  m.write8(0x484, 24);       // rows - 1
  m.write16(0x485, 16);      // character height
}

FarPtr Machine::Impl::ivt(uint8_t n) const {
  return FarPtr{uint16_t(mem[n * 4] | mem[n * 4 + 1] << 8), uint16_t(mem[n * 4 + 2] | mem[n * 4 + 3] << 8)};
}

void Machine::Impl::set_ivt(uint8_t n, FarPtr p) {
  mem[n * 4] = p.offset & 0xFF;
  mem[n * 4 + 1] = p.offset >> 8;
  mem[n * 4 + 2] = p.segment & 0xFF;
  mem[n * 4 + 3] = p.segment >> 8;
}

// ---------------------------------------------------------------- loading

void Machine::Impl::load(const std::string& exe_path, const std::string& elf_path) {
  if (loaded) throw std::runtime_error(exe_path + ": a program is already loaded");
  std::ifstream in(exe_path, std::ios::binary);
  if (!in) throw std::runtime_error(exe_path + ": cannot open");
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto w = [&](size_t o) -> uint16_t { return uint16_t(f[o] | f[o + 1] << 8); };
  auto fail = [&](const std::string& why) { throw std::runtime_error(exe_path + ": " + why); };
  if (f.size() < 0x1C || !((f[0] == 'M' && f[1] == 'Z') || (f[0] == 'Z' && f[1] == 'M')))
    fail("not an MZ executable");
  uint32_t last = w(2), pages = w(4), nrel = w(6), hdr = w(8) * 16u;
  uint32_t minalloc = w(0x0A), maxalloc = w(0x0C);
  uint32_t total = pages * 512 - (last ? 512 - last : 0);
  if (pages == 0 || total > f.size() || hdr > total) fail("MZ header sizes do not match the file");
  uint32_t image = total - hdr;
  uint32_t image_paras = (image + 15) / 16;
  uint32_t avail = kArenaEnd - kPsp;
  uint32_t need = 0x10 + image_paras + minalloc;
  if (need > avail) fail("program needs more memory than conventional memory has");
  uint32_t block = std::min<uint32_t>(avail, 0x10 + image_paras + std::max(maxalloc, minalloc));
  std::memcpy(&mem[kLoadSeg * 16u], f.data() + hdr, image);
  uint32_t reloc_at = w(0x18);
  if (reloc_at + nrel * 4ull > f.size()) fail("relocation table outside the file");
  for (uint32_t i = 0; i < nrel; ++i) {
    uint32_t off = w(reloc_at + 4 * i), seg = w(reloc_at + 4 * i + 2);
    uint32_t lin = (kLoadSeg + seg) * 16u + off;
    if (lin + 1 >= kLoadSeg * 16u + image) fail("relocation outside the load image");
    uint16_t v = uint16_t(mem[lin] | mem[lin + 1] << 8) + kLoadSeg;
    mem[lin] = v & 0xFF;
    mem[lin + 1] = v >> 8;
  }

  // Environment (just the program's name after the variables) and PSP.
  arena.claim(kEnvSeg, 8);
  const char env[] = "COMSPEC=C:\\COMMAND.COM\0\0\x01\0C:\\LOADER.EXE";
  std::memcpy(&mem[kEnvSeg * 16u], env, sizeof env);
  arena.claim(kPsp, uint16_t(block));
  uint8_t* psp = &mem[kPsp * 16u];
  psp[0] = 0xCD; psp[1] = 0x20;                            // INT 20h
  psp[2] = uint8_t((kPsp + block) & 0xFF);                 // first segment past the block
  psp[3] = uint8_t((kPsp + block) >> 8);
  for (int v = 0; v < 3; ++v) {                            // saved INT 22h/23h/24h
    FarPtr p = stub[0x22 + v];
    std::memcpy(psp + 0x0A + 4 * v, &p, 4);
  }
  psp[0x16] = kPsp & 0xFF; psp[0x17] = kPsp >> 8;          // parent: itself, like COMMAND.COM
  psp[0x2C] = kEnvSeg & 0xFF; psp[0x2D] = kEnvSeg >> 8;
  psp[0x50] = 0xCD; psp[0x51] = 0x21; psp[0x52] = 0xCB;    // int 21h; retf
  std::memset(psp + 0x5C, 0, 0x24);
  psp[0x80] = 0;                                           // empty command tail
  psp[0x81] = 0x0D;

  program_seg = uint16_t(kLoadSeg + w(0x16));
  prog_base = uint32_t(program_seg) * 16;
  auto wr16 = [&](int reg, uint16_t v) { uc_reg_write(uc, reg, &v); };
  auto wr32 = [&](int reg, uint32_t v) { uc_reg_write(uc, reg, &v); };
  wr16(UC_X86_REG_CS, program_seg);
  wr32(UC_X86_REG_EIP, w(0x14));
  wr16(UC_X86_REG_SS, uint16_t(kLoadSeg + w(0x0E)));
  wr32(UC_X86_REG_ESP, w(0x10));
  wr16(UC_X86_REG_DS, kPsp);
  wr16(UC_X86_REG_ES, kPsp);
  wr16(UC_X86_REG_FS, 0);
  wr16(UC_X86_REG_GS, 0);
  // What MS-DOS 5 leaves in the registers at an EXE's entry.
  wr32(UC_X86_REG_EAX, 0);
  wr32(UC_X86_REG_EBX, 0);
  wr32(UC_X86_REG_ECX, 0x00FF);
  wr32(UC_X86_REG_EDX, kPsp);
  wr32(UC_X86_REG_ESI, w(0x14));
  wr32(UC_X86_REG_EDI, w(0x10));
  wr32(UC_X86_REG_EBP, 0x091C);
  wr32(UC_X86_REG_EFLAGS, 0x0202);

  if (!elf_path.empty()) {
    symbols = ElfSymbols::read(elf_path);
    const auto& labels = symbols.code_labels();
    uint32_t end = std::min<uint32_t>(symbols.code_end(), 0x10000);
    for (size_t i = 0; i < labels.size(); ++i) {
      uint32_t from = labels[i].first;
      if (from >= end) break;
      uint32_t to = i + 1 < labels.size() ? std::min(labels[i + 1].first, end) : end;
      uint16_t idx = uint16_t(func_names.size());
      func_names.push_back(labels[i].second);
      func_start.push_back(from);
      for (uint32_t o = from; o < to; ++o) code_table[o] = idx;
    }
    func_counts.assign(func_names.size(), 0);
    func_entries.assign(func_names.size(), 0);
  }

  MemView m(*this);
  for (uint16_t word : cfg.type_ahead) bios_keyboard::push(m, word);
  for (size_t i = 0; i < cfg.phases.size(); ++i) {
    uint32_t off = symbol_offset(cfg.phases[i].second);
    watch(off).phases.push_back(int(i));
  }
  for (size_t i = 0; i < cfg.keys.size(); ++i) {
    const KeyEvent& k = cfg.keys[i];
    if (k.at_us) {
      trigger_key(i, *k.at_us * 1000);
    } else {
      watch(symbol_offset(k.on_symbol)).keys.push_back(i);
    }
  }
  for (unsigned n = 0; n < 256; ++n) ivt_at_start[n] = ivt(uint8_t(n));
  loaded = true;
}

uint32_t Machine::Impl::symbol_offset(const std::string& name) const {
  const ElfSymbol* s = symbols.find(name);
  if (!s) throw std::runtime_error("pcsim: no symbol '" + name + "' in the program's ELF");
  return s->value;
}

Machine::Impl::Watch& Machine::Impl::watch(uint32_t off) {
  if (off >= 0x10000) throw std::runtime_error("pcsim: code symbol outside the program segment");
  code_table[off] |= kWatchBit;
  return watches[uint16_t(off)];
}

void Machine::Impl::unwatch_if_empty(uint16_t off) {
  auto it = watches.find(off);
  if (it == watches.end()) return;
  const Watch& w = it->second;
  if (w.phases.empty() && w.keys.empty() && !w.breakpoint && !w.call_return) {
    watches.erase(it);
    code_table[off] &= uint16_t(~kWatchBit);
  }
}

void Machine::Impl::trigger_key(size_t index, uint64_t at_ns) {
  const KeyEvent& k = cfg.keys[index];
  for (uint8_t b : k.bytes) key_queue.push_back({at_ns + k.delay_us * 1000, key_seq++, b});
  std::stable_sort(key_queue.begin(), key_queue.end(), [](const QueuedKey& a, const QueuedKey& b) {
    return a.not_before_ns != b.not_before_ns ? a.not_before_ns < b.not_before_ns : a.seq < b.seq;
  });
  attention_at = 0;
}

// ---------------------------------------------------------------- hooks

void Machine::Impl::hook_code(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
  Impl* m = static_cast<Impl*>(user);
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
}

void Machine::Impl::count_entry(uint16_t f, uint64_t addr) {
  if (!irq_at_entry.empty()) {
    // Returning from an interrupt taken just before this first instruction:
    // an entry only if the arrival before the interrupt was one.
    auto it = irq_at_entry.find(uint32_t(addr));
    if (it != irq_at_entry.end()) {
      uint16_t before = it->second;
      irq_at_entry.erase(it);
      if (before == f) return;
    }
  }
  ++func_entries[f];
}

// Everything that cannot be decided from the instruction address alone: time
// events, IRQ delivery, symbol watches, ROM traps. Runs before the
// instruction at `addr`; returning true stops the run there.
bool Machine::Impl::slow_path(uint64_t addr) {
  bool first = first_hook;
  first_hook = false;
  if (stop != Stop::none) return true;
  if (executed >= instruction_limit) {
    stop = Stop::limit;
    return true;
  }
  uint64_t now = clock.now_ns();
  if (now >= time_limit_ns) {
    stop = Stop::time_limit;
    return true;
  }
  poll_devices();

  uint64_t off = addr - prog_base;
  if (off < 0x10000 && (code_table[off] & kWatchBit)) {
    auto it = watches.find(uint16_t(off));
    if (it != watches.end()) {
      Watch& w = it->second;
      for (int p : w.phases) {
        marks.push_back({cfg.phases[p].first, executed, now});
        current_phase = p;
      }
      w.phases.clear();
      std::vector<size_t> keys;
      keys.swap(w.keys);
      for (size_t k : keys) trigger_key(k, now);
      Stop hit = w.call_return ? Stop::returned : (w.breakpoint && !first) ? Stop::breakpoint : Stop::none;
      unwatch_if_empty(uint16_t(off));
      if (hit != Stop::none) {
        stop = hit;
        return true;
      }
    }
  }

  bool blocked = false;
  if (pic.pending() >= 0) {
    uint32_t fl;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &fl);
    // STI enables interrupts only after the instruction that follows it.
    bool shadow = last_slow_executed + 1 == executed && last_slow_opcode == 0xFB;
    if ((fl & kIF) && !shadow) {
      stop = Stop::irq;
      return true;
    }
    blocked = true;
  }

  if (addr >= kRomBase && addr < kRomBase + 0x10000) {
    int16_t t = rom_trap[addr - kRomBase];
    if (t >= 0 && run_trap(t)) return true;
  }
  last_slow_executed = executed;
  last_slow_opcode = addr < kMemSize ? mem[addr] : 0;
  schedule(blocked);
  return false;
}

// Brings the timer and the key script up to the present: IRQ requests.
void Machine::Impl::poll_devices() {
  uint64_t now = clock.now_ns();
  if (pit.poll_irq0()) pic.raise(0);
  if (!key_queue.empty() && !kbc.output_full() && now >= key_queue.front().not_before_ns &&
      (kbc.bytes_delivered() == 0 || now >= kbc.last_delivery_ns() + kKeyGapNs)) {
    kbc.deliver(key_queue.front().byte);
    key_queue.erase(key_queue.begin());
    pic.raise(1);
  }
}

// HLT with IF = 1: time passes without instructions, straight to the next
// event, until an interrupt can be delivered or the emulated time is up
// (the run then stops before the next instruction). False when no interrupt
// ever can come.
bool Machine::Impl::idle_until_interrupt() {
  while (pic.pending() < 0) {
    uint64_t next = Pit::kNever;
    if (!(pic.imr() & 0x01)) next = std::min(next, pit.next_irq0_ns());
    if (!(pic.imr() & 0x02)) next = std::min(next, next_key_ns());
    if (next == Pit::kNever) return false;
    if (next >= time_limit_ns) {
      clock.advance(clock.instructions_until_ns(time_limit_ns));
      return true;
    }
    clock.advance(clock.instructions_until_ns(next));
    poll_devices();
  }
  return true;
}

uint64_t Machine::Impl::instr_at_ns(uint64_t ns) const {
  if (ns == Pit::kNever) return ~uint64_t(0);
  return clock.instructions() + clock.instructions_until_ns(ns);
}

void Machine::Impl::schedule(bool irq_blocked) {
  uint64_t at = clock.instructions() + (instruction_limit > executed ? instruction_limit - executed : 0);
  if (irq_blocked) at = clock.instructions() + 1;
  at = std::min(at, instr_at_ns(time_limit_ns));
  at = std::min(at, instr_at_ns(pit.next_irq0_ns()));
  if (uint64_t k = next_key_ns(); k != Pit::kNever) at = std::min(at, instr_at_ns(k));
  attention_at = at;
}

uint64_t Machine::Impl::next_key_ns() const {
  if (key_queue.empty() || kbc.output_full()) return Pit::kNever;
  uint64_t t = key_queue.front().not_before_ns;
  if (kbc.bytes_delivered()) t = std::max(t, kbc.last_delivery_ns() + kKeyGapNs);
  return t;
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

void Machine::Impl::log_port(uint16_t port, uint16_t value, uint8_t width, bool write) {
  if (port_log.size() >= cfg.log_limit) {
    ++port_log_dropped;
    return;
  }
  if (!write && !port_log.empty()) {
    PortAccess& l = port_log.back();
    if (!l.write && l.port == port && l.value == value && l.width == width && l.phase == current_phase) {
      ++l.repeat;
      return;
    }
  }
  port_log.push_back(PortAccess{executed, clock.now_ns(), port, value, width, write, current_phase, 1});
}

uint32_t Machine::Impl::hook_in(uc_engine*, uint32_t port, int size, void* user) {
  Impl* m = static_cast<Impl*>(user);
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint32_t(m->port_in(uint16_t(port + i))) << (8 * i);
  m->log_port(uint16_t(port), uint16_t(v), uint8_t(size), false);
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
  for (unsigned i = 0; i < size; ++i) m->video->mem_write(uint32_t(0xA0000 + offset + i), uint8_t(value >> (8 * i)));
}

// ---------------------------------------------------------------- registers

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

void Machine::Impl::sample_regions_at_irq0() {
  if (region_counts_per_irq0.size() >= 1'000'000) return;
  std::array<uint32_t, 17> delta{};
  for (size_t r = 0; r < delta.size(); ++r) delta[r] = uint32_t(region_counts[r] - region_counts_at_irq0[r]);
  region_counts_at_irq0 = region_counts;
  region_counts_per_irq0.push_back(delta);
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
  fl &= ~(kIF | kTF);
  FarPtr v = ivt(vec);
  uint32_t new_eip = v.offset;
  uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc, UC_X86_REG_EFLAGS, &fl);
  uc_reg_write(uc, UC_X86_REG_CS, &v.segment);
  uc_reg_write(uc, UC_X86_REG_EIP, &new_eip);
}

// ---------------------------------------------------------------- run loop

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

// ---------------------------------------------------------------- services

void Machine::Impl::log_service(uint8_t vec, const BiosRegs& in, const BiosRegs& out) {
  if (vec == 0x1C) return;  // the timer's user hook, called by our own INT 8 18.2 times a second
  bool poll = vec == 0x16 && (in.ah() == 0x01 || in.ah() == 0x11);
  if (poll && !service_log.empty()) {
    ServiceCall& l = service_log.back();
    if (l.vector == 0x16 && l.in.ah() == in.ah() && l.out.ax() == out.ax() &&
        (l.out.eflags & BiosRegs::ZF) == (out.eflags & BiosRegs::ZF) && l.phase == current_phase) {
      ++l.repeat;
      return;
    }
  }
  if (service_log.size() >= cfg.log_limit) {
    ++service_log_dropped;
    return;
  }
  service_log.push_back(ServiceCall{executed, clock.now_ns(), vec, in, out, current_phase, 1});
}

bool Machine::Impl::service(uint8_t vec, BiosRegs& r) {
  BiosRegs in = r;
  bool exit = false;
  switch (vec) {
    case 0x10: video->int10(r, view); break;
    case 0x11: r.set_ax(view.read16(0x410)); break;
    case 0x12: r.set_ax(view.read16(0x413)); break;
    case 0x16: handle_16(r); break;
    case 0x1A: handle_1a(r); break;
    case 0x20: exit_code = 0; exit = true; break;
    case 0x21: exit = handle_21(r); break;
    default: break;  // an unused vector: IRET
  }
  log_service(vec, in, r);
  return exit;
}

void Machine::Impl::handle_16(BiosRegs& r) {
  switch (r.ah()) {
    case 0x00:
    case 0x10: {
      auto w = bios_keyboard::pop(view);
      r.set_ax(w ? (r.ah() == 0x00 ? bios_keyboard::standard_word(*w) : *w) : 0);
      break;
    }
    case 0x01:
    case 0x11: {
      auto w = bios_keyboard::peek(view);
      r.set_flag(BiosRegs::ZF, !w);
      if (w) r.set_ax(r.ah() == 0x01 ? bios_keyboard::standard_word(*w) : *w);
      break;
    }
    case 0x02: r.set_al(view.read8(0x417)); break;
    case 0x12: {
      uint8_t held = view.read8(0x418), kf = view.read8(0x496);
      uint8_t ah = (held & 0x01) | ((held & 0x02) << 0) | ((kf & 0x04) ? 0x04 : 0) | ((kf & 0x08) ? 0x08 : 0) |
                   (held & 0xF0);
      r.set_al(view.read8(0x417));
      r.set_ah(ah);
      break;
    }
    case 0x05: r.set_al(bios_keyboard::push(view, r.cx()) ? 0 : 1); break;
    default: break;
  }
}

void Machine::Impl::handle_1a(BiosRegs& r) {
  if (r.ah() == 0x00) {
    uint32_t t = view.read16(0x46C) | uint32_t(view.read16(0x46E)) << 16;
    r.set_cx(uint16_t(t >> 16));
    r.set_dx(uint16_t(t));
    r.set_al(view.read8(0x470));
    view.write8(0x470, 0);
  } else if (r.ah() == 0x01) {
    view.write16(0x46C, r.dx());
    view.write16(0x46E, r.cx());
    view.write8(0x470, 0);
  }
}

void Machine::Impl::dos_output(uint8_t c) {
  stdout_bytes.push_back(c);
  // DOS writes the console through the video BIOS teletype.
  BiosRegs t;
  t.eax = 0x0E00 | c;
  t.ebx = 0x0007;
  video->int10(t, view);
}

bool Machine::Impl::handle_21(BiosRegs& r) {
  auto ok = [&] { r.set_flag(BiosRegs::CF, false); };
  auto err = [&](uint16_t code) {
    r.set_flag(BiosRegs::CF, true);
    r.set_ax(code);
  };
  switch (r.ah()) {
    case 0x00:
      exit_code = 0;
      return true;
    case 0x02:
      dos_output(r.dl());
      r.set_al(r.dl());
      break;
    case 0x06:
      if (r.dl() != 0xFF) {
        dos_output(r.dl());
        r.set_al(r.dl());
      } else {
        r.set_flag(BiosRegs::ZF, true);  // no console input
        r.set_al(0);
      }
      break;
    case 0x09: {
      uint32_t base = r.ds * 16u;
      for (uint32_t i = 0; i < 0x10000; ++i) {
        uint8_t c = view.read8(base + uint16_t(r.dx() + i));
        if (c == '$') break;
        dos_output(c);
      }
      r.set_al('$');  // MS-DOS leaves AL = 24h
      break;
    }
    case 0x25: set_ivt(r.al(), FarPtr{r.dx(), r.ds}); break;
    case 0x30:
      r.set_ax(0x0005);  // MS-DOS 5.00
      r.set_bx(0xFF00);  // OEM: Microsoft
      r.set_cx(0);
      break;
    case 0x35: {
      FarPtr v = ivt(r.al());
      r.set_bx(v.offset);
      r.es = v.segment;
      break;
    }
    case 0x48: {
      uint16_t seg = 0, largest = 0;
      if (cfg.dos_refuse_allocation) {
        err(DosMemory::no_memory);
        r.set_bx(0);
      } else if (arena.allocate(r.bx(), seg, largest) == DosMemory::ok) {
        ok();
        r.set_ax(seg);
      } else {
        err(DosMemory::no_memory);
        r.set_bx(largest);
      }
      break;
    }
    case 0x49: {
      auto e = arena.release(r.es);
      if (e == DosMemory::ok) ok(); else err(e);
      break;
    }
    case 0x4A: {
      uint16_t largest = 0;
      auto e = arena.resize(r.es, r.bx(), largest);
      if (e == DosMemory::ok) {
        ok();
      } else {
        err(e);
        if (e == DosMemory::no_memory) r.set_bx(largest);
      }
      if (e == DosMemory::ok && r.es == kPsp) {  // keep the PSP's memory-size word true
        view.write16(kPsp * 16u + 2, uint16_t(kPsp + r.bx()));
      }
      break;
    }
    case 0x4C:
      exit_code = r.al();
      return true;
    case 0x51:
    case 0x62:
      r.set_bx(kPsp);
      break;
    default:
      err(0x0001);  // invalid function
  }
  return false;
}

// A trap in the ROM, reached by real code flow (an interrupt through the
// vector table, or a program's handler chaining on with a far jump). The
// caller's FLAGS/CS/IP frame is on top of the stack for the vector traps.
bool Machine::Impl::run_trap(int id) {
  if (id == kTrapTick) {
    uint32_t t = (view.read16(0x46C) | uint32_t(view.read16(0x46E)) << 16) + 1;
    if (t >= 0x1800B0) {  // 24 hours of 18.2 Hz ticks
      t = 0;
      view.write8(0x470, 1);
    }
    view.write16(0x46C, uint16_t(t));
    view.write16(0x46E, uint16_t(t >> 16));
    return false;
  }
  if (id == kTrapKey) {
    uint32_t eax;
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    auto res = bios_keyboard::process(view, uint8_t(eax));
    if (res == bios_keyboard::ScanResult::reboot) {
      reboot = true;
      stop = Stop::reboot;
      return true;
    }
    return false;
  }
  uint16_t ss;
  uint32_t esp;
  uc_reg_read(uc, UC_X86_REG_SS, &ss);
  uc_reg_read(uc, UC_X86_REG_ESP, &esp);
  uint32_t frame_flags = ss * 16u + uint16_t(uint16_t(esp) + 4);
  BiosRegs r = read_regs();
  uint16_t fl = view.read16(frame_flags);
  r.eflags = fl;
  bool exit = service(uint8_t(id), r);
  write_regs(r, 0, false);
  view.write16(frame_flags, uint16_t((fl & ~kFlagsArith) | (r.eflags & kFlagsArith)));
  if (exit) {
    stop = Stop::exited;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- MemView

uint8_t Machine::Impl::MemView::read8(uint32_t a) {
  a &= 0x1FFFFF;
  if (a >= 0xA0000 && a < 0xC0000) return m.video->mem_read(a);
  return a < kMemSize ? m.mem[a] : 0xFF;
}

void Machine::Impl::MemView::write8(uint32_t a, uint8_t v) {
  a &= 0x1FFFFF;
  if (a >= 0xA0000 && a < 0xC0000) m.video->mem_write(a, v);
  else if (a < kMemSize) m.mem[a] = v;
}

// ---------------------------------------------------------------- Machine

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Machine::~Machine() = default;

void Machine::load(const std::string& exe, const std::string& elf) { impl_->load(exe, elf); }
StopReason Machine::run() { return impl_->execute(); }

StopReason Machine::run_until(const std::string& symbol) {
  uint32_t off = impl_->symbol_offset(symbol);
  impl_->watch(off).breakpoint = true;
  StopReason r = impl_->execute();
  auto it = impl_->watches.find(uint16_t(off));
  if (it != impl_->watches.end()) it->second.breakpoint = false;
  impl_->unwatch_if_empty(uint16_t(off));
  return r;
}

uint32_t Machine::call(const std::string& symbol, std::vector<uint32_t> args) {
  Impl& m = *impl_;
  if (args.size() > 8) throw std::runtime_error("pcsim: call takes at most eight arguments");
  if (m.finished) throw std::runtime_error(std::string("pcsim: call after the run ended: ") + to_string(*m.finished));
  uint32_t target = m.symbol_offset(symbol);
  // Every register is restored afterwards, so a later run() resumes the
  // program; the FLAGS the function returned with are kept apart.
  static const int saved_ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                  UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                                  UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
  static const int saved_segs[] = {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES,
                                   UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS};
  uint32_t regs[std::size(saved_ids)];
  uint16_t segs[std::size(saved_segs)];
  for (size_t i = 0; i < std::size(saved_ids); ++i) uc_reg_read(m.uc, saved_ids[i], &regs[i]);
  for (size_t i = 0; i < std::size(saved_segs); ++i) uc_reg_read(m.uc, saved_segs[i], &segs[i]);

  uint16_t seg = m.program_seg;
  for (int id : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) uc_reg_write(m.uc, id, &seg);
  int arg_regs[] = {UC_X86_REG_EAX, UC_X86_REG_EDX, UC_X86_REG_ECX};
  for (size_t i = 0; i < args.size() && i < 3; ++i) uc_reg_write(m.uc, arg_regs[i], &args[i]);
  uint32_t esp = regs[7] & 0xFFFF;
  // When the program's stack is not in its segment yet (before start-up ran)
  // the call gets the top of the segment.
  if (segs[3] != seg) esp = 0xFFF0;
  // Arguments after the third go on the stack as dwords, the last pushed first.
  for (size_t i = args.size(); i > 3; --i) {
    esp = (esp - 4) & 0xFFFF;
    m.view.write16(seg * 16u + esp, uint16_t(args[i - 1]));
    m.view.write16(seg * 16u + esp + 2, uint16_t(args[i - 1] >> 16));
  }
  esp = (esp - 4) & 0xFFFF;
  m.view.write16(seg * 16u + esp, Impl::kCallReturn);
  m.view.write16(seg * 16u + esp + 2, 0);
  uc_reg_write(m.uc, UC_X86_REG_ESP, &esp);
  uc_reg_write(m.uc, UC_X86_REG_EIP, &target);
  m.watch(Impl::kCallReturn).call_return = true;

  StopReason r = m.execute();
  auto it = m.watches.find(Impl::kCallReturn);
  if (it != m.watches.end()) it->second.call_return = false;
  m.unwatch_if_empty(Impl::kCallReturn);
  if (r != StopReason::returned) {
    std::string why = std::string("pcsim: call(") + symbol + ") stopped: " + to_string(r);
    if (!m.fault.empty()) why += " (" + m.fault + ")";
    throw std::runtime_error(why);
  }
  uint32_t eax;
  uc_reg_read(m.uc, UC_X86_REG_EAX, &eax);
  uc_reg_read(m.uc, UC_X86_REG_EFLAGS, &m.last_call_eflags);
  for (size_t i = 0; i < std::size(saved_ids); ++i) uc_reg_write(m.uc, saved_ids[i], &regs[i]);
  for (size_t i = 0; i < std::size(saved_segs); ++i) uc_reg_write(m.uc, saved_segs[i], &segs[i]);
  return eax;
}

uint16_t Machine::program_segment() const { return impl_->program_seg; }
uint32_t Machine::symbol_offset(const std::string& name) const { return impl_->symbol_offset(name); }
uint32_t Machine::symbol_size(const std::string& name) const {
  impl_->symbol_offset(name);
  return impl_->symbols.find(name)->size;
}
uint8_t Machine::peek8(uint32_t a) { return impl_->view.read8(a); }
uint16_t Machine::peek16(uint32_t a) { return impl_->view.read16(a); }
void Machine::poke8(uint32_t a, uint8_t v) { impl_->view.write8(a, v); }
void Machine::poke16(uint32_t a, uint16_t v) { impl_->view.write16(a, v); }
uint32_t Machine::linear_of(const std::string& symbol, uint32_t plus) const {
  return impl_->prog_base + symbol_offset(symbol) + plus;
}

std::optional<int> Machine::exit_code() const { return impl_->exit_code; }
const std::vector<uint8_t>& Machine::stdout_bytes() const { return impl_->stdout_bytes; }
uint64_t Machine::instructions() const { return impl_->executed; }
uint64_t Machine::time_ns() const { return impl_->clock.now_ns(); }

std::map<std::string, uint64_t> Machine::instructions_per_function() const {
  std::map<std::string, uint64_t> out;
  const Impl& m = *impl_;
  for (size_t i = 0; i < m.func_names.size(); ++i)
    if (m.func_counts[i]) out[m.func_names[i]] += m.func_counts[i];
  for (unsigned r = 0; r < m.region_counts.size(); ++r) {
    if (!m.region_counts[r]) continue;
    char name[40];
    if (r == 0xF) std::snprintf(name, sizeof name, "(BIOS ROM)");
    else std::snprintf(name, sizeof name, "(segment %04Xh)", r << 12);
    out[name] += m.region_counts[r];
  }
  return out;
}

std::vector<uint32_t> Machine::instructions_between_timer_irqs(uint16_t segment) const {
  std::vector<uint32_t> out;
  out.reserve(impl_->region_counts_per_irq0.size());
  for (const auto& sample : impl_->region_counts_per_irq0) out.push_back(sample[segment >> 12]);
  return out;
}

uint64_t Machine::function_entries(const std::string& name) const {
  const Impl& m = *impl_;
  uint32_t off = m.symbol_offset(name);
  for (size_t i = 1; i < m.func_start.size(); ++i)
    if (m.func_start[i] == off) return m.func_entries[i];
  throw std::runtime_error("pcsim: '" + name + "' is not a function of the program segment");
}

uint32_t Machine::last_call_eflags() const { return impl_->last_call_eflags; }

bool Machine::interrupt_flag() { return impl_->read_regs().eflags & kIF; }

void Machine::set_interrupt_flag(bool on) {
  uint32_t fl = impl_->read_regs().eflags;
  fl = on ? (fl | kIF) : (fl & ~kIF);
  uc_reg_write(impl_->uc, UC_X86_REG_EFLAGS, &fl);
}

const std::vector<PhaseMark>& Machine::phase_marks() const { return impl_->marks; }
bool Machine::reboot_requested() const { return impl_->reboot; }
FarPtr Machine::vector(uint8_t n) { return impl_->ivt(n); }
FarPtr Machine::vector_at_start(uint8_t n) const { return impl_->ivt_at_start[n]; }
std::string Machine::fault_description() const { return impl_->fault; }
BiosRegs Machine::registers() { return impl_->read_regs(); }
uint16_t Machine::psp_segment() const { return Impl::kPsp; }
std::vector<Machine::DosBlock> Machine::dos_blocks() const {
  std::vector<DosBlock> out;
  for (const auto& b : impl_->arena.blocks()) out.push_back({b.segment, b.paragraphs});
  return out;
}
unsigned Machine::keyboard_acknowledge_pulses() const { return impl_->kbc.acknowledge_pulses(); }

uint64_t Machine::port_log_dropped() const { return impl_->port_log_dropped; }
uint64_t Machine::service_log_dropped() const { return impl_->service_log_dropped; }
const std::vector<PortAccess>& Machine::port_log() const { return impl_->port_log; }
const std::vector<ServiceCall>& Machine::service_log() const { return impl_->service_log; }
const std::vector<OplWrite>& Machine::opl_writes() const {
  static const std::vector<OplWrite> none;
  return impl_->sound ? impl_->sound->opl_writes() : none;
}
std::array<uint8_t, 768> Machine::dac() { return impl_->video->dac(); }
void Machine::set_dac(const std::array<uint8_t, 768>& v) { impl_->video->set_dac(v); }
std::vector<uint8_t> Machine::video_ram() { return impl_->video->vram(); }
std::vector<uint8_t> Machine::text_screen() { return impl_->video->text_screen(); }
uint16_t Machine::video_mode() const { return impl_->video->mode(); }
std::vector<uint16_t> Machine::bios_keyboard_buffer() { return bios_keyboard::contents(impl_->view); }
uint8_t Machine::bios_shift_state() { return impl_->view.read8(0x417); }
unsigned Machine::retrace_waits_seen() const { return impl_->video->retrace_falling_edges_seen(); }

void Machine::write_picture_png(const std::string& path) { impl_->video->write_picture_png(path); }
void Machine::write_text_png(const std::string& path) { impl_->video->write_text_png(path); }
void Machine::write_wav(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  impl_->sound->write_wav(path);
}
void Machine::write_opl_log(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  impl_->sound->write_opl_log(path);
}

}  // namespace pcsim
