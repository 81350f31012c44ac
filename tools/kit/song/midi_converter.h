// The converter of one MIDI file into our CMF events: a channel's state
// (program, volume, bend, pedal, the notes sounding), the drums moved to
// rhythm mode, and what it tells of the song. The frame of the conversion
// (timing, channels, the voice plan, the warnings, the file) is
// midi_converter.cpp; what each channel message does is midi_messages.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmf_events.h"
#include "midi_to_cmf.h"

namespace kit::midi {

class Converter {
 public:
  Converter(const File& file, const ConvertOptions& options, const std::string& name, Warnings& warnings)
      : file_(file), options_(options), name_(name), warnings_(warnings), bank_(bank::general_midi()) {}

  Bytes run();

 private:
  static constexpr int gm_drum_channel = 9;
  static constexpr int no_channel = -1;

  struct Sounding {
    std::uint64_t on_tick;
  };

  // Seconds from the window's start (negative before it).
  double seconds(std::uint64_t midi_tick) const { return file_.seconds_at(midi_tick) - options_.window.from; }

  // The frame (midi_converter.cpp).
  std::uint64_t song_tick(std::uint64_t midi_tick) const;
  std::uint64_t cut_tick() const;
  void emit(std::uint64_t tick, int order, int status, int data1, int data2 = 0);
  void map_channels();
  void plan_voices();
  void report();
  Bytes write(std::uint64_t end);

  // What each channel message does (midi_messages.cpp).
  void message(const ChannelMessage& m);
  void controller(std::uint64_t tick, int c, int number, int value);
  int heard(int c, int velocity) const;
  void send_levels(std::uint64_t tick, int c);
  int instrument_for_program(int program);
  void select_program(std::uint64_t tick, int out, int index);
  void note_on(std::uint64_t tick, int c, int key, int velocity);
  void note_off(std::uint64_t tick, int c, int key);
  void end_all(int c, std::uint64_t tick);
  void send_bend(std::uint64_t tick, int c);
  void drum_on(std::uint64_t tick, int key, int velocity);
  void drum_off(std::uint64_t tick, int key);
  void end_drum(int drum, std::uint64_t tick);

  struct Channel {
    int program = 0;
    int volume = 100, expression = 127;  // General MIDI's defaults
    int bend = 0;                        // -8192..8191
    int bend_range_cents = 200;
    int rpn_msb = 127, rpn_lsb = 127;
    bool pedal = false;
    std::set<int> held;  // keys released while the pedal is down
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
  int out_bend_[16] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
                       8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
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

}  // namespace kit::midi
