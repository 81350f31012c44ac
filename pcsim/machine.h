// The emulated PC: runs a real-mode MZ program on modelled hardware with a
// high-level BIOS and DOS of our own. This is the interface the tests, the
// benchmark and the `pcsim` command use.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bios_regs.h"
#include "config.h"
#include "guest_memory.h"

namespace pcsim {

struct VideoFrame;  // video/frame_recorder.h

struct MachineConfig {
  AdapterConfig adapter;
  SoundConfig sound;
  CpuModel cpu_model = CpuModel::i386;
  // The reference mode: every instruction executed one by one, no loop
  // credited at once. Both modes give the same counts, logs and outputs; the
  // tests hold the fast one to the reference.
  bool exact = false;
  double cpu_mhz = 33.0;
  bool dos_refuse_allocation = false;  // INT 21h 48h fails with AX = 8
  std::vector<KeyEvent> keys;          // none by default here; the command adds Esc at the wait
  std::vector<uint16_t> type_ahead;    // keystroke words in the BIOS buffer at start
  // A run stops (and reports why) past either limit. The emulated time's
  // limit is one that a show never reaches; 0 instructions means as many as
  // that time takes at cpu_mhz, so that every speed gets the same time.
  uint64_t max_instructions = 0;
  uint64_t max_emulated_ms = 600'000;  // 10 minutes
  // The port and service logs keep their first entries up to this many and
  // count the rest, so that memory stays flat for a run of any length (the
  // OPL write log has its own, larger bound: Opl2::kMaxLoggedWrites).
  size_t log_limit = 1'000'000;
  // Phases: named by the function whose first entry begins them.
  std::vector<std::pair<std::string, std::string>> phases;
};

struct PortAccess {
  uint64_t instruction;  // instruction count when it happened
  uint64_t time_ns;      // emulated time
  uint16_t port;
  uint16_t value;  // for 16-bit writes: low byte to port, high byte to port+1
  uint8_t width;   // 1 or 2
  bool write;
  int phase;            // index into MachineConfig::phases, -1 before the first
  uint32_t repeat = 1;  // reads only: identical consecutive reads (same port, value) merged
};

struct ServiceCall {  // a BIOS or DOS call answered by the high-level services
  uint64_t instruction;
  uint64_t time_ns;
  uint8_t vector;  // 10h, 16h, 21h, ...
  BiosRegs in, out;
  int phase;
  uint32_t repeat = 1;  // keystroke polls (INT 16h 01h/11h) with the same result merged
};

struct PhaseMark {
  std::string name;
  uint64_t instruction;
  uint64_t time_ns;
};

class Machine {
 public:
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Loads an MZ program or a .COM image (see dos_program.h), and the ELF of
  // the same link for symbols unless `elf_path` is empty; builds the PSP and
  // the memory arena, and sets CS:IP/SS:SP as DOS does. The code segment is
  // a multiple of 1000h: an EXE's load segment, a .COM's PSP.
  void load(const std::string& exe_path, const std::string& elf_path);

  // Runs until the program ends through INT 21h 4Ch, a breakpoint is hit, the
  // instruction limit passes or the CPU faults.
  StopReason run();
  // Runs until execution first reaches `symbol` (stopped before its first
  // instruction). Returns breakpoint when reached.
  StopReason run_until(const std::string& symbol);
  // Runs until the emulated time reaches `ns` (stopped before the first
  // instruction at or after it; paused), or something above stops it first.
  // Pausing changes nothing in the run: a later run() goes on as if it had
  // not stopped.
  StopReason run_until_time(uint64_t ns);

  // Calls a function of the program by its ELF symbol, regparm(3) style:
  // the first three arguments in EAX, EDX, ECX, more (up to eight in all) as
  // dwords on the stack, with a 32-bit near return address on the program's
  // stack, CS = DS = ES = SS = the program's segment. Returns EAX. Interrupts
  // stay as they are (IF as the machine has it). Afterwards every register
  // is as before the call, so run() resumes the program; the FLAGS the
  // function returned with are last_call_eflags(). Throws if the call does
  // not return.
  uint32_t call(const std::string& symbol, std::vector<uint32_t> args = {});
  uint32_t last_call_eflags() const;

