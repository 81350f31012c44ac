// The program as the observers see it: its symbols, which function each
// offset of its code segment belongs to, instructions and entries per
// function and per 64 KB region outside it, the watches on first
// instructions (phases, symbol-triggered keys, breakpoints, a call's
// return) and the phase marks they left.
//
// The code hook asks it about every instruction, so what it does
// per instruction is inline here: one table look-up and two counts.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "elf_symbols.h"
#include "machine.h"

namespace pcsim {

class Profile {
 public:
  static constexpr uint16_t kWatchBit = 0x8000;  // in a code-table entry: a watch at this offset
  static constexpr uint16_t kOutside = 0xFFFF;   // "function" of code outside the program segment

  struct Watch {
    std::vector<int> phases;
    std::vector<size_t> keys;
    bool breakpoint = false;
    bool call_return = false;
  };
  // What a watch did when execution reached it.
  struct Fired {
    std::vector<size_t> keys;  // indices into MachineConfig::keys, to be queued now
    bool breakpoint = false, call_return = false;
  };
  // The counts fast-forward compares one iteration against.
  struct Counts {
    std::vector<uint64_t> func_counts, func_entries;
    std::array<uint64_t, 32> region_counts{};
  };

  // Phase i is named phase_names[i].
  explicit Profile(std::vector<std::string> phase_names);

  // The program's code segment (every offset counts against it) and,
  // unless `elf_path` is empty, the functions of its ELF.
  void load(uint16_t program_segment, const std::string& elf_path);
  uint32_t program_base() const { return base_; }

  uint32_t symbol_offset(const std::string& name) const;  // throws when there is none
  uint32_t symbol_size(const std::string& name) const;

  // --- per instruction (the code hook)
  // The program-segment offset of `addr`; 10000h or more outside it.
  uint64_t offset_of(uint64_t addr) const { return addr - base_; }
  uint16_t code_entry(uint64_t off) const { return code_table_[off]; }  // off < 10000h
  static bool watched(uint16_t entry) { return entry & kWatchBit; }
  void count_in_program(uint64_t off, uint16_t entry, uint64_t addr) {
    uint16_t f = entry & uint16_t(~kWatchBit);
    ++func_counts_[f];
    if (off == func_start_[f] && prev_func_ != f) count_entry(f, addr);
    prev_func_ = f;
  }
  // The code hook's fast path: counts an unwatched instruction (`entry`
  // without kWatchBit) that is not its function's first, where
  // count_in_program would only count; false, counting nothing, otherwise.
  bool count_within_function(uint64_t off, uint16_t entry) {
    if (off == func_start_[entry]) return false;
    ++func_counts_[entry];
    prev_func_ = entry;
    return true;
  }
  // Outside the program segment: left_program() before the scheduler's
  // look (which may stop the run there), count_outside() once it runs.
  void left_program() { prev_func_ = kOutside; }
  void count_outside(uint64_t addr) { ++region_counts_[(addr >> 16) & 0x1F]; }

  // --- watches
  Watch& watch(uint32_t off);
  void unwatch_if_empty(uint16_t off);
  bool has_watch(uint64_t addr) const;  // a watch waits at `addr`
  // Reached a watched first instruction (has_watch): its phases begin, its
  // keys are handed out; a breakpoint or a call's return stays set.
  Fired fire(uint64_t addr, uint64_t instruction, uint64_t time_ns);
  int current_phase() const { return current_phase_; }
  const std::vector<PhaseMark>& marks() const { return marks_; }

  // --- interrupts
  // An interrupt was taken with `return_linear` next: if that is a
  // function's first instruction, the return there is no new entry unless
  // the arrival before the interrupt was one.
  void note_interrupted_at(uint32_t return_linear);
  void sample_at_irq0();  // one delivery of IRQ 0: the regions' counts since the last

  // --- fast-forward's credit
  void snapshot(Counts& into) const;
  // k more iterations like the one since `before`.
  void credit(uint64_t k, const Counts& before);

  // --- results
  std::map<std::string, uint64_t> instructions_per_function() const;
  std::vector<uint32_t> instructions_between_timer_irqs(uint16_t segment) const;
  uint64_t function_entries(const std::string& name) const;

 private:
  void count_entry(uint16_t f, uint64_t addr);

  std::vector<std::string> phase_names_;
  ElfSymbols symbols_;
  uint32_t base_;
  std::vector<uint16_t> code_table_;  // program offset -> function index | kWatchBit
  std::vector<std::string> func_names_;
  std::vector<uint64_t> func_counts_;
  std::vector<uint32_t> func_start_;  // first offset of each function (none for index 0)
  std::vector<uint64_t> func_entries_;
  uint16_t prev_func_ = kOutside;              // function of the previous instruction
  std::map<uint32_t, uint16_t> irq_at_entry_;  // interrupted at a first instruction: prev_func_ then
  std::array<uint64_t, 32> region_counts_{};   // outside the program segment, per 64 KB
  std::array<uint64_t, 32> region_counts_at_irq0_{};
  std::vector<std::array<uint32_t, 17>> region_counts_per_irq0_;  // deltas, regions 0-10h
  std::map<uint16_t, Watch> watches_;
  std::vector<PhaseMark> marks_;
  int current_phase_ = -1;
};

}  // namespace pcsim
