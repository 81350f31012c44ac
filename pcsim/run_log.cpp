// The port and service logs: see run_log.h.
#include "run_log.h"

namespace pcsim {

void RunLog::port(uint64_t instruction, uint64_t time_ns, int phase, uint16_t port, uint16_t value, uint8_t width,
                  bool write) {
  // Tested before merging, so once the log is full even a repeated read counts as dropped.
  if (ports_.size() >= limit_) {
    ++port_dropped_;
    return;
  }
  // Only reads merge, and only with the entry just before, which keeps the instruction and time of
  // the first; each write stays an entry of its own.
  if (!write && !ports_.empty()) {
    PortAccess& l = ports_.back();
    if (!l.write && l.port == port && l.value == value && l.width == width && l.phase == phase) {
      ++l.repeat;
      return;
    }
  }
  ports_.push_back(PortAccess{instruction, time_ns, port, value, width, write, phase, 1});
}

void RunLog::service(uint64_t instruction, uint64_t time_ns, int phase, uint8_t vec, const BiosRegs& in,
                     const BiosRegs& out) {
  if (vec == 0x1C) return;  // the timer's user hook, called by our own INT 8 18.2 times a second
  bool poll = vec == 0x16 && (in.ah() == 0x01 || in.ah() == 0x11);
  if (poll && !services_.empty()) {
    ServiceCall& l = services_.back();
    // ZF is compared as well because these calls report through it whether a key is waiting.
    if (l.vector == 0x16 && l.in.ah() == in.ah() && l.out.ax() == out.ax() &&
        (l.out.eflags & BiosRegs::ZF) == (out.eflags & BiosRegs::ZF) && l.phase == phase) {
      ++l.repeat;
      return;
    }
  }
  // Comes after the merge, so a full log still counts repeats of its last poll.
  if (services_.size() >= limit_) {
    ++service_dropped_;
    return;
  }
  services_.push_back(ServiceCall{instruction, time_ns, vec, in, out, phase, 1});
}

RunLog::Mark RunLog::mark() const {
  Mark m;
  m.port_size = ports_.size();
  m.service_size = services_.size();
  m.port_repeat = ports_.empty() ? 0 : ports_.back().repeat;
  m.service_repeat = services_.empty() ? 0 : services_.back().repeat;
  m.port_dropped = port_dropped_;
  m.service_dropped = service_dropped_;
  return m;
}

// Valid only while no_entry_since(m) holds, as otherwise the last entry is not the one marked. A
// repeat of 5 at the mark and 8 now grows by 3 an iteration: k = 10 gives 38.
void RunLog::credit(uint64_t k, const Mark& m) {
  if (!ports_.empty()) ports_.back().repeat += uint32_t(k * (ports_.back().repeat - m.port_repeat));
  if (!services_.empty()) services_.back().repeat += uint32_t(k * (services_.back().repeat - m.service_repeat));
  port_dropped_ += k * (port_dropped_ - m.port_dropped);
  service_dropped_ += k * (service_dropped_ - m.service_dropped);
}

}  // namespace pcsim
