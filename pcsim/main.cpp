// pcsim: runs LOADER.EXE on the emulated PC and reports what it did.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "machine.h"

namespace {

using namespace pcsim;

const char kUsage[] =
    "usage: pcsim run EXE [options]\n"
    "  --elf FILE               ELF of the same link (default: EXE with .ELF)\n"
    "  --adapter NAME           paradise | vesa | trident | et3000 | et4000 | vga (default vesa)\n"
    "  --vram KB                512 | 1024 (default 1024)\n"
    "  --vesa-granularity KB    4 | 16 | 64 (default 64)\n"
    "  --sound CARD             none | sb@BASE | fm-only@BASE, BASE in hex 210..280 (default none)\n"
    "  --cpu-mhz N              CPU speed; 33 MHz = 8.25 M instructions per emulated second\n"
    "  --keys SCRIPT            scripted scan codes (default: wait+0ms:01,81)\n"
    "  --png DIR                picture.png when the wait for a key begins, faded.png after\n"
    "                           the fade, credits.png of the final text screen\n"
    "  --wav FILE               the music rendered at 44.1 kHz (needs --sound)\n"
    "  --opl-log FILE           one line per OPL write (needs --sound)\n"
    "  --max-instructions N     stop after N instructions (default 400000000)\n"
    "  --json                   print a summary as JSON\n"
    "  --stats                  print wall time and emulation speed to stderr\n"
    "\n"
    "Key script: events separated by ';', each TRIGGER:BYTES.\n"
    "  TRIGGER  TIME (emulated time from power-on), or SYMBOL[+TIME] (first entry into the\n"
    "           program's function SYMBOL, plus a delay); 'wait' stands for key_available.\n"
    "  TIME     a number with unit us, ms or s, e.g. 1500ms\n"
    "  BYTES    scan-code bytes in hex separated by ',', delivered one per IRQ 1, each after\n"
    "           the previous one was read and at least 1 ms later\n"
    "  example: wait+0ms:01,81;1500ms:1e,9e      'none' = no keys\n"
    "\n"
    "Exit status: 0 when the program ended through DOS, 1 when it did not, 2 on bad usage.\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const std::vector<std::pair<std::string, std::string>> kPhases = {
    {"detection", "detect_svga"},       {"no_card_exit", "no_card_exit"},
    {"graphics_mode", "set_svga_mode"}, {"keyboard_filtered", "hook_keyboard"},
    {"palette", "load_palette"},        {"sound_setup", "detect_sound"},
    {"drawing", "put_pixel"},           {"waiting", "key_available"},
    {"fade", "fade_out"},               {"text_mode", "set_text_mode"},
    {"shutdown", "unhook_keyboard"},    {"credits", "show_credits"},
};

uint64_t parse_uint(const std::string& s, const std::string& what, int base = 10) {
  try {
    size_t used = 0;
    unsigned long long v = std::stoull(s, &used, base);
    if (used != s.size() || s.empty() || s[0] == '-') throw std::invalid_argument(s);
    return v;
  } catch (const std::exception&) {
    throw UsageError("bad " + what + ": '" + s + "'");
  }
}

uint64_t parse_time_us(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (isdigit(uint8_t(s[i])) || s[i] == '.')) ++i;
  std::string num = s.substr(0, i), unit = s.substr(i);
  double v;
  try {
    size_t used = 0;
    v = std::stod(num, &used);
    if (used != num.size()) throw std::invalid_argument(num);
  } catch (const std::exception&) {
    throw UsageError("bad time in --keys: '" + s + "'");
  }
  double scale = unit == "us" ? 1 : unit == "ms" ? 1e3 : unit == "s" ? 1e6 : -1;
  if (scale < 0) throw UsageError("bad time unit in --keys: '" + s + "' (us, ms or s)");
  return uint64_t(v * scale + 0.5);
}

std::vector<KeyEvent> parse_keys(const std::string& script) {
  std::vector<KeyEvent> out;
  if (script == "none" || script.empty()) return out;
  std::stringstream ss(script);
  std::string ev;
  while (std::getline(ss, ev, ';')) {
    if (ev.empty()) continue;
    size_t colon = ev.find(':');
    if (colon == std::string::npos) throw UsageError("--keys event without ':': '" + ev + "'");
    std::string trig = ev.substr(0, colon), bytes = ev.substr(colon + 1);
    KeyEvent k;
    if (!trig.empty() && isdigit(uint8_t(trig[0]))) {
      k.at_us = parse_time_us(trig);
    } else {
      size_t plus = trig.find('+');
      k.on_symbol = trig.substr(0, plus);
      if (k.on_symbol == "wait") k.on_symbol = "key_available";
      if (k.on_symbol.empty()) throw UsageError("--keys event without a trigger: '" + ev + "'");
      if (plus != std::string::npos) k.delay_us = parse_time_us(trig.substr(plus + 1));
    }
    std::stringstream bs(bytes);
    std::string b;
    while (std::getline(bs, b, ',')) {
      uint64_t v = parse_uint(b, "scan-code byte in --keys", 16);
      if (v > 0xFF) throw UsageError("scan-code byte out of range in --keys: '" + b + "'");
      k.bytes.push_back(uint8_t(v));
    }
    if (k.bytes.empty()) throw UsageError("--keys event without bytes: '" + ev + "'");
    out.push_back(k);
  }
  return out;
}

