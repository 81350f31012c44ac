// Internals of Machine, shared by its source files.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bios/bios_keyboard.h"
#include "clock.h"
#include "dos/dos_memory.h"
#include "elf_symbols.h"
#include "cpu/fast_forward.h"
#include "guest_memory.h"
#include "devices/keyboard_controller.h"
#include "machine.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "sound/sound_card.h"
#include "video/frame_recorder.h"
#include "video/video_adapter.h"

namespace pcsim {

// FLAGS bits the machine touches.
inline constexpr uint32_t kFlagsArith = 0x08D5;  // CF PF AF ZF SF OF
inline constexpr uint32_t kIF = 0x0200, kTF = 0x0100;


struct Machine::Impl {
  static constexpr uint32_t kMemSize = 0x110000;   // 1 MB plus the high memory area
  static constexpr uint16_t kArenaStart = 0x0800;  // below: vectors, BIOS data, the DOS kernel
  static constexpr uint16_t kArenaEnd = 0xA000;    // 640 KB
  static constexpr uint16_t kEnvSeg = 0x0F00;
  static constexpr uint16_t kPsp = 0x0FF0;         // an EXE's, so that the load segment is 1000h
  static constexpr uint16_t kLoadSeg = 0x1000;
  static constexpr uint16_t kRomSeg = 0xF000;
  static constexpr uint32_t kRomBase = 0xF0000;
  static constexpr uint16_t kWatchBit = 0x8000;
  static constexpr uint16_t kCallReturn = 0xFFFE;  // never code: the top of the tiny model's stack
  static constexpr uint64_t kKeyGapNs = 1'000'000; // scan-code bytes at most one a millisecond
  static constexpr int kTrapTick = 0x100, kTrapKey = 0x101;

  enum class Stop { none, irq, redirect, exited, breakpoint, returned, limit, time_limit, fault, reboot, paused };

  struct Watch {
    std::vector<int> phases;
    std::vector<size_t> keys;
    bool breakpoint = false;
    bool call_return = false;
  };
  struct QueuedKey {
    uint64_t not_before_ns, seq;
    uint8_t byte;
  };

  class MemView : public GuestMemory {
   public:
    explicit MemView(Impl& m) : m(m) {}
    uint8_t read8(uint32_t linear) override;
    void write8(uint32_t linear, uint8_t value) override;
   private:
    Impl& m;
  };

  explicit Impl(MachineConfig config);
  ~Impl();

  void build_rom();
  void init_bios_data();
  void load(const std::string& exe, const std::string& elf);
  uint32_t symbol_offset(const std::string& name) const;
  Watch& watch(uint32_t off);
  void unwatch_if_empty(uint16_t off);
  void trigger_key(size_t index, uint64_t at_ns);

  FarPtr ivt(uint8_t n) const;
  void set_ivt(uint8_t n, FarPtr p);

  static void hook_code(uc_engine* uc, uint64_t addr, uint32_t size, void* user);
  static void hook_loop_write(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* user);
  static void hook_intr(uc_engine* uc, uint32_t intno, void* user);
  static uint32_t hook_in(uc_engine* uc, uint32_t port, int size, void* user);
  static void hook_out(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user);
  static uint64_t mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
  static void mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);

  bool slow_path(uint64_t addr);
  bool stop_at_a_limit();
  bool fire_watches(uint64_t addr, bool first);
  bool interrupt_can_be_taken();
  bool interrupt_shadow() const;
  // idle fast-forward (fast_forward.cpp)
  void ff_probe(uint64_t addr);
  void ff_at_head();
  void ff_resume();
  void ff_begin_iteration();
  void ff_end_search(bool back_off);
  void ff_note_read(uint16_t port);
  void ff_note_effect();
  uint64_t ff_next_look() const;
  bool ff_memory_as_before() const;
  void count_entry(uint16_t f, uint64_t addr);
  void poll_devices();
  bool idle_until_interrupt();
  void schedule(bool irq_blocked);
  uint64_t instr_at_ns(uint64_t ns) const;
  uint64_t next_key_ns() const;
  uint8_t port_in(uint16_t port);
  void log_port(uint16_t port, uint16_t value, uint8_t width, bool write);

