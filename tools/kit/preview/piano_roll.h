// song.png of the preview: the notes the driver played as a piano roll.
// Time runs across (a tick and a label each second), pitch up (a line and a
// label at every C), one colour per MIDI channel, the rhythm-mode drums in a
// band of their own below the melodic notes (one row per drum, a bright mark
// at each hit), and a legend naming every colour with its channel's note
// count.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets.h"
#include "sound/opl_notes.h"

namespace kit {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// What the legend calls the stored song's sixteen channels: the channel of
// the person's file that each one's notes came from, and for the
// rhythm-mode drum channels the instruments that play there. A CMF's
// channels are its own; a MIDI file's, once converted, may sit elsewhere
// (its drums on 11-15, its channels 12-16 on free ones).
struct ChannelOrigins {
  std::string kind = "CMF";                 // the file's kind, for the heading: "MIDI channel (from 1)"
  std::array<int, 16> source;               // 0-15, shown from 1; -1: none of the file's
  std::array<std::string, 16> instruments;  // "Acoustic Snare, Hand Clap"; empty: none named
  ChannelOrigins() {
    for (int c = 0; c < 16; ++c) source[std::size_t(c)] = c;
  }
};

// What the roll shows: notes with times in ns, the stored song's channel of
// each (-1: not known, drawn grey), the span [origin, origin + seconds), and
// what the legend calls the channels.
struct RollInput {
  std::vector<pcsim::OplNote> notes;
  std::vector<int> channels;
  uint64_t origin_ns = 0;
  double seconds = 0;
  ChannelOrigins origins;
};

// One entry of the legend: a channel's colour, its name with its note count
// ("ch 12: 8 notes", "ch 10 snare: 3 notes") and, below it, its instruments.
struct LegendEntry {
  int channel;  // the stored song's, -1 for the unmatched notes
  std::string text, below;
};
std::string legend_heading(const RollInput& input);
// Every channel that sounds in the span, in the order of the stored song's channels.
std::vector<LegendEntry> roll_legend(const RollInput& input);

// The colour of a MIDI channel's notes (-1: unmatched).
Rgb channel_colour(int midi_channel);

// Where things go, from the notes: the tests read pixels through it.
class RollLayout {
 public:
  explicit RollLayout(const RollInput& input);
  int width() const { return width_; }
  int height() const { return height_; }
  int x_at(double seconds) const;            // left edge of that moment
  int y_of_key(int key) const;               // top row of a semitone's lane
  int y_of_drum(pcsim::OplDrum drum) const;  // top row of a drum's lane
  int key_lane_height() const { return key_height_; }
  int drum_lane_height() const { return drum_height_; }
  int lowest_key() const { return low_key_; }
  int highest_key() const { return high_key_; }  // inclusive
  int plot_left() const { return plot_left_; }
  int plot_right() const { return plot_left_ + plot_width_; }
  int legend_left() const { return plot_right() + 16; }
  int legend_top() const { return plot_top_; }
  // The top row of legend line `line`: the heading is line 0.
  int legend_line_y(int line) const;
  int drum_band_top() const { return drum_top_; }
  int time_axis_top() const { return axis_top_; }

 private:
  double seconds_;
  int low_key_, high_key_, key_height_, drum_height_ = 16;
  int plot_left_ = 48, plot_width_, plot_top_ = 28;
  int drum_top_, axis_top_, width_, height_;
  int legend_lines_;
};

struct RollImage {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row-major
  Rgb at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

RollImage draw_piano_roll(const RollInput& input);

// An RGB PNG of the image (libpng).
Bytes encode_png(const RollImage& image);

}  // namespace kit
