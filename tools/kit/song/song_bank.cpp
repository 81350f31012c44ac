// Our General MIDI bank and SBI patches.
#include "song_bank.h"

#include <sstream>

#include "common/tool_io.h"

// Turns a line-based text table into a complete Bank, and pulls a single Patch out of an SBI file.
// parse fills one Bank line by line, with two flag arrays that catch duplicates as they come and
// gaps after the last line. Both routes put a patch through check_patch, so the same register
// limits hold for either source, and a problem leaves as an exception with no partial result.
extern const char gm_bank_text[];  // gm_bank.txt, embedded by embed_text.cmake

namespace kit::bank {
namespace {

// Indexed like the Drum enum: a match's position here is its slot in bank.drums, so the two orders
// must change together.
constexpr const char* drum_keys[drum_count] = {"bd", "sd", "tt", "cy", "hh"};

// What the chip makes of the bytes: E0h takes two bits, C0h four.
void check_patch(const Patch& p, const std::string& where) {
  if (p[8] > 3 || p[9] > 3) tools::fail(where + "waveform bytes (E0h) must be 0-3");
  if (p[10] > 0x0F) tools::fail(where + "the feedback/connection byte (C0h) must be 00-0F");
}

}  // namespace

Bank parse(std::string_view text, const std::string& name) {
  Bank bank;
  std::array<bool, 128> have{};
  std::array<bool, drum_count> have_drum{};
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string where = tools::at(name, number) + ": ";
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    // One key, at least one name word and 11 bytes make 13.
    if (w.size() < 13) tools::fail(where + "a program or drum, a name and 11 hex bytes");
    Instrument inst;
    // The words between the key and the bytes, joined by single spaces: with 15 words, i runs from
    // 1 to 3.
    for (std::size_t i = 1; i + 11 < w.size(); ++i) inst.name += (i > 1 ? " " : "") + w[i];
    for (int b = 0; b < 11; ++b) {
      const std::string& h = w[w.size() - 11 + std::size_t(b)];
      std::size_t used = 0;
      unsigned long v = 0;
      try {
        v = std::stoul(h, &used, 16);
      } catch (const std::exception&) { used = 0; }
      // stoul stops quietly at a bad digit, so 4G gives used = 1 and fails here; a throw leaves
      // used at 0 and fails too.
      if (h.size() != 2 || used != 2) tools::fail(where + "'" + h + "' is not a hex byte");
      inst.patch[std::size_t(b)] = std::uint8_t(v);
    }
    check_patch(inst.patch, where);
    int drum = -1;
    for (int d = 0; d < drum_count; ++d)
      if (w[0] == drum_keys[d]) drum = d;
    if (drum >= 0) {
      if (have_drum[std::size_t(drum)]) tools::fail(where + "drum " + w[0] + " twice");
      have_drum[std::size_t(drum)] = true;
      bank.drums[std::size_t(drum)] = inst;
      continue;
    }
    std::size_t used = 0;
    int program = -1;
    try {
      program = std::stoi(w[0], &used);
    } catch (const std::exception&) { used = 0; }
    // The whole word must be consumed: 12x gives 12 with used = 2 of 3 characters and is refused.
    if (used != w[0].size() || program < 0 || program > 127)
      tools::fail(where + "'" + w[0] + "' is neither a program 0-127 nor a drum (bd sd tt cy hh)");
    if (have[std::size_t(program)]) tools::fail(where + "program " + w[0] + " twice");
    have[std::size_t(program)] = true;
    bank.programs[std::size_t(program)] = inst;
  }
  for (int p = 0; p < 128; ++p)
    if (!have[std::size_t(p)]) tools::fail(name + ": program " + std::to_string(p) + " is missing");
  for (int d = 0; d < drum_count; ++d)
    if (!have_drum[std::size_t(d)]) tools::fail(name + ": drum " + drum_keys[d] + " is missing");
  return bank;
}

const Bank& general_midi() {
  // Parsed on the first call; if that throws, the static stays unset and the next call tries
  // again.
  static const Bank bank = parse(gm_bank_text, "gm_bank.txt");
  return bank;
}

Patch read_sbi(const Bytes& f, const std::string& path) {
  // This is 36, so the 11 register bytes end at 47 and 5 spare ones at 52.
  constexpr std::size_t registers_at = 4 + 32;
  if (f.size() < 4 || f[0] != 'S' || f[1] != 'B' || f[2] != 'I' || f[3] != 0x1A)
    tools::fail(path + ": not an SBI instrument (no \"SBI\" 1Ah signature)");
  if (f.size() < registers_at + 11 || f.size() > registers_at + 16)
    tools::fail(path + ": an SBI instrument is 47 to 52 bytes (signature, 32-byte name, registers); this is " +
                std::to_string(f.size()));
  Patch p;
  for (std::size_t i = 0; i < 11; ++i) p[i] = f[registers_at + i];
  check_patch(p, path + ": ");
  return p;
}

}  // namespace kit::bank
