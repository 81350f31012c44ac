/*
 * Turns the command line into a RunOptions record, including the machine configuration inside it.
 * parse_run_options() walks the arguments once and hands the structured values to parse_sound()
 * and parse_keys(), which build on parse_unsigned() and parse_time_us(). Bad input leaves as a
 * UsageError quoting the offending text, so a caller gets either a complete record or none. The
 * checks that depend on several options run after the walk, which lets options come in any order.
 */
#include "options.h"

#include "common/tool_io.h"

#include <cmath>
#include <map>
#include <sstream>

namespace pcsim::command {

// The ranges, defaults and key-script grammar described here are enforced by separate code in the
// parsers below; a change to either has to be made in both.
const char kUsage[] =
    "usage: pcsim run EXE [options]   (EXE: any DOS program, MZ or .COM)\n"
    "  --elf FILE               ELF of the same link, for symbols (default: EXE's .ELF beside\n"
    "                           it, or for a loader made by mkloader the kit's template;\n"
    "                           a program without symbols runs with no phases)\n"
    "  --adapter NAME           paradise | vesa | trident | et3000 | et4000 | vga (default vesa)\n"
    "  --vram KB                512 | 1024 (default 1024)\n"
    "  --vesa-granularity KB    4 | 16 | 64 (default 64)\n"
    "  --sound CARD             none | sb@BASE | fm-only@BASE, BASE in hex 210..280 (default none);\n"
    "                           fm-only@388 is an AdLib: the FM chip at 388h alone\n"
    "  --cpu-mhz N              CPU speed; 33 MHz = 8.25 M instructions per emulated second\n"
    "  --keys SCRIPT            scripted scan codes (default: wait+0ms:01,81 for a program\n"
    "                           that has the wait, none for any other)\n"
    "  --png DIR                picture.png when the wait for a key begins, faded.png after\n"
    "                           the fade, credits.png of the final text screen\n"
    "  --wav FILE               the music rendered at 44.1 kHz (needs --sound)\n"
    "  --opl-log FILE           one line per OPL write (needs --sound)\n"
    "  --video FILE             every frame the adapter scans out, at its refresh rate, as\n"
    "                           1280x960 video with the music (with --sound): .mp4 (H.264,\n"
    "                           AAC), .webm (VP9, Opus) or .mkv (FFV1, FLAC: lossless);\n"
    "                           may be given more than once\n"
    "  --max-instructions N     stop after N instructions (default: as many as the time limit takes)\n"
    "  --max-seconds N          stop after N seconds of emulated time (default 600)\n"
    "  --json                   print a summary as JSON\n"
    "  --stats                  print wall time and emulation speed to stderr\n"
    "  --exact                  run every instruction one by one (the reference mode; the same\n"
    "                           results as the default, which credits idle polling loops at once)\n"
    "\n"
    "Key script: events separated by ';', each TRIGGER:BYTES.\n"
    "  TRIGGER  TIME (emulated time from power-on), or SYMBOL[+TIME] (first entry into the\n"
    "           program's function SYMBOL, plus a delay; the program needs symbols);\n"
    "           'wait' stands for key_available.\n"
    "  TIME     a number with unit us, ms or s, e.g. 1500ms (at most 24 hours)\n"
    "  BYTES    scan-code bytes in hex separated by ',', delivered one per IRQ 1, each after\n"
    "           the previous one was read and at least 1 ms later\n"
    "  example: wait+0ms:01,81;1500ms:1e,9e      'none' = no keys\n"
    "\n"
    "Exit status: 0 when the program ended through DOS, 1 when it did not, 2 on bad usage\n"
    "or a bad EXE or ELF, 3 when an output cannot be written (checked before the run where\n"
    "it can be; no output is written then, not even the others).\n";

namespace {

// 99 is larger than any base used here, so a character that is no digit fails the caller's d >=
// base test without a check of its own.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// 86,400,000,000 microseconds.
constexpr uint64_t kMaxTimeUs = 24ull * 3600 * 1'000'000;

}  // namespace

// Accepts digits only, so signs, spaces and trailing text are errors. A 0x prefix is allowed in
// base 16 alone. `max` is inclusive and must be no smaller than the highest digit of the base,
// because max - d is unsigned.
uint64_t parse_unsigned(const std::string& text, const std::string& what, int base, uint64_t max) {
  std::string digits = text;
  // The size test leaves a bare "0x" whole, and it then fails on the 'x'.
  if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty()) throw UsageError("bad " + what + ": '" + text + "'");
  uint64_t v = 0;
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= base) throw UsageError("bad " + what + ": '" + text + "'");
    // Tests before multiplying, so v never exceeds max or wraps, even when max is the largest
    // 64-bit value. With max FFh in base 16, "ff" passes at its last digit since 15 > (255 - 15) /
    // 16 = 15 is false; "100" fails there since 16 > 255 / 16 = 15.
    if (v > (max - d) / base) throw UsageError(what + " out of range: '" + text + "'");
    v = v * base + d;
  }
  return v;
}

