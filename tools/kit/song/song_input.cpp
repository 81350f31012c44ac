// The song readers: the table (song_readers.cpp) picks the reader, each
// row's reader makes the CMF file, and every song gets the same check of
// what the driver will do with it.
#include "song_input.h"

#include "common/tool_io.h"
#include "reader_table.h"
#include "song_cmf.h"
#include "song_reader.h"

namespace kit {

std::string song_format_help() {
  std::vector<std::string> items;
  for (const song::Reader& r : song::readers()) items.push_back(r.in_help);
  return join_list(items, ", or ");
}

// Any option that means something to the MIDI converter only.
bool midi_options_given(const SongOptions& o) {
  SongOptions d;
  return o.ticks_per_second != d.ticks_per_second || !o.instruments.empty() || !o.bank.empty() ||
         !o.channels.empty() || !o.priority.empty() || o.rhythm != d.rhythm || o.from != d.from ||
         o.length != d.length;
}

Bytes read_song(const std::string& path, const SongOptions& given, Warnings& warnings,
                std::vector<std::string>* details) {
  SongOptions options = given;
  options.details = details;
  Bytes file = tools::read_file(path, tools::song_input);
  const song::Reader* reader = song::reader_for(file, path);
  if (!reader) {
    std::vector<std::string> items;
    for (const song::Reader& r : song::readers()) items.push_back(r.in_refusal);
    tools::fail(path + ": not a song: neither " + join_list(items, " nor "));
  }
  if (!reader->takes_midi_options && midi_options_given(options))
    warnings.push_back(path +
                       ": --tps, --instrument, --bank, --channels, --priority, --no-rhythm, --from and --length "
                       "apply to MIDI files only; ignored");
  Bytes song = reader->read(std::move(file), path, options, warnings);
  cmf::check(song, path, warnings, reader->origin, options.largest_song);
  return song;
}

}  // namespace kit
