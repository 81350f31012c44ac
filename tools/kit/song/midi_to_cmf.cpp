// MIDI -> CMF. Every message is placed at round(seconds x tps) + 1 song
// ticks: tick 0 is kept for the set-up (rhythm mode, each channel's first
// program), so that no note plays before its patch is chosen.
#include "midi_to_cmf.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "arrange.h"
#include "cmf_writer.h"
#include "common/tool_io.h"
#include "song_cmf.h"
#include "song_compile.h"

namespace kit::midi {
namespace {

constexpr int gm_drum_channel = 9;
constexpr int no_channel = -1;

struct Sounding {
  std::uint64_t on_tick;
};

class Converter {
 public:
  Converter(const File& file, const ConvertOptions& options, const std::string& name, Warnings& warnings)
      : file_(file), options_(options), name_(name), warnings_(warnings), bank_(bank::general_midi()) {}

  Bytes run() {
    map_channels();
    if (rhythm_) emit(0, setup, 0xB0 | cmf::first_drum_channel, 0x67, 1);
    for (const ChannelMessage& m : file_.messages) message(m);
    std::uint64_t end = std::max(song_tick(file_.end_tick), last_tick_);
    if (options_.window.length > 0) end = cut_tick();  // every note ends at the cut
    for (int c = 0; c < 16; ++c) end_all(c, end);
    for (int d = 0; d < bank::drum_count; ++d) end_drum(d, end);
    end = std::max(end, last_tick_);  // a note that began at the end still lasts a tick
    plan_voices();
    report();
    return write(end);
  }

 private:
  // Seconds from the window's start (negative before it).
  double seconds(std::uint64_t midi_tick) const { return file_.seconds_at(midi_tick) - options_.window.from; }

  std::uint64_t song_tick(std::uint64_t midi_tick) const {
    double at = std::max(0.0, seconds(midi_tick));
    if (at * options_.ticks_per_second > 1e12)  // past any CMF delta and any file that fits the loader
      tools::fail(name_ + ": an event at " + std::to_string(std::llround(at)) +
                  " seconds; no song of that length fits the loader");
    return converted_origin + std::uint64_t(std::llround(at * options_.ticks_per_second));
  }
  std::uint64_t cut_tick() const {
    return converted_origin + std::uint64_t(std::llround(options_.window.length * options_.ticks_per_second));
  }

  void emit(std::uint64_t tick, int order, int status, int data1, int data2 = 0) {
    out_.push_back({tick, order, out_.size(), std::uint8_t(status), std::uint8_t(data1), std::uint8_t(data2)});
    last_tick_ = std::max(last_tick_, tick);
  }

  // Drums move to rhythm mode's channels 11-15, so melodic channels there
  // move to ones that are free (channel 9 is free once its drums are gone).
  void map_channels() {
    std::array<bool, 16> used{};
    for (const ChannelMessage& m : file_.messages)
      if (m.kind() == 0x9 && m.data2 > 0) {
        if (!(options_.channels >> m.channel() & 1)) continue;
        used[std::size_t(m.channel())] = true;
        if (m.channel() == gm_drum_channel && options_.rhythm && map_drum_key(m.data1).drum >= 0) rhythm_ = true;
      }
    for (int c = 0; c < 16; ++c) target_[c] = options_.channels >> c & 1 ? c : no_channel;
    if (!rhythm_) return;
    target_[gm_drum_channel] = no_channel;
    std::vector<int> free;
    for (int c = 0; c < cmf::first_drum_channel; ++c)
      if (!used[std::size_t(c)] || c == gm_drum_channel) free.push_back(c);
    std::reverse(free.begin(), free.end());
    for (int c = cmf::first_drum_channel; c < 16; ++c) {
      if (!used[std::size_t(c)] || target_[c] == no_channel) {
        target_[c] = no_channel;
        continue;
      }
      if (free.empty()) {
        target_[c] = no_channel;
        warnings_.push_back(name_ + ": MIDI channel " + std::to_string(c + 1) +
                            " dropped: with the drums in rhythm mode only 11 melodic channels remain");
        continue;
      }
      target_[c] = free.back();
      free.pop_back();
    }
  }

