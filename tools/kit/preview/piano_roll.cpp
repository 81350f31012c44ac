/*
 * Turns a list of timed notes into an RGB picture and that picture into PNG bytes. RollLayout
 * first derives every coordinate from the notes, then draw_piano_roll paints from back to front:
 * lanes, second lines, notes, legend. Layout and drawing both call roll_legend on the same input,
 * so the height reserved for the legend fits the lines drawn; a change to how entries take up
 * lines has to be made in both. encode_png is a separate last step that reads the finished pixels
 * in place.
 */
#include "piano_roll.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <string>

#include "common/tool_io.h"
#include "video/font8x16.h"

namespace kit {
namespace {

constexpr int legend_width = 300;
constexpr int glyph_width = 8, glyph_height = 16;
constexpr int legend_line = glyph_height + 4;

constexpr Rgb background{20, 20, 28}, white_lane{30, 30, 42}, black_lane{24, 24, 34};
constexpr Rgb octave_line{78, 78, 104}, second_line{44, 44, 60}, drum_lane{36, 30, 34};
constexpr Rgb text_colour{210, 210, 220}, dim_text{140, 140, 156};

// Sixteen colours far enough apart to tell at a glance on the dark lanes;
// the drum channels 11-15 get the lightest ones.
// clang-format off
constexpr std::array<Rgb, 16> palette = {{
    {255, 99, 71},   {255, 165, 0},   {240, 220, 40},  {154, 205, 50},
    {0, 200, 120},   {64, 224, 208},  {30, 144, 255},  {150, 120, 255},
    {218, 112, 214}, {255, 105, 180}, {205, 140, 80},  {245, 245, 245},
    {255, 150, 170}, {120, 225, 255}, {255, 240, 150}, {190, 255, 150},
}};
// clang-format on
constexpr Rgb unmatched{128, 128, 128};

// Lane order, from the top; the reverse of the channel order 11-15 that drum_names in roll_legend
// follows.
const char* const drum_labels[] = {"HH", "CY", "TT", "SD", "BD"};  // by BDh bit

// The span is half-open. The origin is compared first because the subtraction is unsigned and
// would wrap for an earlier note.
bool in_span(const pcsim::OplNote& n, const RollInput& in) {
  return n.start >= in.origin_ns && double(n.start - in.origin_ns) < in.seconds * 1e9;
}

// Times before the origin become 0 instead of wrapping round.
double seconds_of(uint64_t ns, uint64_t origin) { return ns < origin ? 0 : double(ns - origin) / 1e9; }

// Halfway to white: {255, 99, 71} becomes {255, 177, 163}.
Rgb lighter(Rgb c) { return {uint8_t((c.r + 255) / 2), uint8_t((c.g + 255) / 2), uint8_t((c.b + 255) / 2)}; }

// Paints into an image it only refers to, so the image must outlive it and already have its pixels
// allocated.
class Canvas {
 public:
  explicit Canvas(RollImage& image) : im_(image) {}
  // Clipped to the image, so callers may pass rectangles that stick out; an empty or reversed one
  // paints nothing.
  void fill(int x0, int y0, int x1, int y1, Rgb c) {  // [x0, x1) x [y0, y1)
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, im_.width), y1 = std::min(y1, im_.height);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) im_.pixels[std::size_t(y) * im_.width + x] = c;
  }
  // Bit 7 of a glyph row is its leftmost pixel. Only set bits are painted, so the lanes show
  // through behind the text, and each goes through fill to be clipped.
  void text(int x, int y, const std::string& s, Rgb c) {
    for (unsigned char ch : s) {
      const auto& glyph = pcsim::cp437_glyph(ch);
      for (int row = 0; row < glyph_height; ++row)
        for (int col = 0; col < glyph_width; ++col)
          if (glyph[row] & (0x80 >> col)) fill(x + col, y + row, x + col + 1, y + row + 1, c);
      x += glyph_width;
    }
  }

 private:
  RollImage& im_;
};

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "C" + std::string.
std::string key_name(int key) {
  // Key 60 gives 60 / 12 - 1 = 4, so "C4".
  std::string name = "C";
  return name += std::to_string(key / 12 - 1);
}

}  // namespace

