// MIDI -> CMF. Every message is placed at round(seconds x tps) + 1 song
// ticks: tick 0 is kept for the set-up (rhythm mode, each channel's first
// program), so that no note plays before its patch is chosen.
#include "midi_to_cmf.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/tool_io.h"
#include "song_cmf.h"
#include "song_compile.h"

namespace kit::midi {
namespace {

constexpr int gm_drum_channel = 9;
constexpr int no_channel = -1;

// The pitch each drum sounds at when the key does not choose one. The snare
// and hi-hat share OPL channel 7's pitch, so they share a note too.
constexpr int bass_drum_note = 36, snare_note = 55, cymbal_note = 72;

// Output events sort by tick, then by kind, so that at one tick note offs
// free voices before anything new starts, and a patch or bend is in place
// before the note that needs it.
enum Order { setup = 0, note_off_order = 1, control_order = 2, note_on_order = 3 };

struct OutEvent {
  std::uint64_t tick;
  int order;
  std::size_t sequence;
  std::uint8_t status, data1, data2;
};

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
    for (int c = 0; c < 16; ++c) end_all(c, end);
    for (int d = 0; d < bank::drum_count; ++d) end_drum(d, end);
    end = std::max(end, last_tick_);  // a note that began at the end still lasts a tick
    report();
    return write(end);
  }