  void message(const ChannelMessage& m) {
    double at = seconds(m.tick);
    if (options_.window.length > 0 && at >= options_.window.length) return;  // after the cut
    // Before the window only the state counts (programs, controllers,
    // bends): no note starts there.
    bool before_window = at < 0;
    bool starts = m.kind() == 0x9 && m.data2 > 0;
    if (before_window && starts) return;
    std::uint64_t tick = song_tick(m.tick);
    int c = m.channel();
    if (c == gm_drum_channel) {  // General MIDI's drums, whatever its program
      if (!(options_.channels >> gm_drum_channel & 1)) return;
      if (!options_.rhythm) {
        if (starts) ++drums_left_out_;
        return;
      }
      if (m.kind() == 0x9 && m.data2 > 0) drum_on(tick, m.data1, m.data2);
      else if (m.kind() == 0x8 || m.kind() == 0x9) drum_off(tick, m.data1);
      else if (m.kind() == 0xB && (m.data1 == 120 || m.data1 == 123))
        for (int d = 0; d < bank::drum_count; ++d) end_drum(d, tick);
      return;
    }
    Channel& ch = channels_[c];
    switch (m.kind()) {
      case 0x9:
        if (m.data2 > 0) {
          note_on(tick, c, m.data1, m.data2);
          break;
        }
        [[fallthrough]];
      case 0x8:
        if (ch.pedal) ch.held.insert(m.data1);
        else note_off(tick, c, m.data1);
        break;
      case 0xC:
        ch.program = m.data1;
        break;
      case 0xE:
        ch.bend = (m.data2 << 7 | m.data1) - 8192;
        send_bend(tick, c);
        break;
      case 0xB:
        controller(tick, c, m.data1, m.data2);
        break;
      default:
        break;  // pressure: the chip has nothing to give it
    }
  }

  void controller(std::uint64_t tick, int c, int number, int value) {
    Channel& ch = channels_[c];
    switch (number) {
      case 7:
        ch.volume = value;
        send_levels(tick, c);
        break;
      case 11:
        ch.expression = value;
        send_levels(tick, c);
        break;
      case 64:  // held here rather than by the driver, so that the voice plan sees how long notes sound
        ch.pedal = value >= 64;
        if (!ch.pedal) {
          for (int key : ch.held) note_off(tick, c, key);
          ch.held.clear();
        }
        break;
      case 101: ch.rpn_msb = value; break;
      case 100: ch.rpn_lsb = value; break;
      case 6:
      case 38:
        if (ch.rpn_msb == 0 && ch.rpn_lsb == 0) {  // pitch bend sensitivity
          if (number == 6) ch.bend_range_cents = value * 100 + ch.bend_range_cents % 100;
          else ch.bend_range_cents = ch.bend_range_cents / 100 * 100 + std::min(value, 99);
        }
        break;
      case 121:  // reset all controllers: the driver does it as General MIDI lists it
        ch.expression = 127;
        ch.bend = 0;
        ch.rpn_msb = ch.rpn_lsb = 127;
        controller(tick, c, 64, 0);
        if (int out = target_[c]; out != no_channel) {
          emit(tick, control_order, 0xB0 | out, 121, 0);
          out_expression_[out] = 127;
          out_bend_[out] = 8192;
        }
        break;
      case 120:
      case 123:
        ch.held.clear();
        end_all(c, tick);
        break;
      default:
        break;  // the driver has no use for them
    }
  }

  // The level heard, for the voice plan: velocity, volume and expression
  // are levels on one 40 log10(v/127) dB curve, which the driver adds.
  int heard(int c, int velocity) const {
    const Channel& ch = channels_[c];
    long v = std::lround(double(velocity) * ch.volume * ch.expression / (127.0 * 127.0));
    return int(std::clamp(v, 1L, 127L));
  }

  // Volume and expression go to the driver as they are (it applies them to
  // sounding notes too), where they differ from what it holds: 127 for both
  // at the start, so a channel's first note brings General MIDI's volume
  // of 100 with it.
  void send_levels(std::uint64_t tick, int c) {
    int out = target_[c];
    if (out == no_channel) return;
    const Channel& ch = channels_[c];
    if (ch.volume != out_volume_[out]) emit(tick, control_order, 0xB0 | out, 7, ch.volume);
    if (ch.expression != out_expression_[out]) emit(tick, control_order, 0xB0 | out, 11, ch.expression);
    out_volume_[out] = ch.volume;
    out_expression_[out] = ch.expression;
  }

  int instrument_for_program(int program) {
    auto [it, fresh] = program_index_.try_emplace(program, int(records_.size()));
    if (fresh) {
      auto own = options_.patches.find(program);
      records_.push_back(own != options_.patches.end() ? own->second : bank_.programs[std::size_t(program)].patch);
    }
    return it->second;
  }