Rgb channel_colour(int midi_channel) {
  return midi_channel >= 0 && midi_channel < 16 ? palette[std::size_t(midi_channel)] : unmatched;
}

// A length of 0 or less counts as 1 second, since x_at divides by it. Only melodic notes inside
// the span, with their bends, set the pitch range; drums have their own lanes.
RollLayout::RollLayout(const RollInput& in) : seconds_(in.seconds > 0 ? in.seconds : 1) {
  int low = 1000, high = -1000;
  for (const auto& n : in.notes) {
    if (n.is_drum() || !in_span(n, in)) continue;
    auto widen = [&](double pitch) {
      int key = int(std::lround(pitch));
      low = std::min(low, key), high = std::max(high, key);
    };
    widen(n.pitch);
    for (const auto& b : n.bends) widen(b.pitch);
  }
  // No melodic note was found: show the single octave from key 60 to 71.
  if (low > high) low = high = 60;
  // Whole octaves, C at the bottom of each.
  low_key_ = int(std::floor(low / 12.0)) * 12;
  // Keys 50 to 67 widen to 48 to 71. Dividing by 12.0 and flooring rounds down for negative keys
  // too, where integer division would round towards zero.
  high_key_ = int(std::floor(high / 12.0)) * 12 + 11;
  int keys = high_key_ - low_key_ + 1;
  // Five octaves are 60 keys, 7 pixels each; two octaves would give 17 and are held at 10, eleven
  // or more stay at 4 and make the image taller.
  key_height_ = std::clamp(420 / keys, 4, 10);
  // 60 pixels a second within limits: 10 s is 600 wide, anything up to 8 s is 480, and from about
  // 27 s on the time scale shrinks to fit 1600.
  plot_width_ = std::clamp(int(std::lround(seconds_ * 60)), 480, 1600);
  drum_top_ = plot_top_ + keys * key_height_ + 8;
  axis_top_ = drum_top_ + 5 * drum_height_ + 2;
  // plot_right() reads plot_width_, so the width can only be worked out after it is set.
  width_ = plot_right() + 16 + legend_width;
  // The legend: a heading, its entries (a drum's with a line of instruments)
  // and three notes below them.
  legend_lines_ = 1;
  for (const auto& e : roll_legend(in)) legend_lines_ += e.below.empty() ? 1 : 2;
  height_ = std::max(axis_top_ + 30, legend_line_y(legend_lines_) + 8 + 3 * glyph_height);
}

int RollLayout::legend_line_y(int line) const { return plot_top_ + (line > 0 ? 2 : 0) + line * legend_line; }

// Times outside the span land on the plot's edges. In a 10 s roll 600 wide, 2.5 s is 48 + 150 =
// 198.
int RollLayout::x_at(double seconds) const {
  return plot_left_ + int(std::lround(std::clamp(seconds / seconds_, 0.0, 1.0) * plot_width_));
}
// Higher keys lie further up. Nothing is clamped, so the caller has to keep the key within the
// layout's range.
int RollLayout::y_of_key(int key) const { return plot_top_ + (high_key_ - key) * key_height_; }
int RollLayout::y_of_drum(pcsim::OplDrum drum) const { return drum_top_ + int(drum) * drum_height_; }

std::string legend_heading(const RollInput& in) { return in.origins.kind + " channel (from 1)"; }