  // --- symbols and memory
  uint16_t program_segment() const;                       // CS = DS = SS of the program
  uint32_t symbol_offset(const std::string& name) const;  // offset in the program segment
  uint32_t symbol_size(const std::string& name) const;
  uint8_t peek8(uint32_t linear);
  uint16_t peek16(uint32_t linear);
  void poke8(uint32_t linear, uint8_t v);
  void poke16(uint32_t linear, uint16_t v);
  uint32_t linear_of(const std::string& symbol, uint32_t plus = 0) const;  // program segment:symbol

  // --- results
  std::optional<int> exit_code() const;
  const std::vector<uint8_t>& stdout_bytes() const;
  uint64_t instructions() const;                 // executed (HLT idling passes time, not these)
  uint64_t fast_forwarded_instructions() const;  // of those, credited by idle fast-forward
  uint64_t time_ns() const;
  std::map<std::string, uint64_t> instructions_per_function() const;
  // Instructions executed in the 64 KB region that holds `segment` (code
  // outside the program's own segment, e.g. a driver it loaded) between one
  // delivery of IRQ 0 and the next: one entry per delivery, the first
  // counting from power-on. Kept for the first million deliveries.
  std::vector<uint32_t> instructions_between_timer_irqs(uint16_t segment) const;
  // Times execution arrived at the function's first instruction from outside
  // the function (a call, a jump, an interrupt return); loops back to the
  // first instruction and direct recursion do not count.
  uint64_t function_entries(const std::string& name) const;
  bool interrupt_flag();
  void set_interrupt_flag(bool on);
  const std::vector<PhaseMark>& phase_marks() const;
  bool reboot_requested() const;  // Ctrl+Alt+Del reached the BIOS
  FarPtr vector(uint8_t n);       // current IVT entry
  FarPtr vector_at_start(uint8_t n) const;
  std::string fault_description() const;  // why the last run stopped with cpu_fault/halted
  BiosRegs registers();                   // CPU registers now (eflags included)
  uint16_t psp_segment() const;
  struct DosBlock {
    uint16_t segment, paragraphs;
  };
  std::vector<DosBlock> dos_blocks() const;      // the memory arena, by segment
  unsigned keyboard_acknowledge_pulses() const;  // port 61h bit 7 set then cleared

  // --- observers
  const std::vector<PortAccess>& port_log() const;      // every IN and OUT, up to log_limit entries
  uint64_t port_log_dropped() const;                    // entries past log_limit, not kept
  const std::vector<ServiceCall>& service_log() const;  // INT 10h/16h/21h answered, up to log_limit
  uint64_t service_log_dropped() const;
  const std::vector<OplWrite>& opl_writes() const;
  std::array<uint8_t, 768> dac();  // 6-bit values, entry i at 3i
  void set_dac(const std::array<uint8_t, 768>& values);
  std::vector<uint8_t> video_ram();              // the whole adapter memory
  std::vector<uint8_t> text_screen();            // 4000 bytes at B800:0000 as displayed
  uint16_t video_mode() const;                   // BIOS mode number last set (101h -> 0x101)
  std::vector<uint16_t> bios_keyboard_buffer();  // waiting keystroke words, oldest first
  uint8_t bios_shift_state();                    // 0040:0017
  unsigned retrace_waits_seen() const;           // falling edges of 3DAh bit 3 observed by reads

  // --- previews
  void write_picture_png(const std::string& path);  // 640x480 indexed, DAC palette 6->8 bit
  void write_text_png(const std::string& path);     // 80x25 with a CP437 8x16 font
  void write_wav(const std::string& path);          // OPL writes rendered at 44.1 kHz
  void write_opl_log(const std::string& path);      // one line per OPL write
  // Every frame the adapter scans out from now on, handed to `sink` at its
  // boundary in emulated time (the run stops there); an empty sink stops.
  void record_frames(std::function<void(VideoFrame&&)> sink);
  void finish_frames();  // the frame after the end of the run
  // The same as the bytes of the files, to be written with others at once.
  std::vector<uint8_t> picture_png();
  std::vector<uint8_t> text_png();
  std::vector<uint8_t> wav(const std::string& path);  // `path` for the message of a song too long
  std::vector<uint8_t> opl_log(const std::string& path);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pcsim