  // The program change a note needs: at tick 0 for the channel's first one.
  void select_program(std::uint64_t tick, int out, int index) {
    if (out_program_[out] == index) return;
    emit(out_program_[out] < 0 ? 0 : tick, out_program_[out] < 0 ? setup : control_order, 0xC0 | out, index);
    out_program_[out] = index;
  }

  void note_on(std::uint64_t tick, int c, int key, int velocity) {
    int out = target_[c];
    if (out == no_channel) return;
    Channel& ch = channels_[c];
    if (first_program_[c] < 0) first_program_[c] = ch.program;
    ch.held.erase(key);
    if (auto it = ch.sounding.find(key); it != ch.sounding.end()) {
      if (it->second.on_tick == tick) return;  // struck twice within one tick: one note
      note_off(tick, c, key);
    }
    select_program(tick, out, instrument_for_program(ch.program));
    send_levels(tick, c);
    emit(tick, note_on_order, 0x90 | out, key, velocity);
    out_.back().heard = std::uint8_t(heard(c, velocity));
    ch.sounding[key] = {tick};
  }

  void note_off(std::uint64_t tick, int c, int key) {
    Channel& ch = channels_[c];
    auto it = ch.sounding.find(key);
    if (it == ch.sounding.end()) return;
    emit(std::max(tick, it->second.on_tick + 1), note_off_order, 0x90 | target_[c], key, 0);
    ch.sounding.erase(it);
  }

  void end_all(int c, std::uint64_t tick) {
    while (!channels_[c].sounding.empty()) note_off(tick, c, channels_[c].sounding.begin()->first);
  }

  // The driver's bend range is whole semitones (RPN 0, data entry MSB): the
  // file's, rounded up, sent before a bend that needs it, the wheel scaled
  // to it.
  void send_bend(std::uint64_t tick, int c) {
    int out = target_[c];
    if (out == no_channel) return;
    const Channel& ch = channels_[c];
    int range = (ch.bend_range_cents + 99) / 100;
    if (ch.bend != 0 && range != out_range_[out]) {
      emit(tick, control_order, 0xB0 | out, 101, 0);
      emit(tick, control_order, 0xB0 | out, 100, 0);
      emit(tick, control_order, 0xB0 | out, 6, range);
      out_range_[out] = range;
    }
    long value = 8192;
    if (out_range_[out] > 0) value += std::lround(double(ch.bend) * ch.bend_range_cents / (100.0 * out_range_[out]));
    value = std::clamp(value, 0L, 16383L);
    if (value == out_bend_[out]) return;
    out_bend_[out] = int(value);
    emit(tick, control_order, 0xE0 | out, int(value & 0x7F), int(value >> 7));
  }

  void drum_on(std::uint64_t tick, int key, int velocity) {
    DrumMapping d = map_drum_key(key);
    if (d.drum < 0) {
      ++dropped_drums_[key];
      return;
    }
    DrumHit& hit = drums_[d.drum];
    if (hit.key >= 0) {
      if (hit.on_tick == tick) return;
      end_drum(d.drum, tick);
    }
    int out = cmf::first_drum_channel + d.drum;
    if (drum_index_[d.drum] < 0) {
      drum_index_[d.drum] = int(records_.size());
      records_.push_back(bank_.drums[std::size_t(d.drum)].patch);
    }
    select_program(tick, out, drum_index_[d.drum]);
    emit(tick, note_on_order, 0x90 | out, d.note, velocity);
    hit = {key, d.note, tick};
  }
  void drum_off(std::uint64_t tick, int key) {
    DrumMapping d = map_drum_key(key);
    if (d.drum >= 0 && drums_[d.drum].key == key) end_drum(d.drum, tick);
  }
  void end_drum(int drum, std::uint64_t tick) {
    DrumHit& hit = drums_[drum];
    if (hit.key < 0) return;
    emit(std::max(tick, hit.on_tick + 1), note_off_order, 0x90 | (cmf::first_drum_channel + drum), hit.note, 0);
    hit.key = -1;
  }