std::vector<LegendEntry> roll_legend(const RollInput& in) {
  // Slot 16 collects the notes with no known channel, including those past the end of a shorter
  // `channels`.
  std::array<int, 17> counts{};
  std::array<bool, 16> drum_channel{};
  for (std::size_t i = 0; i < in.notes.size(); ++i) {
    if (!in_span(in.notes[i], in)) continue;
    int ch = i < in.channels.size() ? in.channels[i] : -1;
    bool known = ch >= 0 && ch < 16;
    ++counts[known ? std::size_t(ch) : 16];
    if (known && in.notes[i].is_drum()) drum_channel[std::size_t(ch)] = true;
  }
  // The entry's text fits the legend beside its swatch.
  const std::size_t room = std::size_t(legend_width - 20 - 8) / glyph_width;
  // The room is (300 - 28) / 8 = 34 characters; longer text keeps its first 31 and gets "...".
  auto fit = [&](std::string s) {
    if (s.size() > room) s = s.substr(0, room - 3) + "...";
    return s;
  };
  static const char* const drum_names[] = {"bass drum", "snare", "tom-tom", "cymbal", "hi-hat"};
  std::vector<LegendEntry> out;
  for (std::size_t ch = 0; ch < counts.size(); ++ch) {
    if (!counts[ch]) continue;
    std::string count = ": " + std::to_string(counts[ch]) + (counts[ch] == 1 ? " note" : " notes");
    if (ch == 16) {
      out.push_back({-1, "? unmatched" + count, ""});
      continue;
    }
    int source = in.origins.source[ch];
    std::string name = "ch ";
    name += source >= 0 ? std::to_string(source + 1) : std::string("?");
    // Channels 11-15 can also carry melodic notes, so the drum's name needs a drum note heard
    // there, not just the number.
    if (ch >= 11 && drum_channel[ch]) (name += ' ') += drum_names[ch - 11];
    // The colour follows the stored song's channel while the text names the source channel, so
    // several drum channels can all read "ch 10" in different colours.
    out.push_back({int(ch), fit(name + count), fit(in.origins.instruments[ch])});
  }
  return out;
}

