// What our FM driver's sequencer leaves in the chip's registers as it plays
// the events a transcription writes, so that the transcription can tell
// where the chip would differ from the source and mend only that.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "opl_score.h"

namespace kit::adplug {

struct RawWrite {
  std::uint8_t reg, value;
};

class DriverModel {
 public:
  explicit DriverModel(const std::vector<Patch>& instruments) : instruments_(instruments) {}

  void note_off(int midi_channel);
  void set_rhythm(bool on);
  void program(int midi_channel, int program) { channels_[midi_channel].program = program; }
  void bend(int midi_channel, int bend);  // 1/128 semitone
  // A melodic note on OPL channel `voice` (the driver's own choice), or a
  // drum (MIDI channel 11-15 with rhythm on; `voice` unused).
  void note_on(int midi_channel, int note, int velocity, int voice);
  void write(RawWrite w) { r_[w.reg] = w.value; }

  const Registers& registers() const { return r_; }
  int bend_of(int midi_channel) const { return channels_[midi_channel].bend; }
  int note_of(int midi_channel) const { return channels_[midi_channel].note; }
  int program_of(int midi_channel) const { return channels_[midi_channel].program; }
  // The OPL channel sounding the MIDI channel's note, -1 if none.
  int voice_of(int midi_channel) const { return channels_[midi_channel].voice; }
  bool rhythm() const { return rhythm_; }

 private:
  struct Channel {
    int program = 0, bend = 0, note = -1, voice = -1;
  };
  std::uint8_t patch_byte(int program, int index) const;
  void load_operator(int slot, int program, int first);
  void set_level(int slot, int program, int byte, int attenuation);
  void set_levels(int mod, int program, int attenuation);
  void set_pitch(int channel, int midi_channel, std::uint8_t key);

  const std::vector<Patch>& instruments_;
  Registers r_{};
  std::array<int, 9> patch_{-1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<Channel, 16> channels_{};
  bool rhythm_ = false;
};

// The attenuation (0.75 dB steps) the driver adds for a velocity.
int velocity_attenuation(int velocity);
// A total level register with `attenuation` added, as the driver does it.
std::uint8_t attenuated(std::uint8_t level, int attenuation);

}  // namespace kit::adplug
