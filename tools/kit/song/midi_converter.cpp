// MIDI -> CMF, the frame of the conversion. Every message is placed at
// round(seconds x tps) + 1 song ticks: tick 0 is kept for the set-up (rhythm
// mode, each channel's first program), so that no note plays before its
// patch is chosen.
#include "midi_converter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "arrange.h"
#include "cmf_writer.h"
#include "common/tool_io.h"
#include "song_cmf.h"

namespace kit::midi {

// Runs one conversion in a fixed order, with out_ collecting the events along the way.
// map_channels() comes first because it decides rhythm_ and target_, which the later steps read.
// Notes still sounding are ended before plan_voices(), so the plan sees complete notes, and the
// plan runs before write() so that the file reflects it. last_tick_ follows the emitted events and
// keeps the end of track from falling before one of them.
Bytes Converter::run() {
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

std::uint64_t Converter::song_tick(std::uint64_t midi_tick) const {
  // Messages from before the window are moved to its start, so they all land on converted_origin.
  double at = std::max(0.0, seconds(midi_tick));
  // Tested before the conversion to an integer, which has no defined result for a double out of
  // range. In range, 1.5 seconds at 96 ticks per second becomes 144 + 1 = 145.
  if (at * options_.ticks_per_second > 1e12)  // past any CMF delta and any file that fits the loader
    tools::fail(name_ + ": an event at " + std::to_string(std::llround(at)) +
                " seconds; no song of that length fits the loader");
  return converted_origin + std::uint64_t(std::llround(at * options_.ticks_per_second));
}

// Uses the same origin and rounding as song_tick(), so a message exactly at the window's end falls
// on the cut.
std::uint64_t Converter::cut_tick() const {
  return converted_origin + std::uint64_t(std::llround(options_.window.length * options_.ticks_per_second));
}

void Converter::emit(std::uint64_t tick, int order, int status, int data1, int data2) {
  // The size before the push serves as the sequence number. It keeps events of equal tick and
  // order as they were emitted, even through a sort that is not stable.
  out_.push_back({tick, order, out_.size(), std::uint8_t(status), std::uint8_t(data1), std::uint8_t(data2)});
  last_tick_ = std::max(last_tick_, tick);
}

// Drums move to rhythm mode's channels 11-15, so melodic channels there
// move to ones that are free (channel 9 is free once its drums are gone).
void Converter::map_channels() {
  // A channel counts as used once it has a note-on with velocity above 0, since velocity 0 means
  // note off. Channels outside options_.channels stay unused, and their places can go to others.
  std::array<bool, 16> used{};
  for (const ChannelMessage& m : file_.messages)
    if (m.kind() == 0x9 && m.data2 > 0) {
      if (!(options_.channels >> m.channel() & 1)) continue;
      used[std::size_t(m.channel())] = true;
      // One playable drum key is enough for rhythm mode. Without any, the selected channels keep
      // their own numbers.
      if (m.channel() == gm_drum_channel && options_.rhythm && map_drum_key(m.data1).drum >= 0) rhythm_ = true;
    }
  for (int c = 0; c < 16; ++c) target_[c] = options_.channels >> c & 1 ? c : no_channel;
  if (!rhythm_) return;
  target_[gm_drum_channel] = no_channel;
  std::vector<int> free;
  for (int c = 0; c < cmf::first_drum_channel; ++c)
    if (!used[std::size_t(c)] || c == gm_drum_channel) free.push_back(c);
  // Reversed so that back() yields the lowest free channel. If channels 0-3 and 12 play beside the
  // drums, 4-10 are free and 12 moves to 4.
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

void Converter::plan_voices() {
  if (!options_.plan_voices) return;
  ArrangeSettings a;
  a.voices = rhythm_ ? cmf::melodic_voices_with_drums : cmf::melodic_voices;
  a.first_drum_channel = rhythm_ ? cmf::first_drum_channel : 16;
  for (int c = 0; c < 16; ++c) {
    // Starts as the identity, so output channels that no MIDI channel was moved to still have a
    // valid index.
    a.source_of[c] = c;
    // first_program_ is -1 for a channel with no program recorded; the plan gets program 0 for it.
    a.plan.channels[c].program = std::max(0, first_program_[c]);
  }
  // Turns target_ round: if MIDI channel 12 plays on output channel 4, source_of[4] becomes 12.
  for (int c = 0; c < 16; ++c)
    if (target_[c] != no_channel) a.source_of[target_[c]] = c;
  a.plan.priority = options_.priority;
  // This sorts out_ and changes its events, so the counts and the warning below describe what
  // write() will use.
  voices::Plan plan = arrange(out_, a);
  int melodic = 0;
  for (const auto& r : plan.channels) melodic += r.notes;
  if (plan.dropped() || plan.shortened())
    warnings_.push_back(
        name_ + ": " + std::to_string(plan.dropped()) + " of " + std::to_string(melodic) +
        " melodic notes dropped and " + std::to_string(plan.shortened()) + " shortened to fit the chip's " +
        std::to_string(a.voices) + " voices" + (rhythm_ ? " beside the drums" : "") +
        (options_.priority.empty() ? "; melody and bass kept whole" : "; the --priority channels kept whole") +
        " (-v: by channel)");
  if (options_.details)
    for (const std::string& line : describe(plan, a.plan)) options_.details->push_back(name_ + ": " + line);
}

void Converter::report() {
  // Each program listed here needs an entry in patch_sources, because at() throws when there is
  // none.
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
      options_.details->push_back(
          name_ + ": program " + std::to_string(program) + " (" + bank_.programs[std::size_t(program)].name +
          "): " + (source != options_.patch_sources.end() ? source->second : "our General MIDI bank"));
    }
  // The map lists keys in ascending order: key 58 once and key 71 three times give "58, 71 (3x)".
  if (!dropped_drums_.empty()) {
    std::string list;
    for (auto [key, count] : dropped_drums_)
      list += (list.empty() ? "" : ", ") + std::to_string(key) +
              (count > 1 ? " (" + std::to_string(count) + "x)" : "");
    warnings_.push_back(name_ + ": drum keys with no OPL drum to play them, dropped: " + list);
  }
}

Bytes Converter::write(std::uint64_t end) {
  if (records_.size() > std::size_t(cmf::max_instruments))
    tools::fail(name_ + ": the song needs " + std::to_string(records_.size()) +
                " instruments; the loader takes at most " + std::to_string(cmf::max_instruments));
  // A tempo of 500000 microseconds per quarter note gives 60e6 / 500000 = 120 BPM.
  double bpm = 60e6 / file_.first_tempo();
  if (file_.ticks_per_quarter == 0) bpm = 120;  // SMPTE time has no beat; CMF players only show it
  return write_cmf({file_.title, bpm, options_.ticks_per_second, records_, end}, out_,
                   name_);  // to_cmf checks the size
}

}  // namespace kit::midi