SoundConfig parse_sound(const std::string& s) {
  SoundConfig c;
  if (s == "none") return c;
  size_t at = s.find('@');
  std::string kind = s.substr(0, at);
  if (kind == "sb") c.kind = SoundConfig::Kind::sound_blaster;
  else if (kind == "fm-only") c.kind = SoundConfig::Kind::fm_only;
  else throw UsageError("bad --sound: '" + s + "' (none, sb@BASE or fm-only@BASE)");
  if (at == std::string::npos) throw UsageError("bad --sound: '" + s + "' needs @BASE, e.g. sb@220");
  uint64_t base = parse_uint(s.substr(at + 1), "--sound base port", 16);
  if (base < 0x210 || base > 0x280 || base % 0x10) throw UsageError("bad --sound base port: '" + s + "'");
  c.base = uint16_t(base);
  return c;
}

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

std::string ms(uint64_t ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", ns / 1e6);
  return b;
}

int run_command(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "run") {
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
      std::cout << kUsage;
      return 0;
    }
    throw UsageError("expected 'pcsim run EXE [options]' (see pcsim --help)");
  }
  std::string exe = argv[2], elf, png_dir, wav, opl_log;
  std::string adapter_name = "vesa", sound_name = "none", keys_script = "wait+0ms:01,81";
  bool json = false, stats = false;
  MachineConfig cfg;
  std::map<std::string, AdapterFamily> families = {
      {"paradise", AdapterFamily::paradise}, {"vesa", AdapterFamily::vesa},
      {"trident", AdapterFamily::trident},   {"et3000", AdapterFamily::et3000},
      {"et4000", AdapterFamily::et4000},     {"vga", AdapterFamily::vga}};
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      return argv[++i];
    };
    if (a == "--elf") elf = value();
    else if (a == "--adapter") {
      adapter_name = value();
      auto it = families.find(adapter_name);
      if (it == families.end()) throw UsageError("unknown --adapter '" + adapter_name + "'");
      cfg.adapter.family = it->second;
    } else if (a == "--vram") {
      uint64_t v = parse_uint(value(), "--vram");
      if (v != 512 && v != 1024) throw UsageError("--vram must be 512 or 1024");
      cfg.adapter.vram_kb = unsigned(v);
    } else if (a == "--vesa-granularity") {
      uint64_t v = parse_uint(value(), "--vesa-granularity");
      if (v != 4 && v != 16 && v != 64) throw UsageError("--vesa-granularity must be 4, 16 or 64");
      cfg.adapter.vesa_granularity_kb = unsigned(v);
    } else if (a == "--sound") {
      sound_name = value();
      cfg.sound = parse_sound(sound_name);
    } else if (a == "--cpu-mhz") {
      std::string v = value();
      try {
        size_t used = 0;
        cfg.cpu_mhz = std::stod(v, &used);
        if (used != v.size() || !(cfg.cpu_mhz >= 1 && cfg.cpu_mhz <= 1000)) throw std::invalid_argument(v);
      } catch (const std::exception&) {
        throw UsageError("bad --cpu-mhz '" + v + "' (1 to 1000)");
      }
    } else if (a == "--keys") keys_script = value();
    else if (a == "--png") png_dir = value();
    else if (a == "--wav") wav = value();
    else if (a == "--opl-log") opl_log = value();
    else if (a == "--max-instructions") cfg.max_instructions = parse_uint(value(), "--max-instructions");
    else if (a == "--json") json = true;
    else if (a == "--stats") stats = true;
    else throw UsageError("unknown option '" + a + "'");
  }
  if ((!wav.empty() || !opl_log.empty()) && cfg.sound.kind == SoundConfig::Kind::none)
    throw UsageError("--wav and --opl-log need a sound card (--sound sb@220, ...)");
  cfg.keys = parse_keys(keys_script);
  if (elf.empty()) {
    std::filesystem::path p(exe);
    elf = p.replace_extension(p.extension() == ".exe" ? ".elf" : ".ELF").string();
  }

  if (!std::filesystem::is_regular_file(exe)) throw std::runtime_error(exe + ": cannot open");
  // Phases and key triggers name functions; only those the ELF has are used.
  ElfSymbols syms = ElfSymbols::read(elf);
  for (const auto& [name, sym] : kPhases)
    if (syms.find(sym)) cfg.phases.push_back({name, sym});
  for (const auto& k : cfg.keys)
    if (!k.on_symbol.empty() && !syms.find(k.on_symbol))
      throw UsageError("--keys names '" + k.on_symbol + "', which " + elf + " does not have");
  if (!png_dir.empty()) std::filesystem::create_directories(png_dir);

  Machine m(cfg);
  m.load(exe, elf);
  auto t0 = std::chrono::steady_clock::now();
  StopReason r;
  if (!png_dir.empty()) {
    r = syms.find("key_available") ? m.run_until("key_available") : m.run();
    if (r == StopReason::breakpoint) {
      m.write_picture_png(png_dir + "/picture.png");
      r = syms.find("set_text_mode") ? m.run_until("set_text_mode") : m.run();
      if (r == StopReason::breakpoint) {
        m.write_picture_png(png_dir + "/faded.png");
        r = m.run();
      }
    }
    m.write_text_png(png_dir + "/credits.png");
  } else {
    r = m.run();
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!wav.empty()) m.write_wav(wav);
  if (!opl_log.empty()) m.write_opl_log(opl_log);

  auto word = [&](const std::string& s, uint32_t plus) -> int {
    if (!syms.find(s)) return -1;
    return m.peek16(m.linear_of(s, plus));
  };
  int svga_found = word("svga_found", 0);
  std::string family = "unknown";
  if (syms.find("svga_state")) {
    // svga_state: far bank routine, current_bank, svga_present, is_tseng,
    // is_et4000, is_paradise, is_trident, is_vesa, ...
    if (word("svga_state", 16)) family = "vesa";
    else if (word("svga_state", 14)) family = "trident";
    else if (word("svga_state", 12)) family = "paradise";
    else if (word("svga_state", 10)) family = "et4000";
    else if (word("svga_state", 8)) family = "et3000";
    else family = "none";
  }

  if (json) {
    std::ostringstream o;
    o << "{\n";
    o << "  \"exe\": " << json_str(exe) << ",\n";
    o << "  \"adapter\": " << json_str(adapter_name) << ",\n";
    o << "  \"sound\": " << json_str(sound_name) << ",\n";
    o << "  \"stop\": " << json_str(to_string(r)) << ",\n";
    if (m.exit_code()) o << "  \"exit_code\": " << *m.exit_code() << ",\n";
    else o << "  \"exit_code\": null,\n";
    if (!m.fault_description().empty()) o << "  \"fault\": " << json_str(m.fault_description()) << ",\n";
    o << "  \"stdout_hex\": \"" << hex_bytes(m.stdout_bytes()) << "\",\n";
    o << "  \"svga_found\": " << svga_found << ",\n";
    o << "  \"family\": " << json_str(family) << ",\n";
    o << "  \"video_mode\": " << m.video_mode() << ",\n";
    o << "  \"instructions\": " << m.instructions() << ",\n";
    o << "  \"emulated_ms\": " << ms(m.time_ns()) << ",\n";
    o << "  \"retrace_waits\": " << m.retrace_waits_seen() << ",\n";
    o << "  \"opl_writes\": " << m.opl_writes().size() << ",\n";
    o << "  \"keys_left_in_bios_buffer\": " << m.bios_keyboard_buffer().size() << ",\n";
    o << "  \"phases\": [";
    const auto& marks = m.phase_marks();
    for (size_t i = 0; i < marks.size(); ++i) {
      o << (i ? ",\n" : "\n") << "    {\"name\": " << json_str(marks[i].name) << ", \"ms\": " << ms(marks[i].time_ns)
        << ", \"instruction\": " << marks[i].instruction << "}";
    }
    o << "\n  ],\n";
    o << "  \"instructions_per_function\": {";
    bool first = true;
    for (const auto& [name, n] : m.instructions_per_function()) {
      o << (first ? "\n" : ",\n") << "    " << json_str(name) << ": " << n;
      first = false;
    }
    o << "\n  },\n";
    o << "  \"vectors\": {\n";
    for (uint8_t v : {8, 9}) {
      o << "    \"" << int(v) << "\": {\"start\": \"" << far(m.vector_at_start(v)) << "\", \"exit\": \""
        << far(m.vector(v)) << "\"}" << (v == 8 ? ",\n" : "\n");
    }
    o << "  }\n}\n";
    std::cout << o.str();
  } else {
    std::cout << "stop: " << to_string(r);
    if (m.exit_code()) std::cout << ", exit code " << *m.exit_code();
    if (!m.fault_description().empty()) std::cout << " (" << m.fault_description() << ")";
    std::cout << "\nsvga_found " << svga_found << ", family " << family << "\n";
    std::cout << m.instructions() << " instructions, " << ms(m.time_ns()) << " emulated ms\n";
    for (const auto& mk : m.phase_marks()) std::cout << "  " << ms(mk.time_ns) << " ms  " << mk.name << "\n";
  }
  if (stats) {
    std::fprintf(stderr, "wall %.3f s, %.2f M instructions/s\n", wall, m.instructions() / wall / 1e6);
  }
  return r == StopReason::exited ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_command(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pcsim: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pcsim: %s\n", e.what());
    return 2;
  }
}
