// The emulated PC: the machine's set-up (memory, the bus, the devices) and
// its public face. The rooms (pcsim/README.md): cpu/ (Unicorn, hooks,
// interrupt delivery, the run loop, the scheduler, fast-forward), devices/,
// video/, sound/, bios/ (ROM, data area, INT 16h/1Ah), dos/ (program loader,
// PSP, INT 21h); profile (symbols, counts, watches), run_log (logs),
// services.cpp (which room answers which interrupt). machine_impl.h says
// how they meet.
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

#include "bios/bios_keyboard.h"
#include "sound/opl_render.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pcsim {

// The names also go into the messages of the exceptions that call() throws. With no default case,
// a compiler can warn when a new reason is missing here.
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

namespace {
// Each phase pairs a name with the symbol that marks it. The names keep the configuration's order,
// because load() refers to a phase by its index.
std::vector<std::string> phase_names(const std::vector<std::pair<std::string, std::string>>& phases) {
  std::vector<std::string> names;
  for (const auto& p : phases) names.push_back(p.first);
  return names;
}
}  // namespace

// C++ builds members in the order the class declares them, not the order written here, so the
// declarations must keep the clock ahead of the devices that use it, the video adapter ahead of
// the bus, memory and DOS, and all that fast-forward refers to ahead of it. Without a sound card
// the bus gets a null entry, which it skips. Fast-forward is enabled only for the i386 model and
// only when exact running was not asked for.
Machine::Impl::Impl(MachineConfig c)
    : cfg(std::move(c)),
      clock(cfg.cpu_mhz),
      pit(clock),
      kbc(clock),
      video(std::make_unique<VideoAdapter>(cfg.adapter, clock)),
      sound(cfg.sound.kind != SoundConfig::Kind::none ? std::make_unique<SoundCard>(cfg.sound, clock) : nullptr),
      bus({&pic, &pit, &kbc, video.get(), sound.get()}),
      memory(*video),
      cpu(cfg.cpu_model),
      bios(memory.data()),
      dos(memory, *video, cfg.dos_refuse_allocation),
      profile(phase_names(cfg.phases)),
      logs(cfg.log_limit),
      sched(clock, cfg.cpu_mhz, cfg.max_instructions, cfg.max_emulated_ms),
      ff(!cfg.exact && cfg.cpu_model == CpuModel::i386, cpu, memory, bus, clock, sched, profile, logs) {
  // These are the interrupt controller, timer and keyboard ports. A write to one can make an
  // interrupt due earlier than the scheduler had planned, so it has to look again right after the
  // access.
  for (uint16_t p : {0x20, 0x21, 0x40, 0x41, 0x42, 0x43, 0x60, 0x61, 0x64}) bus.mark_timing(p);

  uc_engine* uc = cpu.uc();
  // Turns a Unicorn error into an exception that names the step, so a failed mapping or hook ends
  // the construction.
  auto check = [](uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("pcsim: ") + what + ": " + uc_strerror(e));
  };
  // Conventional memory, then the adapter's windows, then the upper area with
  // the BIOS ROM and the 64 KB above 1 MB that FFFF:xxxx reaches with A20 on.
  check(uc_mem_map_ptr(uc, 0, 0xA0000, UC_PROT_ALL, memory.data()), "map low memory");
  // The 128 KB from A0000h to BFFFFh go through callbacks instead of plain memory, so video
  // accesses reach the emulator's own code.
  check(uc_mmio_map(uc, 0xA0000, 0x20000, &Impl::mmio_read, this, &Impl::mmio_write, this), "map video");
  // The host pointer is offset by the same C0000h as the guest address, so a linear address
  // indexes memory.data() directly in both mapped parts.
  check(uc_mem_map_ptr(uc, 0xC0000, PcMemory::kSize - 0xC0000, UC_PROT_ALL, memory.data() + 0xC0000),
        "map upper memory");
  uc_hook h;
  auto code_hook = cfg.cpu_model == CpuModel::i386 ? &Impl::hook_code : &Impl::hook_code_all_cases;
  // A range that begins at 1 and ends at 0 is empty, which Unicorn takes as every address. The
  // same pair is used for the hooks below. The handle h is overwritten each time and not kept.
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), this, 1, 0), "code hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::hook_intr), this, 1, 0),
        "interrupt hook");
  // An instruction hook needs the instruction's id as a last argument, so IN and OUT are
  // registered separately.
  check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Impl::hook_in), this, 1, 0, UC_X86_INS_IN),
        "IN hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Impl::hook_out), this, 1, 0, UC_X86_INS_OUT),
        "OUT hook");

  // This comes before load(), which puts the type-ahead keys into the keyboard buffer in guest
  // memory.
  bios.init_data_area(memory);
}

