// The program's symbols and profile: see profile.h.
#include "profile.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace pcsim {

Profile::Profile(std::vector<std::string> phase_names)
    : phase_names_(std::move(phase_names)), base_(0x1000 * 16u) {
  code_table_.assign(0x10000, 0);
  func_names_ = {"(program, no symbol)"};
  func_counts_.assign(1, 0);
  // No 16-bit offset equals this start, so code under no symbol has its instructions counted at
  // index 0 but never an entry.
  func_start_.assign(1, ~uint32_t(0));
  func_entries_.assign(1, 0);
}

// Walks the labels in ascending order and gives each the offsets up to the next; offsets before
// the first label stay at index 0. It writes plain indices into the table, so watches have to be
// set afterwards or their bits are lost.
void Profile::load(uint16_t program_segment, const std::string& elf_path) {
  base_ = uint32_t(program_segment) * 16;
  if (elf_path.empty()) return;
  symbols_ = ElfSymbols::read(elf_path);
  const auto& labels = symbols_.code_labels();
  uint32_t end = std::min<uint32_t>(symbols_.code_end(), 0x10000);
  for (size_t i = 0; i < labels.size(); ++i) {
    uint32_t from = labels[i].first;
    if (from >= end) break;
    // With labels at 100h and 180h the first owns 100h-17Fh. Of two labels at one offset the first
    // gets an empty range and the second owns the code.
    uint32_t to = i + 1 < labels.size() ? std::min(labels[i + 1].first, end) : end;
    uint16_t idx = uint16_t(func_names_.size());
    func_names_.push_back(labels[i].second);
    func_start_.push_back(from);
    for (uint32_t o = from; o < to; ++o) code_table_[o] = idx;
  }
  // Sized only once the names are final, because the counting code indexes these with table
  // entries and checks no bounds.
  func_counts_.assign(func_names_.size(), 0);
  func_entries_.assign(func_names_.size(), 0);
}

uint32_t Profile::symbol_offset(const std::string& name) const {
  const ElfSymbol* s = symbols_.find(name);
  if (!s) throw std::runtime_error("pcsim: no symbol '" + name + "' in the program's ELF");
  return s->value;
}

uint32_t Profile::symbol_size(const std::string& name) const {
  // Called for its exception alone, so that the pointer found below is not null.
  symbol_offset(name);
  return symbols_.find(name)->size;
}

// ---------------------------------------------------------------- watches

Profile::Watch& Profile::watch(uint32_t off) {
  if (off >= 0x10000) throw std::runtime_error("pcsim: code symbol outside the program segment");
  // The bit lets a caller see from the table entry alone that an offset is watched. Bit and map
  // entry are set together here and dropped together in unwatch_if_empty.
  code_table_[off] |= kWatchBit;
  return watches_[uint16_t(off)];
}

void Profile::unwatch_if_empty(uint16_t off) {
  auto it = watches_.find(off);
  if (it == watches_.end()) return;
  const Watch& w = it->second;
  if (w.phases.empty() && w.keys.empty() && !w.breakpoint && !w.call_return) {
    watches_.erase(it);
    code_table_[off] &= uint16_t(~kWatchBit);
  }
}

bool Profile::has_watch(uint64_t addr) const {
  // An address below the base wraps to a huge offset and fails the range test.
  uint64_t off = addr - base_;
  return off < 0x10000 && (code_table_[off] & kWatchBit) && watches_.count(uint16_t(off));
}

Profile::Fired Profile::fire(uint64_t addr, uint64_t instruction, uint64_t time_ns) {
  uint16_t off = uint16_t(addr - base_);
  // Throws when the offset has no watch, so has_watch must hold first.
  Watch& w = watches_.at(off);
  for (int p : w.phases) {
    marks_.push_back({phase_names_[p], instruction, time_ns});
    current_phase_ = p;
  }
  // Cleared so that a later arrival does not mark these phases again; of several on one offset,
  // the last is now current.
  w.phases.clear();
  Fired f;
  f.keys.swap(w.keys);
  f.breakpoint = w.breakpoint;
  f.call_return = w.call_return;
  // This may erase the watch that w refers to, so it comes after the last use of w.
  unwatch_if_empty(off);
  return f;
}

