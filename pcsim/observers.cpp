// Observers of a run: symbols and watches, per-function entries, the port
// and service logs, instructions per timer tick.
#include "machine_impl.h"

#include <stdexcept>

namespace pcsim {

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

void Machine::Impl::sample_regions_at_irq0() {
  if (region_counts_per_irq0.size() >= 1'000'000) return;
  std::array<uint32_t, 17> delta{};
  for (size_t r = 0; r < delta.size(); ++r) delta[r] = uint32_t(region_counts[r] - region_counts_at_irq0[r]);
  region_counts_at_irq0 = region_counts;
  region_counts_per_irq0.push_back(delta);
}

}  // namespace pcsim
