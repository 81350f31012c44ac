// The `pcsim run` command line as one plain record, parsed strictly: every
// number whole and in range, no stray spaces or signs, one-line errors.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "../machine.h"

namespace pcsim::command {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

extern const char kUsage[];

struct RunOptions {
  bool help = false;
  std::string exe, elf;               // elf: --elf's, or empty (then found, see program_symbols.h)
  std::string png_dir, wav, opl_log;  // outputs, empty when not asked for
  std::vector<std::string> videos;    // --video FILE (.mp4, .webm or .mkv), each given
  std::string adapter_name = "vesa", sound_name = "none";
  std::string keys_script = "wait+0ms:01,81";
  bool keys_given = false;  // without --keys, Esc at the wait only where there is one
  bool json = false, stats = false;
  MachineConfig machine;  // keys parsed; phases added from the ELF later
};

// argv as main() has it. Throws UsageError.
RunOptions parse_run_options(int argc, const char* const* argv);

// The strict parsers, also used for --keys and --sound.
uint64_t parse_unsigned(const std::string& text, const std::string& what, int base, uint64_t max);
uint64_t parse_time_us(const std::string& text);  // "1500ms", "2s", "10us"; at most 24 hours
std::vector<KeyEvent> parse_keys(const std::string& script);
SoundConfig parse_sound(const std::string& text);

}  // namespace pcsim::command