// Splits the text at the first character that is neither digit nor point: "1500ms" becomes 1500
// and "ms", giving 1,500,000. The unit is mandatory, so a bare number or an empty string is
// refused.
uint64_t parse_time_us(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  std::string number = text.substr(0, i), unit = text.substr(i);
  double scale = unit == "us" ? 1 : unit == "ms" ? 1e3 : unit == "s" ? 1e6 : -1;
  if (scale < 0) throw UsageError("bad time in --keys: '" + text + "' (a number with us, ms or s)");
  double v;
  try {
    size_t used = 0;
    v = std::stod(number, &used);
    // stod stops quietly at text it can't use, so "1.2.3" would pass as 1.2 without the length
    // comparison. A leading point is refused too: write 0.5ms, not .5ms.
    if (used != number.size() || number.empty() || number[0] == '.') throw std::invalid_argument(number);
  } catch (const std::exception&) { throw UsageError("bad time in --keys: '" + text + "'"); }
  double us = v * scale;
  // Must come before the conversion below, since casting a double that doesn't fit in uint64_t is
  // undefined. Scaling can also push a very long number to infinity.
  if (!std::isfinite(us) || us > double(kMaxTimeUs))
    throw UsageError("time in --keys beyond 24 hours: '" + text + "'");
  // Rounds to the nearest microsecond: 1.5us becomes 2, 0.4us becomes 0.
  return uint64_t(us + 0.5);
}

// Events keep the order of the script; they are not sorted by time. "wait+0ms:01,81" yields
// on_symbol "key_available", delay_us 0 and bytes 01h, 81h, while "1500ms:1e,9e" yields at_us
// 1,500,000 with no symbol.
std::vector<KeyEvent> parse_keys(const std::string& script) {
  std::vector<KeyEvent> out;
  if (script == "none") return out;
  if (script.empty()) throw UsageError("--keys needs a script or 'none'");
  std::stringstream ss(script);
  std::string ev;
  while (std::getline(ss, ev, ';')) {
    // Lets a script contain doubled or trailing semicolons.
    if (ev.empty()) continue;
    size_t colon = ev.find(':');
    if (colon == std::string::npos) throw UsageError("--keys event without ':': '" + ev + "'");
    std::string trigger = ev.substr(0, colon), bytes = ev.substr(colon + 1);
    KeyEvent k;
    // The first character alone decides between time and symbol; a symbol can't begin with a
    // digit.
    if (!trigger.empty() && trigger[0] >= '0' && trigger[0] <= '9') {
      k.at_us = parse_time_us(trigger);
    } else {
      size_t plus = trigger.find('+');
      // Without a '+', plus is npos and substr takes the whole trigger.
      k.on_symbol = trigger.substr(0, plus);
      if (k.on_symbol == "wait") k.on_symbol = "key_available";
      if (k.on_symbol.empty()) throw UsageError("--keys event without a trigger: '" + ev + "'");
      for (char c : k.on_symbol)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
          throw UsageError("--keys trigger is neither a time nor a symbol: '" + trigger + "'");
      if (plus != std::string::npos) k.delay_us = parse_time_us(trigger.substr(plus + 1));
    }
    std::stringstream bs(bytes);
    std::string b;
    // An empty item between two commas reaches parse_unsigned() and is refused; a single comma at
    // the end adds no item.
    while (std::getline(bs, b, ','))
      k.bytes.push_back(uint8_t(parse_unsigned(b, "scan-code byte in --keys", 16, 0xFF)));
    if (k.bytes.empty()) throw UsageError("--keys event without bytes: '" + ev + "'");
    out.push_back(k);
  }
  return out;
}

// "none" returns the default configuration. "sb@220" gives a sound_blaster at port 220h; the base
// is read as hex with or without 0x.
SoundConfig parse_sound(const std::string& text) {
  SoundConfig c;
  if (text == "none") return c;
  size_t at = text.find('@');
  std::string kind = text.substr(0, at);
  if (kind == "sb") c.kind = SoundConfig::Kind::sound_blaster;
  else if (kind == "fm-only") c.kind = SoundConfig::Kind::fm_only;
  else throw UsageError("bad --sound: '" + text + "' (none, sb@BASE or fm-only@BASE)");
  if (at == std::string::npos) throw UsageError("bad --sound: '" + text + "' needs @BASE, e.g. sb@220");
  uint64_t base = parse_unsigned(text.substr(at + 1), "--sound base port", 16, 0xFFFF);
  // 388h lies outside the normal range and is valid for fm-only alone, so sb@388 is refused below.
  const bool adlib = c.kind == SoundConfig::Kind::fm_only && base == 0x388;
  // Bases go in steps of 10h: 220 and 230 pass, 225 does not.
  if (!adlib && (base < 0x210 || base > 0x280 || base % 0x10))
    throw UsageError("bad --sound base port: '" + text + "' (210 to 280, or 388 for fm-only)");
  c.base = uint16_t(base);
  return c;
}