  void plan_voices() {
    if (!options_.plan_voices) return;
    ArrangeSettings a;
    a.voices = rhythm_ ? cmf::melodic_voices_with_drums : cmf::melodic_voices;
    a.first_drum_channel = rhythm_ ? cmf::first_drum_channel : 16;
    for (int c = 0; c < 16; ++c) {
      a.source_of[c] = c;
      a.plan.channels[c].program = std::max(0, first_program_[c]);
    }
    for (int c = 0; c < 16; ++c)
      if (target_[c] != no_channel) a.source_of[target_[c]] = c;
    a.plan.priority = options_.priority;
    voices::Plan plan = arrange(out_, a);
    int melodic = 0;
    for (const auto& r : plan.channels) melodic += r.notes;
    if (plan.dropped() || plan.shortened())
      warnings_.push_back(name_ + ": " + std::to_string(plan.dropped()) + " of " + std::to_string(melodic) +
                          " melodic notes dropped and " + std::to_string(plan.shortened()) +
                          " shortened to fit the chip's " + std::to_string(a.voices) + " voices" +
                          (rhythm_ ? " beside the drums" : "") +
                          (options_.priority.empty() ? "; melody and bass kept whole" : "; the --priority channels kept whole") +
                          " (-v: by channel)");
    if (options_.details)
      for (const std::string& line : describe(plan, a.plan)) options_.details->push_back(name_ + ": " + line);
  }

  void report() {
    for (int program : options_.instrument_programs)
      if (!program_index_.count(program))
        warnings_.push_back(name_ + ": --instrument " + std::to_string(program) + "=" +
                            options_.patch_sources.at(program) + ": the song never plays program " +
                            std::to_string(program) + " (" + bank_.programs[std::size_t(program)].name + ")");
    if (drums_left_out_)
      warnings_.push_back(name_ + ": " + std::to_string(drums_left_out_) + " drum hits left out (--no-rhythm)");
    if (options_.details)
      for (auto [program, index] : program_index_) {
        auto source = options_.patch_sources.find(program);
        options_.details->push_back(name_ + ": program " + std::to_string(program) + " (" +
                                    bank_.programs[std::size_t(program)].name + "): " +
                                    (source != options_.patch_sources.end() ? source->second : "our General MIDI bank"));
      }
    if (!dropped_drums_.empty()) {
      std::string list;
      for (auto [key, count] : dropped_drums_)
        list += (list.empty() ? "" : ", ") + std::to_string(key) + (count > 1 ? " (" + std::to_string(count) + "x)" : "");
      warnings_.push_back(name_ + ": drum keys with no OPL drum to play them, dropped: " + list);
    }
  }

  Bytes write(std::uint64_t end) {
    if (records_.size() > std::size_t(cmf::max_instruments))
      tools::fail(name_ + ": the song needs " + std::to_string(records_.size()) +
                  " instruments; the loader takes at most " + std::to_string(cmf::max_instruments));
    double bpm = 60e6 / file_.first_tempo();
    if (file_.ticks_per_quarter == 0) bpm = 120;  // SMPTE time has no beat; CMF players only show it
    return write_cmf({file_.title, bpm, options_.ticks_per_second, records_, end}, out_, name_);  // to_cmf checks the size
  }

  struct Channel {
    int program = 0;
    int volume = 100, expression = 127;  // General MIDI's defaults
    int bend = 0;                        // -8192..8191
    int bend_range_cents = 200;
    int rpn_msb = 127, rpn_lsb = 127;
    bool pedal = false;
    std::set<int> held;                  // keys released while the pedal is down
    std::map<int, Sounding> sounding;
  };
  struct DrumHit {
    int key = -1, note = 0;
    std::uint64_t on_tick = 0;
  };

  const File& file_;
  const ConvertOptions& options_;
  const std::string& name_;
  Warnings& warnings_;
  const bank::Bank& bank_;
  bool rhythm_ = false;
  int target_[16] = {};
  Channel channels_[16];
  DrumHit drums_[bank::drum_count];
  int drum_index_[bank::drum_count] = {-1, -1, -1, -1, -1};
  int out_program_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // What the driver holds for each output channel: its defaults at the start.
  int out_bend_[16] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
  int out_range_[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  int out_volume_[16] = {127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127};
  int out_expression_[16] = {127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127};
  std::map<int, int> program_index_;
  std::vector<bank::Patch> records_;
  std::vector<OutEvent> out_;
  std::map<int, int> dropped_drums_;
  int drums_left_out_ = 0;
  int first_program_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::uint64_t last_tick_ = 0;
};

}  // namespace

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
              (fits > 0 ? "its first " + std::to_string(fits) + " seconds fit at " + tps + " ticks a second (--length " +
                              std::to_string(fits) + ", --from for another part)"
                        : "not one second of it fits at " + tps + " ticks a second"));
}

}  // namespace kit::midi
