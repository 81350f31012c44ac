// Checks the music of a DOSBox run from DOSBox's raw OPL capture (DRO 2.0,
// ctrl+alt+F7), against the emulated PC's OPL log of the same program.
//
//   music_check notes CAPTURE.dro REFERENCE.log SECONDS
//       The key-ons of the first SECONDS of the song, counted from each side's
//       first key-on, are the same notes (pitch, drum or melodic) starting
//       within 2 song-clock ticks (96 Hz) of each other. Prints a summary.
//   music_check span CAPTURE.dro
//       Prints how many ms of the song the capture covers so far. DOSBox
//       writes the file in blocks and the header's lengths only when it ends,
//       so this reads a file that is still being written as far as it goes.
//   music_check silent CAPTURE_DIR
//       No capture file: DOSBox opens one at the first key-on only.
//   music_check level CAPTURE.wav REFERENCE.log SECONDS
//       DOSBox's mixer capture (ctrl+F6) and the emulated PC's render of the
//       reference are as loud, within 2 dB RMS over SECONDS from each one's
//       first sound, and the render has no sample at full scale
//       (music_level.h). Prints both levels.
//   music_check sound-span CAPTURE.wav
//       Prints how many ms the mixer capture holds from its first sound on,
//       as far as DOSBox has written it.
//
// Exit status: 0 = as expected, 1 = different (the reason goes to stdout),
// 2 = a file could not be read or makes no sense.
//
// What the capture holds: DOSBox starts it at the first key-on after the
// hotkey, and before that key-on writes its cache of every non-zero
// register as a dump at time 0. The cache holds memory garbage for registers
// the program never wrote (the second register bank on an SB16 reads as
// ASCII text), so of the dump only the registers the program itself wrote
// before its first key-on (per the emulated PC's log) are taken. Writes of the
// value a register already holds are not recorded at all; that loses no key
// edge. The second chip (dual OPL2 on the SB Pro, the OPL3's upper bank) is
// ignored: the loader drives an OPL2.
#include <dirent.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "music_level.h"
#include "sound/opl_notes.h"

namespace {

struct BadInput {
  std::string what;
};

using pcsim::OplNote;
using pcsim::TimedOplWrite;

constexpr uint64_t kNsPerMs = 1000000;
// The song clock: INT 8 at 96 Hz. Two of its ticks are the start tolerance.
constexpr double kTickNs = 1e9 / 96.0;
constexpr double kToleranceNs = 2 * kTickNs;
// Pitches as the decoder gives them (MIDI numbers with cents): the same
// block and F-number give the same value, so any real difference is larger.
constexpr double kPitchTolerance = 0.01;

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput{path + ": cannot open"};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Capture {
  std::vector<TimedOplWrite> dump;    // DOSBox's cache, before the first key-on
  std::vector<TimedOplWrite> writes;  // the first key-on and everything after, times in ns
  uint64_t span_ns = 0;               // all delays added up
};

// A complete capture has the header's pair count filled in; a file DOSBox is
// still writing has zeros there and may end inside a pair. The dump skips
// B0h-B8h, so a key-on there is the first of the program's writes; a BDh with
// drum bits in the dump is only the program's when its first key-on is a drum
// (bd_may_start), since otherwise the program never had drums keyed before.
Capture read_dro(const std::string& path, bool partial_ok, bool bd_may_start) {
  const auto d = read_bytes(path);
  constexpr size_t kHeader = 26;
  if (d.size() < kHeader || std::string(d.begin(), d.begin() + 8) != "DBRAWOPL")
    throw BadInput{path + ": not a DOSBox raw OPL capture (no DBRAWOPL header)"};
  if (d[8] != 2 || d[9] != 0 || d[10] != 0 || d[11] != 0)
    throw BadInput{path + ": DRO version " + std::to_string(d[8] | d[9] << 8) + "." +
                   std::to_string(d[10] | d[11] << 8) + ", only 2.0 is read"};
  const uint32_t pairs = d[12] | d[13] << 8 | d[14] << 16 | uint32_t(d[15]) << 24;
  const uint8_t short_delay = d[23];
  const uint8_t long_delay = d[24];
  const size_t codemap_size = d[25];
  if (codemap_size > 128)
    throw BadInput{path + ": codemap of " + std::to_string(codemap_size) + " entries (at most 128)"};
  if (d.size() < kHeader + codemap_size) throw BadInput{path + ": codemap cut short"};
  const uint8_t* codemap = &d[kHeader];
  const size_t data = kHeader + codemap_size;
  size_t end = d.size();
  if (pairs == 0 && partial_ok) {
    end = data + (d.size() - data) / 2 * 2;
  } else if (d.size() - data != size_t(pairs) * 2) {
    throw BadInput{path + ": " + std::to_string(d.size() - data) + " bytes of data, the header says " +
                   std::to_string(pairs) + " pairs"};
  }
  Capture c;
  uint64_t now = 0;
  bool started = false;
  for (size_t i = data; i < end; i += 2) {
    const uint8_t code = d[i];
    const uint8_t value = d[i + 1];
    if (code == short_delay) {
      now += (value + 1) * kNsPerMs;
      continue;
    }
    if (code == long_delay) {
      now += uint64_t(value + 1) * 256 * kNsPerMs;
      continue;
    }
    if (code & 0x80) continue;  // the second chip
    if (code >= codemap_size)
      throw BadInput{path + ": register code " + std::to_string(code) + " outside the codemap"};
    const uint8_t reg = codemap[code];
    const bool key_on =
        (reg >= 0xB0 && reg <= 0xB8 && (value & 0x20)) || (bd_may_start && reg == 0xBD && (value & 0x3F) > 0x20);
    if (!started && !key_on) {
      c.dump.push_back({now, reg, value});
      continue;
    }
    started = true;
    c.writes.push_back({now, reg, value});
  }
  c.span_ns = now;
  return c;
}

// The emulated PC's --opl-log: a comment line, then "MICROSECONDS REG VALUE"
// with the time to three decimals and the bytes in hex.
std::vector<TimedOplWrite> read_reference(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw BadInput{path + ": cannot open"};
  std::vector<TimedOplWrite> writes;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    unsigned long long us = 0;
    unsigned frac = 0, reg = 0, value = 0;
    char tail = 0;
    if (std::sscanf(line.c_str(), "%llu.%3u %2x %2x %c", &us, &frac, &reg, &value, &tail) != 4)
      throw BadInput{path + ":" + std::to_string(number) + ": not \"MICROSECONDS.NNN REG VALUE\": " + line};
    const uint64_t t = us * 1000 + frac;
    if (!writes.empty() && t < writes.back().time)
      throw BadInput{path + ":" + std::to_string(number) + ": time goes backwards"};
    writes.push_back({t, uint8_t(reg), uint8_t(value)});
  }
  return writes;
}

