// What a reader's tests ask of a bad file: the one line it was refused with.
#pragma once

#include <string>

#include "common/tool_io.h"

namespace kittest {

// The message of the tools::Failure that `read()` throws, or "" when it
// returns.
template <class Read>
std::string failure_message(Read read) {
  try {
    read();
  } catch (const tools::Failure& f) { return f.what(); }
  return "";
}

}  // namespace kittest
