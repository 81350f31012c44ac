// What `pcsim run` prints about a finished run: a short text, or JSON.
#pragma once
#include <ostream>

#include "../elf_symbols.h"
#include "../machine.h"
#include "options.h"

namespace pcsim::command {

void print_report(std::ostream& out, const RunOptions& options, Machine& machine, const ElfSymbols& symbols,
                  StopReason stop);

}  // namespace pcsim::command