bool is_key_on(const TimedOplWrite& w) {
  return (w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) || (w.reg == 0xBD && (w.value & 0x3F) > 0x20);
}

std::string format_ms(double ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", ns / 1e6);
  return buf;
}

std::string name(const OplNote& n) {
  std::string who = n.is_drum() ? pcsim::drum_name(n.drum) : "ch" + std::to_string(n.channel);
  return who + " " + pcsim::pitch_name(n.pitch);
}

double ms(double ns) { return ns / 1e6; }

int check_notes(const std::string& dro_path, const std::string& ref_path, const std::string& seconds_arg) {
  char* rest = nullptr;
  const double seconds = std::strtod(seconds_arg.c_str(), &rest);
  if (rest == seconds_arg.c_str() || *rest != 0 || !(seconds > 0) || seconds > 3600)
    throw BadInput{"SECONDS: \"" + seconds_arg + "\" is not a number of seconds (0 < s <= 3600)"};
  const double window = seconds * 1e9;

  const auto ref_writes = read_reference(ref_path);
  size_t first_ref = 0;
  while (first_ref < ref_writes.size() && !is_key_on(ref_writes[first_ref])) ++first_ref;
  if (first_ref == ref_writes.size()) throw BadInput{ref_path + ": no key-on in the reference"};
  const uint64_t ref_t0 = ref_writes[first_ref].time;
  if (ref_writes.back().time - ref_t0 < window + kToleranceNs)
    throw BadInput{ref_path + ": the reference covers " + format_ms(double(ref_writes.back().time - ref_t0)) +
                   " after its first key-on, less than the " + seconds_arg + " s compared"};
  bool written[256] = {};
  for (size_t i = 0; i < first_ref; ++i) written[ref_writes[i].reg] = true;

  const Capture cap = read_dro(dro_path, false, ref_writes[first_ref].reg == 0xBD);
  if (cap.writes.empty()) {
    std::printf("%s: no key-on in the capture\n", dro_path.c_str());
    return 1;
  }
  const uint64_t cap_t0 = cap.writes.front().time;
  if (cap.span_ns - cap_t0 < window + kToleranceNs) {
    std::printf("the capture covers %.0f ms after its first key-on, less than the %s s compared\n",
                ms(cap.span_ns - cap_t0), seconds_arg.c_str());
    return 1;
  }

  pcsim::OplNoteDecoder cap_decoder, ref_decoder;
  for (const auto& w : cap.dump)
    if (written[w.reg]) cap_decoder.write(w.time, w.reg, w.value);
  for (const auto& w : cap.writes) cap_decoder.write(w.time, w.reg, w.value);
  for (const auto& w : ref_writes) ref_decoder.write(w.time, w.reg, w.value);

  // Starts relative to each side's first key-on.
  struct Key {
    const OplNote* note;
    double start;
    bool matched = false;
  };
  auto keys = [&](const std::vector<OplNote>& notes, uint64_t t0, double until) {
    std::vector<Key> out;
    for (const auto& n : notes) {
      const double s = double(n.start) - double(t0);
      if (s < until) out.push_back({&n, s});
    }
    return out;
  };
  std::vector<Key> ref = keys(ref_decoder.notes(), ref_t0, window);
  std::vector<Key> cap_keys = keys(cap_decoder.notes(), cap_t0, window + kToleranceNs);

  int missing = 0;
  double worst = 0;
  const Key* worst_ref = nullptr;
  std::string first_missing;
  for (auto& r : ref) {
    Key* best = nullptr;
    for (auto& c : cap_keys) {
      if (c.matched || c.note->drum != r.note->drum) continue;
      if (std::fabs(c.note->pitch - r.note->pitch) > kPitchTolerance) continue;
      if (std::fabs(c.start - r.start) > kToleranceNs) continue;
      if (!best || std::fabs(c.start - r.start) < std::fabs(best->start - r.start)) best = &c;
    }
    if (!best) {
      if (missing++ == 0) first_missing = name(*r.note) + " at " + format_ms(r.start);
      continue;
    }
    best->matched = true;
    const double diff = std::fabs(best->start - r.start);
    if (diff >= worst) {
      worst = diff;
      worst_ref = &r;
    }
  }
  // A capture note just past the window may belong to a reference note just
  // outside it: only ones clearly inside count as extra.
  int extra = 0;
  std::string first_extra;
  for (const auto& c : cap_keys) {
    if (c.matched || c.start >= window - kToleranceNs) continue;
    if (extra++ == 0) first_extra = name(*c.note) + " at " + format_ms(c.start);
  }
  const int compared = int(ref.size()) - missing;
  if (missing == 0 && extra == 0) {
    std::printf(
        "%zu key-ons over %s s match; largest start difference %.1f ms (%s at %.0f ms); "
        "tolerance %.1f ms\n",
        ref.size(), seconds_arg.c_str(), ms(worst), worst_ref ? name(*worst_ref->note).c_str() : "-",
        worst_ref ? ms(worst_ref->start) : 0.0, ms(kToleranceNs));
    return 0;
  }
  std::printf("over the first %s s: %d of %zu reference key-ons matched", seconds_arg.c_str(), compared,
              ref.size());
  if (missing)
    std::printf("; %d with no capture note of that pitch within 2 ticks, first %s", missing,
                first_missing.c_str());
  if (extra) std::printf("; %d capture notes the reference does not have, first %s", extra, first_extra.c_str());
  std::printf("\n");
  return 1;
}