// The program, its symbols, and what the configuration hangs on them.
void Machine::Impl::load(const std::string& exe_path, const std::string& elf_path) {
  // The flag is set only at the end of load(), so it stays false when a step below throws.
  if (loaded) throw std::runtime_error(exe_path + ": a program is already loaded");
  // The PSP saves these three vectors as its parent's INT 22h, 23h and 24h; here they point to
  // BIOS stubs.
  Dos::Entry e = dos.load(exe_path, {bios.stub(0x22), bios.stub(0x23), bios.stub(0x24)});
  cpu.set_reg16(UC_X86_REG_CS, e.cs);
  cpu.set_reg32(UC_X86_REG_EIP, e.eip);
  cpu.set_reg16(UC_X86_REG_SS, e.ss);
  cpu.set_reg32(UC_X86_REG_ESP, e.esp);
  cpu.set_reg16(UC_X86_REG_DS, e.ds);
  cpu.set_reg16(UC_X86_REG_ES, e.es);
  // The loader's entry state has no FS or GS, so both start at zero.
  cpu.set_reg16(UC_X86_REG_FS, 0);
  cpu.set_reg16(UC_X86_REG_GS, 0);
  cpu.set_reg32(UC_X86_REG_EAX, e.eax);
  cpu.set_reg32(UC_X86_REG_EBX, e.ebx);
  cpu.set_reg32(UC_X86_REG_ECX, e.ecx);
  cpu.set_reg32(UC_X86_REG_EDX, e.edx);
  cpu.set_reg32(UC_X86_REG_ESI, e.esi);
  cpu.set_reg32(UC_X86_REG_EDI, e.edi);
  cpu.set_reg32(UC_X86_REG_EBP, e.ebp);
  cpu.set_reg32(UC_X86_REG_EFLAGS, e.eflags);

  // The program segment is known only after dos.load(), and the symbol lookups below need the
  // profile loaded.
  profile.load(dos.program_segment(), elf_path);
  for (uint16_t word : cfg.type_ahead) bios_keyboard::push(memory, word);
  for (size_t i = 0; i < cfg.phases.size(); ++i) {
    uint32_t off = profile.symbol_offset(cfg.phases[i].second);
    // The index stored here is the phase's position in the name list given to the profile at
    // construction. Several phases may hang on one symbol, since each is appended.
    profile.watch(off).phases.push_back(int(i));
  }
  for (size_t i = 0; i < cfg.keys.size(); ++i) {
    const KeyEvent& k = cfg.keys[i];
    // A key has either a time or a symbol. Times are converted from microseconds to the clock's
    // nanoseconds: 250 becomes 250000. A key without a time waits on the watch at its symbol, and
    // an unknown symbol shows up here, before the program runs.
    if (k.at_us) {
      trigger_key(i, *k.at_us * 1000);
    } else {
      profile.watch(profile.symbol_offset(k.on_symbol)).keys.push_back(i);
    }
  }
  // Taken after loading and before the first instruction, so vector_at_start() can be compared
  // with what the program installs later.
  bios.note_vectors_at_start(memory);
  loaded = true;
}

// ---------------------------------------------------------------- Machine

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
// Defined here because destroying the unique_ptr needs the complete Impl type, which users of the
// public header do not have.
Machine::~Machine() = default;

void Machine::load(const std::string& exe, const std::string& elf) { impl_->load(exe, elf); }
StopReason Machine::run() { return impl_->execute(); }