  BiosRegs read_regs();
  void write_regs(const BiosRegs& r, uint32_t flags_before, bool write_flags);
  void interrupt(uint8_t vector);
  void sample_regions_at_irq0();
  bool older_cpu_step(uint64_t addr);  // false: the run must stop
  StopReason execute();

  bool service(uint8_t vector, BiosRegs& r);  // true: the program ended
  bool handle_21(BiosRegs& r);
  void dos_output(uint8_t c);
  bool run_trap(int id);
  void log_service(uint8_t vector, const BiosRegs& in, const BiosRegs& out);

  MachineConfig cfg;
  bool pushed_flags_to_age = false;  // the last instruction was a PUSHF on an older CPU model
  uint64_t instruction_limit = 0;   // cfg's, or what cfg's emulated time takes
  uint64_t time_limit_ns = 0;
  uint64_t pause_ns = ~uint64_t(0);  // run_until_time's
  uint64_t port_log_dropped = 0, service_log_dropped = 0;
  Clock clock;
  Pic pic;
  Pit pit;
  KeyboardController kbc;
  std::unique_ptr<VideoAdapter> video;
  std::unique_ptr<SoundCard> sound;
  std::unique_ptr<FrameRecorder> recorder;  // video: stops at each frame boundary
  std::array<PortDevice*, 0x10000> port_map;
  std::array<bool, 0x10000> timing_port{};  // ports whose access can change what is due next

  std::vector<uint8_t> mem;
  MemView view{*this};
  DosMemory arena;
  uc_engine* uc = nullptr;

  std::array<FarPtr, 256> stub{};
  std::array<FarPtr, 256> ivt_at_start{};
  std::vector<int16_t> rom_trap;
  std::set<uint8_t> rom_code;

  ElfSymbols symbols;
  uint16_t program_seg = kLoadSeg;
  uint16_t psp_seg = kPsp;                  // a .COM's PSP is its code segment, kLoadSeg
  uint32_t prog_base = kLoadSeg * 16u;
  std::vector<uint16_t> code_table;       // program offset -> function index | kWatchBit
  std::vector<std::string> func_names;
  std::vector<uint64_t> func_counts;
  std::vector<uint32_t> func_start;         // first offset of each function (none for index 0)
  std::vector<uint64_t> func_entries;
  uint16_t prev_func = 0xFFFF;              // function of the previous instruction; FFFFh outside
  std::map<uint32_t, uint16_t> irq_at_entry;  // interrupted at a first instruction: prev_func then
  std::array<uint64_t, 32> region_counts{};  // outside the program segment, per 64 KB
  std::array<uint64_t, 32> region_counts_at_irq0{};
  std::vector<std::array<uint32_t, 17>> region_counts_per_irq0;  // deltas, regions 0-10h
  std::map<uint16_t, Watch> watches;

  uint64_t executed = 0;
  uint64_t attention_at = 0;   // the next instruction count the scheduler looks at
  uint64_t event_at = 0;       // the next one at which something falls due
  uint64_t prev_addr = ~uint64_t(0);  // the instruction executed just before, if it ran right before
  LoopSearch ff;
  uc_hook write_watch = 0;
  bool first_hook = false;
  Stop stop = Stop::none;
  uint8_t redirect_vector = 0;
  std::optional<StopReason> finished;
  bool loaded = false;
  std::string fault;
  uint32_t last_call_eflags = 0;

  std::vector<QueuedKey> key_queue;
  uint64_t key_seq = 0;

  std::optional<int> exit_code;
  bool reboot = false;
  std::vector<uint8_t> stdout_bytes;
  std::vector<PortAccess> port_log;
  std::vector<ServiceCall> service_log;
  std::vector<PhaseMark> marks;
  int current_phase = -1;
};

}  // namespace pcsim
