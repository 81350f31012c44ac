// Decoded OPL notes one a line, for the messages of failed comparisons.
#pragma once

#include <string>
#include <vector>

#include "../../pcsim/sound/opl_notes.h"

namespace opl_note_list {

inline std::string list(const std::vector<pcsim::OplNote>& notes) {
  std::string s;
  for (const auto& n : notes) s += "\n  " + pcsim::describe(n);
  return s;
}

}  // namespace opl_note_list