// Sets a breakpoint for this one run and removes it again whatever ended the run. The caller must
// check the result, as the program may exit or hit a limit before it reaches the symbol.
StopReason Machine::run_until(const std::string& symbol) {
  Profile& p = impl_->profile;
  uint32_t off = p.symbol_offset(symbol);
  p.watch(off).breakpoint = true;
  StopReason r = impl_->execute();
  p.watch(off).breakpoint = false;
  // The watch may also carry phases or keys hung on the same offset, so it is dropped only when
  // nothing is left in it.
  p.unwatch_if_empty(uint16_t(off));
  return r;
}

StopReason Machine::run_until_time(uint64_t ns) {
  impl_->sched.pause_at(ns);
  StopReason r = impl_->execute();
  // Lifted whatever the reason for stopping, so that a later run() does not pause at this time.
  impl_->sched.no_pause();
  return r;
}

// Calls one function of the loaded program from the host and returns its EAX. The first three
// arguments go in EAX, EDX and ECX and the rest on the stack. A made-up return address is watched,
// so the run ends when the function returns. Registers are put back afterwards, but the function's
// changes to memory, devices and emulated time remain.
uint32_t Machine::call(const std::string& symbol, std::vector<uint32_t> args) {
  Impl& m = *impl_;
  if (args.size() > 8) throw std::runtime_error("pcsim: call takes at most eight arguments");
  // A finished machine cannot be resumed, so the call is refused before any register is touched.
  if (m.cpu.finished)
    throw std::runtime_error(std::string("pcsim: call after the run ended: ") + to_string(*m.cpu.finished));
  uint32_t target = m.profile.symbol_offset(symbol);
  uc_engine* uc = m.cpu.uc();
  // Every register is restored afterwards, so a later run() resumes the
  // program; the FLAGS the function returned with are kept apart.
  static const int saved_ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX,   UC_X86_REG_ECX, UC_X86_REG_EDX,
                                  UC_X86_REG_ESI, UC_X86_REG_EDI,   UC_X86_REG_EBP, UC_X86_REG_ESP,
                                  UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
  static const int saved_segs[] = {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES,
                                   UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS};
  // The code below uses fixed positions in these arrays: regs[7] is ESP and segs[3] is SS.
  // Reordering the id lists would break the stack set-up.
  uint32_t regs[std::size(saved_ids)];
  uint16_t segs[std::size(saved_segs)];
  for (size_t i = 0; i < std::size(saved_ids); ++i) uc_reg_read(uc, saved_ids[i], &regs[i]);
  for (size_t i = 0; i < std::size(saved_segs); ++i) uc_reg_read(uc, saved_segs[i], &segs[i]);

  uint16_t seg = m.dos.program_segment();
  // The function runs with code, data and stack in one segment, so its offsets and near pointers
  // all refer to the program's segment. FS and GS keep their values.
  for (int id : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) uc_reg_write(uc, id, &seg);
  int arg_regs[] = {UC_X86_REG_EAX, UC_X86_REG_EDX, UC_X86_REG_ECX};
  for (size_t i = 0; i < args.size() && i < 3; ++i) uc_reg_write(uc, arg_regs[i], &args[i]);
  // Only the low 16 bits of ESP address a real-mode stack, so every step below wraps within 64 KB.
  uint32_t esp = regs[7] & 0xFFFF;
  // When the program's stack is not in its segment yet (before start-up ran)
  // the call gets the top of the segment.
  if (segs[3] != seg) esp = 0xFFF0;
  // Arguments after the third go on the stack as dwords, the last pushed first.
  for (size_t i = args.size(); i > 3; --i) {
    // With five arguments and a stack top of FFF0h, the fifth goes to FFECh, the fourth to FFE8h
    // and the return address to FFE4h. The function therefore finds its fourth argument at ESP+4.
    esp = (esp - 4) & 0xFFFF;
    m.memory.write16(seg * 16u + esp, uint16_t(args[i - 1]));
    m.memory.write16(seg * 16u + esp + 2, uint16_t(args[i - 1] >> 16));
  }
  esp = (esp - 4) & 0xFFFF;
  // The return address is a dword with a zero upper half, as a 32-bit near return pops four bytes.
  m.memory.write16(seg * 16u + esp, Impl::kCallReturn);
  m.memory.write16(seg * 16u + esp + 2, 0);
  uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc, UC_X86_REG_EIP, &target);
  m.profile.watch(Impl::kCallReturn).call_return = true;

  StopReason r = m.execute();
  // Cleared before the result is checked, so the watch is gone even when the call throws.
  m.profile.watch(Impl::kCallReturn).call_return = false;
  m.profile.unwatch_if_empty(Impl::kCallReturn);
  // This throws before the registers are restored, so the CPU is left as it stood when the call
  // stopped. The message includes the fault text when there is one.
  if (r != StopReason::returned) {
    std::string why = std::string("pcsim: call(") + symbol + ") stopped: " + to_string(r);
    if (!m.cpu.fault.empty()) why += " (" + m.cpu.fault + ")";
    throw std::runtime_error(why);
  }
  uint32_t eax;
  // The result and the flags must be read before the loops below overwrite both with the saved
  // values.
  uc_reg_read(uc, UC_X86_REG_EAX, &eax);
  uc_reg_read(uc, UC_X86_REG_EFLAGS, &m.cpu.last_call_eflags);
  for (size_t i = 0; i < std::size(saved_ids); ++i) uc_reg_write(uc, saved_ids[i], &regs[i]);
  for (size_t i = 0; i < std::size(saved_segs); ++i) uc_reg_write(uc, saved_segs[i], &segs[i]);
  return eax;
}

