// Instructions the picture draw costs on the emulated PC: from the first
// entry of draw_picture to the first entry of key_available, which follows
// its return, over the 307,200 pixels. Bank routines and any interrupt that
// arrives meanwhile are part of the cost, as they are on a real machine.
#pragma once
#include <memory>

#include "../../pcsim/machine.h"

namespace loader_test {

inline double draw_instructions_per_pixel(pcsim::AdapterFamily family, unsigned granularity_kb = 64) {
  pcsim::MachineConfig config;
  config.adapter.family = family;
  config.adapter.vesa_granularity_kb = granularity_kb;
  config.phases = {{"drawing", "draw_picture"}, {"waiting", "key_available"}};
  pcsim::Machine m(config);
  m.load(LOADER_EXE, LOADER_ELF);
  if (m.run_until("draw_picture") != pcsim::StopReason::breakpoint) return -1;
  uint64_t start = m.instructions();
  if (m.run_until("key_available") != pcsim::StopReason::breakpoint) return -1;
  return double(m.instructions() - start) / (640.0 * 480.0);
}

}  // namespace loader_test
