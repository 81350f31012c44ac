// The table of song readers: which formats the kit knows, how it tells them
// apart (their first bytes: "CTMF", "MThd"; the notation has none and goes by
// its .txt), and who reads them. --help and the messages list the formats
// from here; a new format is its reader's file and one row below.
#include "song_reader.h"

#include <cmath>
#include <cstdio>

#include "common/tool_io.h"
#include "instrument_bank.h"
#include "midi_file.h"
#include "midi_to_cmf.h"
#include "reader_table.h"
#include "song/adplug/adplug_reader.h"
#include "song/adplug/adplug_record.h"
#include "song_bank.h"
#include "song_cmf.h"
#include "song_compile.h"

namespace kit::song {
namespace {

// The sniffs go by content alone, so a CMF or MIDI file under a wrong extension still reaches its
// own reader.
bool is_cmf(const Bytes& file) { return tools::bytes_at(file, 0, "CTMF"); }
bool is_midi(const Bytes& file) { return tools::bytes_at(file, 0, "MThd"); }

// Looks at none of the options, largest_song included: this row applies no size limit of its own.
Bytes read_cmf(Bytes file, const std::string&, const SongOptions&, Warnings&) { return file; }

// A bank of 128 or 175 patches and their names: a few KB (OP2 11,908).
constexpr tools::InputBound instrument_bank_input{1u << 20, "an instrument bank"};

// 30, 2.5, 0.125: seconds as a person wrote them.
std::string seconds_text(double seconds) {
  char text[32];
  // Rounding to thousandths comes first, then %g drops the trailing zeros: 12.34567 gives 12.346
  // and 2.500 gives 2.5.
  std::snprintf(text, sizeof text, "%.10g", std::round(seconds * 1000) / 1000);
  return text;
}

// Only read_midi calls this, so these ranges are checked for MIDI songs alone. The plain numbers
// are checked before a bank or instrument file is opened.
midi::ConvertOptions convert_options(const SongOptions& options) {
  // At 18 ticks a second the divisor would be 66,287, more than 16 bits hold; at 19 it is 62,798.
  if (options.ticks_per_second < cmf::min_ticks_per_second || options.ticks_per_second > cmf::max_ticks_per_second)
    tools::fail("--tps " + std::to_string(options.ticks_per_second) + ": ticks per second must be " +
                std::to_string(cmf::min_ticks_per_second) + "-" + std::to_string(cmf::max_ticks_per_second) +
                " (the PC timer's divisor 1193180/tps must fit 16 bits)");
  if (options.from < 0)
    tools::fail("--from " + seconds_text(options.from) + ": seconds from the start, 0 or more");
  // Zero gets through, since it stands for "to the end".
  if (options.length < 0) tools::fail("--length " + seconds_text(options.length) + ": seconds, more than 0");
  midi::ConvertOptions out;
  out.ticks_per_second = options.ticks_per_second;
  out.largest_song = options.largest_song;
  out.rhythm = options.rhythm;
  out.plan_voices = options.plan_voices;
  out.priority = options.priority;
  out.window = {options.from, options.length};
  out.details = options.details;
  // With no channels listed, the converter's own default mask stays.
  if (!options.channels.empty()) {
    // The mask must start empty, or the channels of the default would remain beside the listed
    // ones.
    out.channels = 0;
    // Bit c stands for channel c, which must be 0-15: channels 0 and 9 give 0201h. A channel
    // listed twice changes nothing.
    for (int c : options.channels) out.channels = std::uint16_t(out.channels | 1u << c);
  }
  // The bank goes in before the single instruments, so that an --instrument for the same program
  // replaces the bank's patch and its source text.
  if (!options.bank.empty()) {
    bank::BankFile b = bank::read_bank(tools::read_file(options.bank, instrument_bank_input), options.bank);
    for (const auto& [program, patch] : b.programs) {
      out.patches[program] = patch;
      // A program without a name, or with an empty one, is told as "FILE (KIND)", else as "FILE
      // (KIND "NAME")".
      auto name = b.names.find(program);
      out.patch_sources[program] =
          options.bank + " (" + b.kind +
          (name != b.names.end() && !name->second.empty() ? " \"" + name->second + "\")" : ")");
    }
  }
  for (const auto& [program, file] : options.instruments) {
    if (program < 0 || program > 127)
      tools::fail("--instrument " + std::to_string(program) + "=" + file +
                  ": the program must be 0-127 (General MIDI's 1-128 less one)");
    out.patches[program] = bank::read_sbi(tools::read_file(file, tools::instrument_input), file);
    out.patch_sources[program] = file;
    // Holds just the programs named by --instrument; those a bank filled are not listed.
    out.instrument_programs.push_back(program);
  }
  return out;
}

// The options are converted first, so a bad option or bank file is reported before the song is
// parsed.
Bytes read_midi(Bytes file, const std::string& path, const SongOptions& options, Warnings& warnings) {
  midi::ConvertOptions convert = convert_options(options);
  midi::File parsed = midi::read(file, path, warnings);
  double length = parsed.seconds_at(parsed.end_tick);
  // The test for from > 0 lets a song of zero length pass when --from is not used. With a song of
  // 90 seconds, --from 90 is refused and 89.5 goes on.
  if (options.from > 0 && options.from >= length)
    tools::fail(path + ": --from " + seconds_text(options.from) + ": the song is only " + seconds_text(length) +
                " seconds long");
  return midi::to_cmf(parsed, convert, path, warnings);
}

// Of the options only largest_song counts here, as the limit for the compiled file.
Bytes read_notation(Bytes file, const std::string& path, const SongOptions& options, Warnings&) {
  return mkcmf::compile_song(std::string(file.begin(), file.end()), path, options.largest_song);
}

// Row order matters twice: it is the order of the listings, and the first row that matches wins. A
// row with a null sniff can be reached only by its extension.
const Reader table[] = {
    {"CMF", "cmf", is_cmf, read_cmf, 0, false, "CMF", "a CMF file (\"CTMF\")"},
    {"MIDI", "mid midi", is_midi, read_midi, midi::converted_origin, true,
     "Standard MIDI File (format 0 or 1, converted with our General MIDI bank)", "a MIDI file (\"MThd\")"},
    {"notation", "txt", nullptr, read_notation, 0, false, "mkcmf notation (.txt)", "song notation (.txt)"},
    {"FM song", adplug::extensions, nullptr, adplug::read_song_file, 0, false,
     "an FM song AdPlug plays, transcribed (" KIT_ADPLUG_FORMATS ")",
     "an FM song AdPlug plays (.rad, .hsc, .d00, .a2m, .rol, .imf, .dro, .vgm, ...)"},
};

}  // namespace

std::span<const Reader> readers() { return table; }

// The pointer leads into the static table, so it stays valid for the whole run; callers must
// handle null.
const Reader* reader_for(const Bytes& file, const std::string& path) {
  // Content goes before the name: a song.txt that begins with "MThd" is read as MIDI.
  for (const Reader& r : table)
    if (r.sniff && r.sniff(file)) return &r;
  // The table's extensions are lower case, so SONG.TXT must be lowered to match "txt".
  const std::string ext = tools::lower(tools::extension_of(path));
  // Rows with a sniff are passed over, so a .mid file without "MThd" is not taken for MIDI by its
  // name.
  for (const Reader& r : table)
    if (!r.sniff && !ext.empty() && has_word(r.extensions, ext)) return &r;
  return nullptr;
}

}  // namespace kit::song
