// The song readers: a CMF file as it is, a Standard MIDI File converted, or
// our song notation compiled. Which one a file is comes from its first bytes
// ("CTMF", "MThd"); anything else is read as notation when it ends in .txt.
#include "song_input.h"

#include "common/tool_io.h"
#include "midi_file.h"
#include "midi_to_cmf.h"
#include "song_bank.h"
#include "song_cmf.h"
#include "song_compile.h"
#include "song/adplug/adplug_record.h"
#include "song/adplug/transcribe.h"

namespace kit {
namespace {

// A song AdPlug plays is transcribed for at most this long (its own loop
// ends it sooner).
constexpr double adplug_seconds = 600;

bool ends_with_txt(const std::string& path) { return tools::lower(tools::extension_of(path)) == "txt"; }

midi::ConvertOptions convert_options(const SongOptions& options) {
  if (options.ticks_per_second < cmf::min_ticks_per_second || options.ticks_per_second > cmf::max_ticks_per_second)
    tools::fail("--tps " + std::to_string(options.ticks_per_second) + ": ticks per second must be " +
                std::to_string(cmf::min_ticks_per_second) + "-" + std::to_string(cmf::max_ticks_per_second) +
                " (the PC timer's divisor 1193180/tps must fit 16 bits)");
  midi::ConvertOptions out;
  out.ticks_per_second = options.ticks_per_second;
  for (const auto& [program, file] : options.instruments) {
    if (program < 0 || program > 127)
      tools::fail("--instrument " + std::to_string(program) + "=" + file +
                  ": the program must be 0-127 (General MIDI's 1-128 less one)");
    out.patches[program] = bank::read_sbi(tools::read_file(file), file);
  }
  return out;
}

}  // namespace

Bytes read_song(const std::string& path, const SongOptions& options, Warnings& warnings) {
  Bytes file = tools::read_file(path);
  bool midi = tools::bytes_at(file, 0, "MThd");
  if (!midi && (options.ticks_per_second != SongOptions{}.ticks_per_second || !options.instruments.empty()))
    warnings.push_back(path + ": --tps and --instrument apply to MIDI files only; ignored");

  Bytes song;
  if (tools::bytes_at(file, 0, "CTMF")) {
    song = std::move(file);
  } else if (midi) {
    midi::ConvertOptions convert = convert_options(options);
    midi::File parsed = midi::read(file, path, warnings);
    song = midi::to_cmf(parsed, convert, path, warnings);
  } else if (ends_with_txt(path)) {
    song = mkcmf::compile_song(std::string(file.begin(), file.end()), path);
  } else if (adplug::plays(path)) {
    song = adplug::transcribe(adplug::record(path, adplug_seconds), path, warnings);
  } else {
    tools::fail(path + ": not a song: neither a CMF file (\"CTMF\"), a MIDI file (\"MThd\"), song notation (.txt) nor a song AdPlug plays (" +
                adplug::format_list + ")");
  }
  cmf::check(song, path, warnings, midi ? midi::converted_origin : 0);
  return song;
}

}  // namespace kit