uint16_t Machine::program_segment() const { return impl_->dos.program_segment(); }
uint32_t Machine::symbol_offset(const std::string& name) const { return impl_->profile.symbol_offset(name); }
uint32_t Machine::symbol_size(const std::string& name) const { return impl_->profile.symbol_size(name); }
// The peek and poke functions take linear addresses, not segment:offset. They go through the same
// memory object that the BIOS and DOS services use.
uint8_t Machine::peek8(uint32_t a) { return impl_->memory.read8(a); }
uint16_t Machine::peek16(uint32_t a) { return impl_->memory.read16(a); }
void Machine::poke8(uint32_t a, uint8_t v) { impl_->memory.write8(a, v); }
void Machine::poke16(uint32_t a, uint16_t v) { impl_->memory.write16(a, v); }
// Symbol values are offsets in the program segment, so the segment's base is added to get an
// address for peek8() and its relatives.
uint32_t Machine::linear_of(const std::string& symbol, uint32_t plus) const {
  return impl_->profile.program_base() + symbol_offset(symbol) + plus;
}

std::optional<int> Machine::exit_code() const { return impl_->dos.exit_code(); }
const std::vector<uint8_t>& Machine::stdout_bytes() const { return impl_->dos.stdout_bytes(); }
uint64_t Machine::instructions() const { return impl_->cpu.executed; }
uint64_t Machine::fast_forwarded_instructions() const { return impl_->ff.skipped_instructions(); }
uint64_t Machine::time_ns() const { return impl_->clock.now_ns(); }

std::map<std::string, uint64_t> Machine::instructions_per_function() const {
  return impl_->profile.instructions_per_function();
}
std::vector<uint32_t> Machine::instructions_between_timer_irqs(uint16_t segment) const {
  return impl_->profile.instructions_between_timer_irqs(segment);
}
uint64_t Machine::function_entries(const std::string& name) const { return impl_->profile.function_entries(name); }

uint32_t Machine::last_call_eflags() const { return impl_->cpu.last_call_eflags; }

bool Machine::interrupt_flag() { return impl_->cpu.read_regs().eflags & kIF; }

// Reads the flags first and changes one bit, so the arithmetic and direction flags of the stopped
// program survive.
void Machine::set_interrupt_flag(bool on) {
  uint32_t fl = impl_->cpu.read_regs().eflags;
  fl = on ? (fl | kIF) : (fl & ~kIF);
  impl_->cpu.set_reg32(UC_X86_REG_EFLAGS, fl);
}