RunOptions parse_run_options(int argc, const char* const* argv) {
  RunOptions o;
  // Help is recognised only as the first argument and is tested before the argument count, since
  // it needs no EXE.
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    o.help = true;
    return o;
  }
  if (argc < 3 || std::string(argv[1]) != "run")
    throw UsageError("expected 'pcsim run EXE [options]' (see pcsim --help)");
  o.exe = argv[2];
  static const std::map<std::string, AdapterFamily> families = {
      {"paradise", AdapterFamily::paradise}, {"vesa", AdapterFamily::vesa},
      {"trident", AdapterFamily::trident},   {"et3000", AdapterFamily::et3000},
      {"et4000", AdapterFamily::et4000},     {"vga", AdapterFamily::vga}};
  MachineConfig& cfg = o.machine;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference: taking a value advances the loop past it, so each option must call
    // this exactly once. The bounds test has to precede the look at argv[i + 1].
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      if (std::string problem = tools::option_value_problem(a, argv[i + 1], {"-h"}); !problem.empty())
        throw UsageError(problem);
      return argv[++i];
    };
    if (a == "--elf") o.elf = value();
    else if (a == "--adapter") {
      o.adapter_name = value();
      auto it = families.find(o.adapter_name);
      if (it == families.end()) throw UsageError("unknown --adapter '" + o.adapter_name + "'");
      cfg.adapter.family = it->second;
    } else if (a == "--vram") {
      uint64_t v = parse_unsigned(value(), "--vram", 10, 1u << 20);
      // The limit given to parse_unsigned() only bounds the number; this comparison picks the
      // sizes allowed.
      if (v != 512 && v != 1024) throw UsageError("--vram must be 512 or 1024");
      cfg.adapter.vram_kb = unsigned(v);
    } else if (a == "--vesa-granularity") {
      uint64_t v = parse_unsigned(value(), "--vesa-granularity", 10, 1u << 20);
      if (v != 4 && v != 16 && v != 64) throw UsageError("--vesa-granularity must be 4, 16 or 64");
      cfg.adapter.vesa_granularity_kb = unsigned(v);
    } else if (a == "--sound") {
      o.sound_name = value();
      cfg.sound = parse_sound(o.sound_name);
    } else if (a == "--cpu-mhz") {
      std::string v = value();
      try {
        size_t used = 0;
        // stod would accept leading blanks, signs, "inf" and "nan"; requiring a digit first shuts
        // them out.
        if (v.empty() || !(v[0] >= '0' && v[0] <= '9')) throw std::invalid_argument(v);
        cfg.cpu_mhz = std::stod(v, &used);
        if (used != v.size() || !(cfg.cpu_mhz >= 1 && cfg.cpu_mhz <= 1000)) throw std::invalid_argument(v);
      } catch (const std::exception&) { throw UsageError("bad --cpu-mhz '" + v + "' (1 to 1000)"); }
    } else if (a == "--keys") {
      o.keys_script = value();
      o.keys_given = true;
    } else if (a == "--png") o.png_dir = value();
    else if (a == "--wav") o.wav = value();
    else if (a == "--opl-log") o.opl_log = value();
    else if (a == "--video") o.videos.push_back(value());
    else if (a == "--max-instructions")
      cfg.max_instructions = parse_unsigned(value(), "--max-instructions", 10, ~uint64_t(0));
    else if (a == "--max-seconds")
      cfg.max_emulated_ms = 1000 * parse_unsigned(value(), "--max-seconds", 10, 30 * 24 * 3600);
    else if (a == "--json") o.json = true;
    else if (a == "--stats") o.stats = true;
    else if (a == "--exact") cfg.exact = true;
    else throw UsageError("unknown option '" + a + "'");
  }
  // Waits until the loop is done because --sound may follow --wav or --opl-log.
  if ((!o.wav.empty() || !o.opl_log.empty()) && cfg.sound.kind == SoundConfig::Kind::none)
    throw UsageError("--wav and --opl-log need a sound card (--sound sb@220, ...)");
  // Parsed once here, so the default script takes the same path as a given one, and of several
  // --keys only the last is parsed. keys_given tells the two cases apart.
  cfg.keys = parse_keys(o.keys_script);
  return o;
}

}  // namespace pcsim::command
