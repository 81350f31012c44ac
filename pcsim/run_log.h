// The port and service logs of a run: every IN and OUT, every BIOS or DOS
// call the high-level services answered, each with its instruction, time
// and phase. Identical consecutive polls merge into one entry's repeat
// count; past the limit entries are counted, not kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine.h"

namespace pcsim {

class RunLog {
 public:
  // Where the logs stood: fast-forward's check that an iteration added no
  // entry, and its credit of the repeats it did add.
  struct Mark {
    size_t port_size = 0, service_size = 0;
    uint32_t port_repeat = 0, service_repeat = 0;
    uint64_t port_dropped = 0, service_dropped = 0;
  };

  explicit RunLog(size_t limit) : limit_(limit) {}

  void port(uint64_t instruction, uint64_t time_ns, int phase, uint16_t port, uint16_t value, uint8_t width,
            bool write);
  void service(uint64_t instruction, uint64_t time_ns, int phase, uint8_t vector, const BiosRegs& in,
               const BiosRegs& out);

  Mark mark() const;
  bool no_entry_since(const Mark& m) const {
    return ports_.size() == m.port_size && services_.size() == m.service_size;
  }
  // k more iterations like the one since `m`.
  void credit(uint64_t k, const Mark& m);

  const std::vector<PortAccess>& ports() const { return ports_; }
  const std::vector<ServiceCall>& services() const { return services_; }
  uint64_t ports_dropped() const { return port_dropped_; }
  uint64_t services_dropped() const { return service_dropped_; }

 private:
  size_t limit_;
  std::vector<PortAccess> ports_;
  std::vector<ServiceCall> services_;
  uint64_t port_dropped_ = 0, service_dropped_ = 0;
};

}  // namespace pcsim