const std::vector<PhaseMark>& Machine::phase_marks() const { return impl_->profile.marks(); }
bool Machine::reboot_requested() const { return impl_->bios.reboot_requested(); }
// Reads the table in guest memory as it is now, while vector_at_start() gives the values noted at
// the end of load(). A difference means the vector has been changed since.
FarPtr Machine::vector(uint8_t n) { return read_vector(impl_->memory, n); }
FarPtr Machine::vector_at_start(uint8_t n) const { return impl_->bios.vector_at_start(n); }
std::string Machine::fault_description() const { return impl_->cpu.fault; }
BiosRegs Machine::registers() { return impl_->cpu.read_regs(); }
uint16_t Machine::psp_segment() const { return impl_->dos.psp_segment(); }
// Copies the arena's list in segment order. It includes the blocks the loader claimed for the
// environment and the program, not just those from INT 21h.
std::vector<Machine::DosBlock> Machine::dos_blocks() const {
  std::vector<DosBlock> out;
  for (const auto& b : impl_->dos.arena().blocks()) out.push_back({b.segment, b.paragraphs});
  return out;
}
unsigned Machine::keyboard_acknowledge_pulses() const { return impl_->kbc.acknowledge_pulses(); }

uint64_t Machine::port_log_dropped() const { return impl_->logs.ports_dropped(); }
uint64_t Machine::service_log_dropped() const { return impl_->logs.services_dropped(); }
const std::vector<PortAccess>& Machine::port_log() const { return impl_->logs.ports(); }
const std::vector<ServiceCall>& Machine::service_log() const { return impl_->logs.services(); }
// The function returns a reference, so a machine without a sound card needs an empty list that
// outlives the call.
const std::vector<OplWrite>& Machine::opl_writes() const {
  static const std::vector<OplWrite> none;
  return impl_->sound ? impl_->sound->opl_writes() : none;
}
std::array<uint8_t, 768> Machine::dac() { return impl_->video->dac(); }
void Machine::set_dac(const std::array<uint8_t, 768>& v) { impl_->video->set_dac(v); }
std::vector<uint8_t> Machine::video_ram() { return impl_->video->vram(); }
std::vector<uint8_t> Machine::text_screen() { return impl_->video->text_screen(); }
uint16_t Machine::video_mode() const { return impl_->video->mode(); }
std::vector<uint16_t> Machine::bios_keyboard_buffer() { return bios_keyboard::contents(impl_->memory); }
// 417h is the BIOS keyboard flag byte at 0040:0017, since 40h * 16 + 17h = 417h.
uint8_t Machine::bios_shift_state() { return impl_->memory.read8(0x417); }
unsigned Machine::retrace_waits_seen() const { return impl_->video->retrace_falling_edges_seen(); }

void Machine::write_picture_png(const std::string& path) { impl_->video->write_picture_png(path); }
void Machine::write_text_png(const std::string& path) { impl_->video->write_text_png(path); }
// An empty sink turns recording off. Replacing or dropping a recorder does not finish it, so
// finish_frames() has to come first if its last frame is wanted. The scheduler is told to look at
// once, because what is due next may depend on the recorder.
void Machine::record_frames(std::function<void(VideoFrame&&)> sink) {
  impl_->recorder = sink ? std::make_unique<FrameRecorder>(*impl_->video, std::move(sink)) : nullptr;
  impl_->sched.look_now();
}
// Closes the recording at the present emulated time; without a recorder it does nothing.
void Machine::finish_frames() {
  if (impl_->recorder) impl_->recorder->finish(impl_->clock.now_ns());
}
void Machine::write_wav(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  impl_->sound->write_wav(path);
}
std::vector<uint8_t> Machine::picture_png() { return impl_->video->picture_png(); }
std::vector<uint8_t> Machine::text_png() { return impl_->video->text_png(); }
// Returns the bytes and writes no file; the path serves to name the output in error messages.
std::vector<uint8_t> Machine::wav(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  return opl_wav_bytes(impl_->sound->opl_writes(), path);
}
// Here the path appears only in the error for a machine without a sound card.
std::vector<uint8_t> Machine::opl_log(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  return opl_log_bytes(impl_->sound->opl_writes());
}
void Machine::write_opl_log(const std::string& path) {
  if (!impl_->sound) throw std::runtime_error(path + ": no sound card in this machine");
  impl_->sound->write_opl_log(path);
}

}  // namespace pcsim