 private:
  std::uint64_t song_tick(std::uint64_t midi_tick) const {
    double ticks = file_.seconds_at(midi_tick) * options_.ticks_per_second;
    if (ticks > 1e12)  // past any CMF delta and any file that fits the loader
      tools::fail(name_ + ": an event at " + std::to_string(std::llround(file_.seconds_at(midi_tick))) +
                  " seconds; no song of that length fits the loader");
    return converted_origin + std::uint64_t(std::llround(file_.seconds_at(midi_tick) * options_.ticks_per_second));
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
        used[std::size_t(m.channel())] = true;
        if (m.channel() == gm_drum_channel && map_drum_key(m.data1).drum >= 0) rhythm_ = true;
      }
    for (int c = 0; c < 16; ++c) target_[c] = c;
    if (!rhythm_) return;
    target_[gm_drum_channel] = no_channel;
    std::vector<int> free;
    for (int c = 0; c < cmf::first_drum_channel; ++c)
      if (!used[std::size_t(c)] || c == gm_drum_channel) free.push_back(c);
    std::reverse(free.begin(), free.end());
    for (int c = cmf::first_drum_channel; c < 16; ++c) {
      if (!used[std::size_t(c)]) {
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
    std::uint64_t tick = song_tick(m.tick);
    int c = m.channel();
    if (c == gm_drum_channel) {  // General MIDI's drums, whatever its program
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
      case 7: ch.volume = value; break;
      case 11: ch.expression = value; break;
      case 64:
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
      case 121:  // reset all controllers
        ch.expression = 127;
        ch.bend = 0;
        send_bend(tick, c);
        controller(tick, c, 64, 0);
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

  // Volume and expression scale the velocity: all three are levels on the
  // same 40 log10(v/127) dB curve, and the driver sets levels at note-on.
  int level(int c, int velocity) const {
    const Channel& ch = channels_[c];
    long v = std::lround(double(velocity) * ch.volume * ch.expression / (127.0 * 127.0));
    return int(std::clamp(v, 1L, 127L));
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
    ch.held.erase(key);
    if (auto it = ch.sounding.find(key); it != ch.sounding.end()) {
      if (it->second.on_tick == tick) return;  // struck twice within one tick: one note
      note_off(tick, c, key);
    }
    select_program(tick, out, instrument_for_program(ch.program));
    emit(tick, note_on_order, 0x90 | out, key, level(c, velocity));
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

  // The wheel in the driver spans +-2 semitones; other ranges are scaled.
  void send_bend(std::uint64_t tick, int c) {
    int out = target_[c];
    if (out == no_channel) return;
    const Channel& ch = channels_[c];
    long value = 8192 + std::lround(double(ch.bend) * ch.bend_range_cents / 200.0);
    if (value < 0 || value > 16383) {
      bends_clamped_ = true;
      value = std::clamp(value, 0L, 16383L);
    }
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

  void report() {
    if (!dropped_drums_.empty()) {
      std::string list;
      for (auto [key, count] : dropped_drums_)
        list += (list.empty() ? "" : ", ") + std::to_string(key) + (count > 1 ? " (" + std::to_string(count) + "x)" : "");
      warnings_.push_back(name_ + ": drum keys with no OPL drum to play them, dropped: " + list);
    }
    if (bends_clamped_)
      warnings_.push_back(name_ + ": pitch bends beyond the driver's +-2 semitones are cut at 2 semitones");
  }

  Bytes write(std::uint64_t end) {
    if (records_.size() > std::size_t(cmf::max_instruments))
      tools::fail(name_ + ": the song needs " + std::to_string(records_.size()) +
                  " instruments; the loader takes at most " + std::to_string(cmf::max_instruments));
    std::sort(out_.begin(), out_.end(), [](const OutEvent& a, const OutEvent& b) {
      if (a.tick != b.tick) return a.tick < b.tick;
      if (a.order != b.order) return a.order < b.order;
      return a.sequence < b.sequence;
    });

    std::string title;
    for (char ch : file_.title)
      if (title.size() < 64) title.push_back(ch >= 0x20 && ch < 0x7F ? ch : '?');
    while (!title.empty() && title.back() == ' ') title.pop_back();

    Bytes f(cmf::header_v11_bytes, 0);
    auto put_word = [&](std::size_t at, unsigned v) {
      f[at] = std::uint8_t(v);
      f[at + 1] = std::uint8_t(v >> 8);
    };
    f[0] = 'C', f[1] = 'T', f[2] = 'M', f[3] = 'F', f[4] = 0x01, f[5] = 0x01;
    if (!title.empty()) {
      put_word(cmf::at_title, unsigned(f.size()));
      for (char ch : title) f.push_back(std::uint8_t(ch));
      f.push_back(0);
    }
    put_word(cmf::at_instruments, unsigned(f.size()));
    for (const bank::Patch& p : records_) {
      f.insert(f.end(), p.begin(), p.end());
      f.insert(f.end(), cmf::record_bytes - p.size(), 0);
    }
    put_word(cmf::at_music, unsigned(f.size()));
    double bpm = 60e6 / file_.first_tempo();
    if (file_.ticks_per_quarter == 0) bpm = 120;  // SMPTE time has no beat; CMF players only show it
    put_word(cmf::at_ticks_per_quarter,
             unsigned(std::clamp(std::lround(options_.ticks_per_second * 60 / bpm), 1L, 65535L)));
    put_word(cmf::at_ticks_per_second, unsigned(options_.ticks_per_second));
    put_word(cmf::at_instrument_count, unsigned(records_.size()));
    put_word(cmf::at_tempo, unsigned(std::clamp(std::lround(bpm), 1L, 65535L)));

    std::uint64_t now = 0;
    std::uint8_t running = 0;
    auto delta = [&](std::uint64_t tick) {
      if (tick - now > cmf::max_delta)
        tools::fail(name_ + ": a gap of " + std::to_string((tick - now) / std::uint64_t(options_.ticks_per_second)) +
                    " seconds with no event is longer than a CMF delta holds at " +
                    std::to_string(options_.ticks_per_second) + " ticks per second");
      Bytes delta = mkcmf::vlq(std::uint32_t(tick - now));
      f.insert(f.end(), delta.begin(), delta.end());
      now = tick;
    };
    for (const OutEvent& e : out_) {
      delta(e.tick);
      if (e.status != running) f.push_back(e.status);
      running = e.status;
      f.push_back(e.data1);
      if ((e.status >> 4) != 0xC) f.push_back(e.data2);
      f[cmf::at_channels_in_use + (e.status & 15)] = 1;
      if (f.size() > cmf::max_file_bytes) break;  // too big already; said below
    }
    delta(end);
    f.insert(f.end(), {0xFF, 0x2F, 0x00});
    if (f.size() > cmf::max_file_bytes)
      tools::fail(name_ + ": the converted song is " + std::string(f.size() > cmf::max_file_bytes + 3 ? "over " : "") +
                  std::to_string(f.size()) + " bytes; the loader takes at most " +
                  std::to_string(cmf::max_file_bytes) + " (a lower --tps makes it smaller)");
    return f;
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
  int out_bend_[16] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
  std::map<int, int> program_index_;
  std::vector<bank::Patch> records_;
  std::vector<OutEvent> out_;
  std::map<int, int> dropped_drums_;
  bool bends_clamped_ = false;
  std::uint64_t last_tick_ = 0;
};

}  // namespace

DrumMapping map_drum_key(int key) {
  using namespace bank;
  switch (key) {
    case 35: case 36: return {bass_drum, bass_drum_note};
    case 31: case 37: case 38: case 39: case 40: case 75: case 85: return {snare, snare_note};
    case 42: case 44: case 46: case 54: case 69: case 70: case 82: case 83: return {hi_hat, snare_note};
    case 49: case 51: case 52: case 53: case 55: case 57: case 59: case 80: case 81: case 84:
      return {cymbal, cymbal_note};
    // The kit's toms keep their own pitch (low floor tom F2 up to high tom D3);
    // hand drums, wood and metal sound as a tom higher up.
    case 41: case 43: case 45: case 47: case 48: case 50: return {tom_tom, key};
    case 60: return {tom_tom, 64};  // high bongo
    case 61: return {tom_tom, 59};  // low bongo
    case 62: case 63: return {tom_tom, 57};  // high congas
    case 64: return {tom_tom, 52};  // low conga
    case 65: return {tom_tom, 60};  // high timbale
    case 66: return {tom_tom, 55};  // low timbale
    case 56: return {tom_tom, 68};  // cowbell
    case 67: return {tom_tom, 72};  // high agogo
    case 68: return {tom_tom, 67};  // low agogo
    case 76: return {tom_tom, 76};  // high wood block
    case 77: return {tom_tom, 71};  // low wood block
    case 86: case 87: return {tom_tom, 38};  // surdos
    default: return {-1, 0};  // effects, whistles, guiros, cuicas, clicks
  }
}

Bytes to_cmf(const File& file, const ConvertOptions& options, const std::string& name, Warnings& warnings) {
  return Converter(file, options, name, warnings).run();
}

}  // namespace kit::midi
