// The emulated PC: the machine's set-up (memory, the bus, the devices) and
// its public face. The rooms (pcsim/README.md): cpu/ (Unicorn, hooks,
// interrupt delivery, the run loop, the scheduler, fast-forward), devices/,
// video/, sound/, bios/ (ROM, data area, INT 16h/1Ah), dos/ (program loader,
// PSP, INT 21h); observers.cpp (logs, watches, counts).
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
#include "sound/opl_render.h"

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
    case StopReason::paused: return "paused";
  }
  return "?";
}

// ---------------------------------------------------------------- set-up

Machine::Impl::Impl(MachineConfig c)
    : cfg(std::move(c)),
      clock(cfg.cpu_mhz),
      pit(clock),
      kbc(clock),
      mem(kMemSize, 0),
      arena(kArenaStart, kArenaEnd) {
  time_limit_ns = cfg.max_emulated_ms * 1'000'000;
  ff.enabled = !cfg.exact && cfg.cpu_model == CpuModel::i386;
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

StopReason Machine::run_until_time(uint64_t ns) {
  impl_->pause_ns = ns;
  StopReason r = impl_->execute();
  impl_->pause_ns = ~uint64_t(0);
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
uint64_t Machine::fast_forwarded_instructions() const { return impl_->ff.skipped_instructions; }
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
uint16_t Machine::psp_segment() const { return impl_->psp_seg; }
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
void Machine::record_frames(std::function<void(VideoFrame&&)> sink) {
  impl_->recorder = sink ? std::make_unique<FrameRecorder>(*impl_->video, std::move(sink)) : nullptr;
  impl_->attention_at = 0;
}
void Machine::finish_frames() {
  if (impl_->recorder) impl_->recorder->finish(impl_->clock.now_ns());
}
void Machine::write_wav(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  impl_->sound->write_wav(path);
}
std::vector<uint8_t> Machine::picture_png() { return impl_->video->picture_png(); }
std::vector<uint8_t> Machine::text_png() { return impl_->video->text_png(); }
std::vector<uint8_t> Machine::wav(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  return opl_wav_bytes(impl_->sound->opl_writes(), path);
}
std::vector<uint8_t> Machine::opl_log(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  return opl_log_bytes(impl_->sound->opl_writes());
}
void Machine::write_opl_log(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  impl_->sound->write_opl_log(path);
}

}  // namespace pcsim