int print_span(const std::string& dro_path) {
  const Capture cap = read_dro(dro_path, true, true);
  std::printf("%llu\n", (unsigned long long)(cap.span_ns / kNsPerMs));
  return 0;
}

int check_silent(const std::string& dir_path) {
  DIR* dir = opendir(dir_path.c_str());
  if (!dir) throw BadInput{dir_path + ": cannot open the directory"};
  std::vector<std::string> found;
  while (const dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dro") == 0) found.push_back(dir_path + "/" + n);
  }
  closedir(dir);
  if (found.empty()) return 0;
  const Capture cap = read_dro(found.front(), true, true);
  int key_ons = 0;
  for (const auto& w : cap.writes) key_ons += is_key_on(w);
  std::printf("%s: notes were played (%d key-on writes over %llu ms), expected silence\n", found.front().c_str(),
              key_ons, (unsigned long long)(cap.span_ns / kNsPerMs));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "notes") return check_notes(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "span") return print_span(args[1]);
    if (args.size() == 2 && args[0] == "silent") return check_silent(args[1]);
    if (args.size() == 4 && args[0] == "level") {
      std::vector<pcsim::OplWrite> reference;
      for (const TimedOplWrite& w : read_reference(args[2])) reference.push_back({w.time, w.reg, w.value});
      return music_level::check_level(args[1], reference, args[3]);
    }
    if (args.size() == 2 && args[0] == "sound-span") return music_level::print_sound_span(args[1]);
  } catch (const BadInput& e) {
    std::fprintf(stderr, "music_check: %s\n", e.what.c_str());
    return 2;
  } catch (const music_level::BadInput& e) {
    std::fprintf(stderr, "music_check: %s\n", e.what.c_str());
    return 2;
  }
  std::fprintf(
      stderr,
      "usage: music_check notes CAPTURE.dro REFERENCE.log SECONDS | span CAPTURE.dro | silent CAPTURE_DIR\n"
      "       | level CAPTURE.wav REFERENCE.log SECONDS | sound-span CAPTURE.wav\n");
  return 2;
}
