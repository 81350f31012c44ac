/*
 * Looks up in emulated memory what the program itself detected about its adapter, then writes that
 * with the stop reason and the machine's counters. The lookups come first because both output
 * forms use them. The JSON is put together by hand, so each branch and loop must leave its commas
 * right, and free text goes through the quoting helper. The plain text form carries fewer fields
 * and no escaping.
 */
#include "report.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace pcsim::command {

namespace {

std::string hex_bytes(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

std::string json_str(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\', o += c;
    else if (uint8_t(c) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else o += c;
  }
  return o + "\"";
}

std::string far(FarPtr p) {
  char b[16];
  std::snprintf(b, sizeof b, "%04X:%04X", p.segment, p.offset);
  return b;
}

// Nanoseconds to milliseconds with three decimals: 1234567 gives "1.235".
std::string ms(uint64_t ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", ns / 1e6);
  return b;
}

}  // namespace

void print_report(std::ostream& out, const RunOptions& options, Machine& machine, const ElfSymbols& symbols,
                  StopReason stop) {
  // A missing symbol gives -1, which tells it apart from a stored 0 but also counts as true in a
  // condition.
  auto word = [&](const std::string& s, uint32_t plus) -> int {
    if (!symbols.find(s)) return -1;
    return machine.peek16(machine.linear_of(s, plus));
  };
  int svga_found = word("svga_found", 0);
  std::string family = "unknown";
  // Without this check the -1 for a missing symbol would pass the first test and report "vesa".
  // The first nonzero word wins, so order matters: with the words at 8 and 10 both set the answer
  // is et4000, and testing 8 first would make it et3000.
  if (symbols.find("svga_state")) {
    // svga_state: far bank routine, current_bank, svga_present, is_tseng,
    // is_et4000, is_paradise, is_trident, is_vesa, ...
    if (word("svga_state", 16)) family = "vesa";
    else if (word("svga_state", 14)) family = "trident";
    else if (word("svga_state", 12)) family = "paradise";
    else if (word("svga_state", 10)) family = "et4000";
    else if (word("svga_state", 8)) family = "et3000";
    else family = "none";
  }

  if (options.json) {
    std::ostringstream o;
    o << "{\n";
    o << "  \"exe\": " << json_str(options.exe) << ",\n";
    o << "  \"elf\": " << (options.elf.empty() ? "null" : json_str(options.elf)) << ",\n";
    o << "  \"adapter\": " << json_str(options.adapter_name) << ",\n";
    o << "  \"sound\": " << json_str(options.sound_name) << ",\n";
    o << "  \"stop\": " << json_str(to_string(stop)) << ",\n";
    if (machine.exit_code()) o << "  \"exit_code\": " << *machine.exit_code() << ",\n";
    else o << "  \"exit_code\": null,\n";
    // Unlike exit_code, which is null when there is none, this key is left out entirely without a
    // fault.
    if (!machine.fault_description().empty())
      o << "  \"fault\": " << json_str(machine.fault_description()) << ",\n";
    o << "  \"stdout_hex\": \"" << hex_bytes(machine.stdout_bytes()) << "\",\n";
    o << "  \"svga_found\": " << svga_found << ",\n";
    o << "  \"family\": " << json_str(family) << ",\n";
    o << "  \"video_mode\": " << machine.video_mode() << ",\n";
    o << "  \"instructions\": " << machine.instructions() << ",\n";
    o << "  \"emulated_ms\": " << ms(machine.time_ns()) << ",\n";
    o << "  \"retrace_waits\": " << machine.retrace_waits_seen() << ",\n";
    o << "  \"opl_writes\": " << machine.opl_writes().size() << ",\n";
    o << "  \"keys_left_in_bios_buffer\": " << machine.bios_keyboard_buffer().size() << ",\n";
    o << "  \"phases\": [";
    const auto& marks = machine.phase_marks();
    for (size_t i = 0; i < marks.size(); ++i) {
      // The separator goes before each entry but the first, so no comma trails and an empty list
      // stays valid JSON.
      o << (i ? ",\n" : "\n") << "    {\"name\": " << json_str(marks[i].name)
        << ", \"ms\": " << ms(marks[i].time_ns) << ", \"instruction\": " << marks[i].instruction << "}";
    }
    o << "\n  ],\n";
    o << "  \"instructions_per_function\": {";
    bool first = true;
    for (const auto& [name, n] : machine.instructions_per_function()) {
      o << (first ? "\n" : ",\n") << "    " << json_str(name) << ": " << n;
      first = false;
    }
    o << "\n  },\n";
    o << "  \"vectors\": {\n";
    // The int cast below matters: a uint8_t would be streamed as a character. The comma depends on
    // 8 not being last, so another vector needs that test changed too.
    for (uint8_t v : {8, 9}) {
      o << "    \"" << int(v) << "\": {\"start\": \"" << far(machine.vector_at_start(v)) << "\", \"exit\": \""
        << far(machine.vector(v)) << "\"}" << (v == 8 ? ",\n" : "\n");
    }
    o << "  }\n}\n";
    out << o.str();
  } else {
    out << "stop: " << to_string(stop);
    if (machine.exit_code()) out << ", exit code " << *machine.exit_code();
    if (!machine.fault_description().empty()) out << " (" << machine.fault_description() << ")";
    out << "\nsvga_found " << svga_found << ", family " << family << "\n";
    out << machine.instructions() << " instructions, " << ms(machine.time_ns()) << " emulated ms\n";
    for (const auto& mk : machine.phase_marks()) out << "  " << ms(mk.time_ns) << " ms  " << mk.name << "\n";
  }
}

}  // namespace pcsim::command
