// What each MIDI channel message does to the converter's channels and to the
// CMF events: notes and their programs, controllers, bends, and General
// MIDI's drums on rhythm mode's channels.
#include "midi_converter.h"

#include <algorithm>
#include <cmath>

#include "song_cmf.h"

namespace kit::midi {

void Converter::message(const ChannelMessage& m) {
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
    case 0xC: ch.program = m.data1; break;
    case 0xE:
      ch.bend = (m.data2 << 7 | m.data1) - 8192;
      send_bend(tick, c);
      break;
    case 0xB: controller(tick, c, m.data1, m.data2); break;
    default: break;  // pressure: the chip has nothing to give it
  }
}

void Converter::controller(std::uint64_t tick, int c, int number, int value) {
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
    default: break;  // the driver has no use for them
  }
}

// The level heard, for the voice plan: velocity, volume and expression
// are levels on one 40 log10(v/127) dB curve, which the driver adds.
int Converter::heard(int c, int velocity) const {
  const Channel& ch = channels_[c];
  long v = std::lround(double(velocity) * ch.volume * ch.expression / (127.0 * 127.0));
  return int(std::clamp(v, 1L, 127L));
}

// Volume and expression go to the driver as they are (it applies them to
// sounding notes too), where they differ from what it holds: 127 for both
// at the start, so a channel's first note brings General MIDI's volume
// of 100 with it.
void Converter::send_levels(std::uint64_t tick, int c) {
  int out = target_[c];
  if (out == no_channel) return;
  const Channel& ch = channels_[c];
  if (ch.volume != out_volume_[out]) emit(tick, control_order, 0xB0 | out, 7, ch.volume);
  if (ch.expression != out_expression_[out]) emit(tick, control_order, 0xB0 | out, 11, ch.expression);
  out_volume_[out] = ch.volume;
  out_expression_[out] = ch.expression;
}

int Converter::instrument_for_program(int program) {
  auto [it, fresh] = program_index_.try_emplace(program, int(records_.size()));
  if (fresh) {
    auto own = options_.patches.find(program);
    records_.push_back(own != options_.patches.end() ? own->second : bank_.programs[std::size_t(program)].patch);
  }
  return it->second;
}

// The program change a note needs: at tick 0 for the channel's first one.
void Converter::select_program(std::uint64_t tick, int out, int index) {
  if (out_program_[out] == index) return;
  emit(out_program_[out] < 0 ? 0 : tick, out_program_[out] < 0 ? setup : control_order, 0xC0 | out, index);
  out_program_[out] = index;
}

void Converter::note_on(std::uint64_t tick, int c, int key, int velocity) {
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

void Converter::note_off(std::uint64_t tick, int c, int key) {
  Channel& ch = channels_[c];
  auto it = ch.sounding.find(key);
  if (it == ch.sounding.end()) return;
  emit(std::max(tick, it->second.on_tick + 1), note_off_order, 0x90 | target_[c], key, 0);
  ch.sounding.erase(it);
}

void Converter::end_all(int c, std::uint64_t tick) {
  while (!channels_[c].sounding.empty()) note_off(tick, c, channels_[c].sounding.begin()->first);
}

// The driver's bend range is whole semitones (RPN 0, data entry MSB): the
// file's, rounded up, sent before a bend that needs it, the wheel scaled
// to it.
void Converter::send_bend(std::uint64_t tick, int c) {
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

void Converter::drum_on(std::uint64_t tick, int key, int velocity) {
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

void Converter::drum_off(std::uint64_t tick, int key) {
  DrumMapping d = map_drum_key(key);
  if (d.drum >= 0 && drums_[d.drum].key == key) end_drum(d.drum, tick);
}

void Converter::end_drum(int drum, std::uint64_t tick) {
  DrumHit& hit = drums_[drum];
  if (hit.key < 0) return;
  emit(std::max(tick, hit.on_tick + 1), note_off_order, 0x90 | (cmf::first_drum_channel + drum), hit.note, 0);
  hit.key = -1;
}

}  // namespace kit::midi