RollImage draw_piano_roll(const RollInput& in) {
  RollLayout l(in);
  RollImage image;
  image.width = l.width();
  image.height = l.height();
  image.pixels.assign(std::size_t(image.width) * image.height, background);
  Canvas c(image);
  const int kh = l.key_lane_height(), dh = l.drum_lane_height();

  // Lanes: black keys darker, a line under every C, its name at the left.
  for (int key = l.lowest_key(); key <= l.highest_key(); ++key) {
    int y = l.y_of_key(key), pc = key % 12;
    bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
    c.fill(l.plot_left(), y, l.plot_right(), y + kh, black ? black_lane : white_lane);
    if (pc == 0) {
      c.fill(l.plot_left(), y + kh - 1, l.plot_right(), y + kh, octave_line);
      c.text(l.plot_left() - 3 * glyph_width - 6, y + kh - glyph_height / 2 - 4, key_name(key), text_colour);
    }
  }
  for (int d = 0; d < 5; ++d) {
    int y = l.y_of_drum(pcsim::OplDrum(d));
    c.fill(l.plot_left(), y, l.plot_right(), y + dh - 1, drum_lane);
    c.text(l.plot_left() - 2 * glyph_width - 6, y, drum_labels[d], text_colour);
  }

  // Seconds: a faint line through the lanes, a tick and, spaced out, a label.
  int whole = int(std::floor(in.seconds + 1e-9));
  int step = 1;
  // Takes the smallest step whose labels are at least 40 pixels apart, or 60 if none is. 600 s
  // over 1600 pixels puts 10 s at 27 and 20 s at 53, so the step is 20.
  for (int s : {1, 2, 5, 10, 20, 30, 60})
    if (step = s; l.x_at(s) - l.x_at(0) >= 40) break;
  for (int s = 0; s <= whole; ++s) {
    int x = l.x_at(s);
    c.fill(x, l.y_of_key(l.highest_key()), x + 1, l.time_axis_top(), second_line);
    c.fill(x, l.time_axis_top(), x + 1, l.time_axis_top() + (s % step ? 3 : 6), text_colour);
    if (s % step == 0) {
      std::string label = std::to_string(s);
      c.text(x - int(label.size()) * glyph_width / 2, l.time_axis_top() + 8, label, text_colour);
    }
  }
  c.text(l.plot_left(), 6, "seconds from the first note; a line at each C (C4 = MIDI 60)", dim_text);

  // Notes, each piece of a bent note in the lane of its pitch; the first
  // column lighter so that repeated notes stay apart.
  double end_s = in.seconds;
  for (std::size_t i = 0; i < in.notes.size(); ++i) {
    const auto& n = in.notes[i];
    if (!in_span(n, in)) continue;
    int ch = i < in.channels.size() ? in.channels[i] : -1;
    Rgb colour = channel_colour(ch);
    double start = seconds_of(n.start, in.origin_ns);
    // A note without an end sounds to the end of the span.
    double end = n.end ? std::min(seconds_of(*n.end, in.origin_ns), end_s) : end_s;
    if (n.is_drum()) {
      // At least 3 wide, so that the shortest hit shows its bright column and two of its own
      // colour. That column also stands one row taller at top and bottom.
      int y = l.y_of_drum(n.drum), x0 = l.x_at(start), x1 = std::max(l.x_at(end), x0 + 3);
      c.fill(x0, y + 1, x1, y + dh - 2, colour);
      c.fill(x0, y, x0 + 1, y + dh - 1, lighter(colour));
      continue;
    }
    std::vector<std::pair<double, double>> pieces;  // start second, pitch
    pieces.push_back({start, n.pitch});
    // Each piece lasts until the next begins, which relies on bends being in time order. A note
    // from 1 s to 2 s at pitch 60, bent to 62 at 1.5 s, fills lane 60 for the first half and lane
    // 62 for the second.
    for (const auto& b : n.bends) {
      double t = seconds_of(b.time, in.origin_ns);
      if (t < end) pieces.push_back({t, b.pitch});
    }
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      double to = p + 1 < pieces.size() ? pieces[p + 1].first : end;
      int key = int(std::lround(pieces[p].second));
      if (key < l.lowest_key() || key > l.highest_key()) continue;
      int y = l.y_of_key(key), x0 = l.x_at(pieces[p].first), x1 = std::max(l.x_at(to), x0 + 2);
      c.fill(x0, y, x1, y + kh - 1, colour);
      // Only the first piece is a strike; a bend gets no bright edge. A note 2 wide goes without,
      // as the edge would take half of it.
      if (p == 0 && x1 - x0 >= 3) c.fill(x0, y, x0 + 1, y + kh - 1, lighter(colour));
    }
  }

  // The legend: every channel that sounds, with its note count.
  const int x = l.legend_left();
  int line = 0;
  c.text(x, l.legend_line_y(line++), legend_heading(in), text_colour);
  const std::vector<LegendEntry> entries = roll_legend(in);
  for (const auto& e : entries) {
    int y = l.legend_line_y(line++);
    c.fill(x, y + 2, x + 14, y + 14, channel_colour(e.channel));
    c.text(x + 20, y, e.text, text_colour);
    // Takes a second line under the same condition as the count in RollLayout.
    if (!e.below.empty()) c.text(x + 20, l.legend_line_y(line++), e.below, dim_text);
  }
  int y = l.legend_line_y(line);
  if (entries.empty()) c.text(x, y, "no notes", dim_text), y += legend_line;
  y += 8;
  c.text(x, y, "drums: lanes at the bottom", dim_text);
  c.text(x, y + glyph_height, "(bright edge: a hit)", dim_text);
  return image;
}

namespace {

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng reports errors by longjmp: nothing with a destructor is made in
// this frame after the setjmp.
bool encode_rgb(const RollImage& image, const std::vector<png_bytep>& rows, Bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // An error inside any later libpng call returns here with a nonzero value. `rows` and `out`
  // belong to the caller, so the jump skips no destructor of theirs.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_to_vector, nullptr);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Bytes encode_png(const RollImage& image) {
  // The pixels are handed to libpng as plain bytes, R, G, B with no padding; a fourth member or a
  // wider type in Rgb would break the row offsets of width * 3.
  static_assert(sizeof(Rgb) == 3);
  std::vector<png_bytep> rows(std::size_t(image.height));
  auto* base = reinterpret_cast<png_bytep>(const_cast<Rgb*>(image.pixels.data()));
  for (int y = 0; y < image.height; ++y) rows[std::size_t(y)] = base + std::size_t(y) * image.width * 3;
  Bytes out;
  if (!encode_rgb(image, rows, out)) tools::fail("song.png: PNG encoding failed");
  return out;
}

}  // namespace kit
