// The song readers: a CMF file as it is, a Standard MIDI File converted, or
// our song notation compiled. Which one a file is comes from its first bytes
// ("CTMF", "MThd"); anything else is read as notation when it ends in .txt.
#include "song_input.h"

#include <cmath>
#include <cstdio>

#include "common/tool_io.h"
#include "instrument_bank.h"
#include "midi_file.h"
#include "midi_to_cmf.h"
#include "song_bank.h"
#include "song_cmf.h"
#include "song_compile.h"

namespace kit {
namespace {

bool ends_with_txt(const std::string& path) { return tools::lower(tools::extension_of(path)) == "txt"; }

// 30, 2.5, 0.125: seconds as a person wrote them.
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", std::round(seconds * 1000) / 1000);
  return text;
}

bool midi_options_given(const SongOptions& o) {
  SongOptions d;
  return o.ticks_per_second != d.ticks_per_second || !o.instruments.empty() || !o.bank.empty() || !o.channels.empty() ||
         !o.priority.empty() || o.rhythm != d.rhythm || o.from != d.from || o.length != d.length;
}

midi::ConvertOptions convert_options(const SongOptions& options) {
  if (options.ticks_per_second < cmf::min_ticks_per_second || options.ticks_per_second > cmf::max_ticks_per_second)
    tools::fail("--tps " + std::to_string(options.ticks_per_second) + ": ticks per second must be " +
                std::to_string(cmf::min_ticks_per_second) + "-" + std::to_string(cmf::max_ticks_per_second) +
                " (the PC timer's divisor 1193180/tps must fit 16 bits)");
  if (options.from < 0) tools::fail("--from " + seconds_text(options.from) + ": seconds from the start, 0 or more");
  if (options.length < 0) tools::fail("--length " + seconds_text(options.length) + ": seconds, more than 0");
  midi::ConvertOptions out;
  out.ticks_per_second = options.ticks_per_second;
  out.largest_song = options.largest_song;
  out.rhythm = options.rhythm;
  out.plan_voices = options.plan_voices;
  out.priority = options.priority;
  out.window = {options.from, options.length};
  if (!options.channels.empty()) {
    out.channels = 0;
    for (int c : options.channels) out.channels = std::uint16_t(out.channels | 1u << c);
  }
  if (!options.bank.empty()) {
    bank::BankFile b = bank::read_bank(tools::read_file(options.bank), options.bank);
    for (const auto& [program, patch] : b.programs) {
      out.patches[program] = patch;
      auto name = b.names.find(program);
      out.patch_sources[program] = options.bank + " (" + b.kind + (name != b.names.end() && !name->second.empty()
                                                                      ? " \"" + name->second + "\")" : ")");
    }
  }
  for (const auto& [program, file] : options.instruments) {
    if (program < 0 || program > 127)
      tools::fail("--instrument " + std::to_string(program) + "=" + file +
                  ": the program must be 0-127 (General MIDI's 1-128 less one)");
    out.patches[program] = bank::read_sbi(tools::read_file(file), file);
    out.patch_sources[program] = file;
    out.instrument_programs.push_back(program);
  }
  return out;
}

}  // namespace

Bytes read_song(const std::string& path, const SongOptions& options, Warnings& warnings,
                std::vector<std::string>* details) {
  Bytes file = tools::read_file(path);
  bool midi = tools::bytes_at(file, 0, "MThd");
  if (!midi && midi_options_given(options))
    warnings.push_back(path + ": --tps, --instrument, --bank, --channels, --priority, --no-rhythm, --from and --length "
                       "apply to MIDI files only; ignored");

  Bytes song;
  if (tools::bytes_at(file, 0, "CTMF")) {
    song = std::move(file);
  } else if (midi) {
    midi::ConvertOptions convert = convert_options(options);
    convert.details = details;
    midi::File parsed = midi::read(file, path, warnings);
    if (options.from > 0 && options.from >= parsed.seconds_at(parsed.end_tick))
      tools::fail(path + ": --from " + seconds_text(options.from) + ": the song is only " +
                  seconds_text(parsed.seconds_at(parsed.end_tick)) + " seconds long");
    song = midi::to_cmf(parsed, convert, path, warnings);
  } else if (ends_with_txt(path)) {
    song = mkcmf::compile_song(std::string(file.begin(), file.end()), path, options.largest_song);
  } else {
    tools::fail(path + ": not a song: neither a CMF file (\"CTMF\"), a MIDI file (\"MThd\") nor song notation (.txt)");
  }
  cmf::check(song, path, warnings, midi ? midi::converted_origin : 0, options.largest_song);
  return song;
}

}  // namespace kit