// ---------------------------------------------------------------- entries and interrupts

void Profile::count_entry(uint16_t f, uint64_t addr) {
  if (!irq_at_entry_.empty()) {
    // Returning from an interrupt taken just before this first instruction:
    // an entry only if the arrival before the interrupt was one.
    auto it = irq_at_entry_.find(uint32_t(addr));
    if (it != irq_at_entry_.end()) {
      uint16_t before = it->second;
      irq_at_entry_.erase(it);
      // Example: f loops back to its first instruction and an interrupt lands there. The handler
      // changed prev_func_, so the return looks like an arrival from elsewhere, but the saved
      // value is f and nothing is counted.
      if (before == f) return;
    }
  }
  ++func_entries_[f];
}

void Profile::note_interrupted_at(uint32_t ret) {
  if (uint32_t off = ret - base_; off < 0x10000) {
    uint16_t f = code_table_[off] & uint16_t(~kWatchBit);
    if (off == func_start_[f]) irq_at_entry_[ret] = prev_func_;
  }
}

void Profile::sample_at_irq0() {
  if (region_counts_per_irq0_.size() >= 1'000'000) return;
  std::array<uint32_t, 17> delta{};
  for (size_t r = 0; r < delta.size(); ++r) delta[r] = uint32_t(region_counts_[r] - region_counts_at_irq0_[r]);
  // The totals become the next sample's starting point; they keep running themselves, as the
  // results and credit() need them whole.
  region_counts_at_irq0_ = region_counts_;
  region_counts_per_irq0_.push_back(delta);
}

// ---------------------------------------------------------------- fast-forward's credit

void Profile::snapshot(Counts& into) const {
  into.func_counts = func_counts_;
  into.func_entries = func_entries_;
  into.region_counts = region_counts_;
}

void Profile::credit(uint64_t k, const Counts& s) {
  for (size_t f = 0; f < func_counts_.size(); ++f) {
    // A count of 100 in the snapshot and 130 now grew by 30 in the iteration, so k = 3 gives 130 +
    // 90 = 220. The snapshot must be taken after load(), as both vectors need the same length.
    func_counts_[f] += k * (func_counts_[f] - s.func_counts[f]);
    func_entries_[f] += k * (func_entries_[f] - s.func_entries[f]);
  }
  for (size_t r = 0; r < region_counts_.size(); ++r)
    region_counts_[r] += k * (region_counts_[r] - s.region_counts[r]);
}

// ---------------------------------------------------------------- results

std::map<std::string, uint64_t> Profile::instructions_per_function() const {
  std::map<std::string, uint64_t> out;
  // Adding, not assigning, joins functions that share a name.
  for (size_t i = 0; i < func_names_.size(); ++i)
    if (func_counts_[i]) out[func_names_[i]] += func_counts_[i];
  for (unsigned r = 0; r < region_counts_.size(); ++r) {
    if (!region_counts_[r]) continue;
    char name[40];
    if (r == 0xF) std::snprintf(name, sizeof name, "(BIOS ROM)");
    else std::snprintf(name, sizeof name, "(segment %04Xh)", r << 12);
    out[name] += region_counts_[r];
  }
  return out;
}

std::vector<uint32_t> Profile::instructions_between_timer_irqs(uint16_t segment) const {
  std::vector<uint32_t> out;
  out.reserve(region_counts_per_irq0_.size());
  // The shift gives at most 0Fh, within the 17 regions kept: segment A000h reads region 0Ah.
  for (const auto& sample : region_counts_per_irq0_) out.push_back(sample[segment >> 12]);
  return out;
}

uint64_t Profile::function_entries(const std::string& name) const {
  uint32_t off = symbol_offset(name);
  for (size_t i = 1; i < func_start_.size(); ++i)
    if (func_start_[i] == off) return func_entries_[i];
  throw std::runtime_error("pcsim: '" + name + "' is not a function of the program segment");
}

}  // namespace pcsim
