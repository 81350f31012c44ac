// MIDI -> CMF: the conversion (midi_converter.h) and, for a song too big for
// the loader, how many of its seconds would fit.
#include "midi_to_cmf.h"

#include <algorithm>
#include <cmath>

#include "common/tool_io.h"
#include "midi_converter.h"

namespace kit::midi {

Bytes to_cmf(const File& file, const ConvertOptions& options, const std::string& name, Warnings& warnings) {
  Bytes song = Converter(file, options, name, warnings).run();
  if (song.size() <= options.largest_song) return song;
  // How much of it fits: the longest cut in whole seconds, found by cutting.
  double whole = file.seconds_at(file.end_tick) - options.window.from;
  if (options.window.length > 0) whole = std::min(whole, options.window.length);
  long fits = 0, too_long = std::max(1L, long(std::ceil(whole)));
  while (too_long - fits > 1) {
    long middle = (fits + too_long) / 2;
    ConvertOptions cut = options;
    cut.details = nullptr;
    cut.window.length = double(middle);
    Warnings ignored;
    (Converter(file, cut, name, ignored).run().size() <= options.largest_song ? fits : too_long) = middle;
  }
  std::string tps = std::to_string(options.ticks_per_second);
  tools::fail(name + ": the converted song is " + tools::with_commas(song.size()) + " bytes, " +
              tools::with_commas(song.size() - options.largest_song) + " over the " +
              tools::with_commas(options.largest_song) + " the loader takes; " +
              (fits > 0 ? "its first " + std::to_string(fits) + " seconds fit at " + tps +
                              " ticks a second (--length " + std::to_string(fits) + ", --from for another part)"
                        : "not one second of it fits at " + tps + " ticks a second"));
}

}  // namespace kit::midi
