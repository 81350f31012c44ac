// The sequencer's rules (fmdriver/sequencer.cpp) for what reaches the chip:
// a voice's patch is loaded when it changes program, levels and pitch at
// every note-on, drums patched on every hit, rhythm mode forgetting patches.
#include "driver_model.h"

#include "driver_pitch.h"

namespace kit::adplug {
namespace {

const std::uint8_t kLevelAttenuation[16] = {63, 49, 40, 33, 27, 23, 19, 16, 13, 11, 9, 7, 5, 3, 2, 0};
// The driver's patch for a program beyond the song's table.
const Patch kDefaultPatch = {0x21, 0x21, 0x1A, 0x00, 0xF2, 0xF2, 0x35, 0x45, 0x00, 0x00, 0x0A};

}  // namespace

// The low seven bits pick one of sixteen steps: velocity 64 gives index 8 and attenuation 13,
// while 120 to 127 give 0.
int velocity_attenuation(int velocity) { return kLevelAttenuation[(velocity & 0x7F) >> 3]; }

// The sum stops at 0x3F so that it can't carry into the top two bits, which pass through: 0x4A
// with 13 added becomes 0x57.
std::uint8_t attenuated(std::uint8_t level, int attenuation) {
  int total = (level & 0x3F) + attenuation;
  return std::uint8_t((level & 0xC0) | (total > 0x3F ? 0x3F : total));
}

std::uint8_t DriverModel::patch_byte(int program, int index) const {
  return program < int(instruments_.size()) ? instruments_[program][index] : kDefaultPatch[index];
}

void DriverModel::load_operator(int slot, int program, int first) {
  // The two operators' bytes are interleaved: first = 0 reads bytes 0, 4, 6 and 8, first = 1 reads
  // 1, 5, 7 and 9. Index 1, the total level, is left to set_level, which adds the velocity.
  for (int i = 0; i < 5; ++i)
    if (i != 1) r_[kOperatorRegister[i] + slot] = patch_byte(program, first + 2 * i);
}

void DriverModel::set_level(int slot, int program, int byte, int attenuation) {
  r_[0x40 + slot] = attenuated(patch_byte(program, byte), attenuation);
}

void DriverModel::set_levels(int mod, int program, int attenuation) {
  // Bit 0 of byte 10 selects the additive connection, where the modulator is heard directly and
  // must follow the velocity; otherwise its level shapes the timbre and stays as patched.
  set_level(mod, program, 2, (patch_byte(program, 10) & 1) ? attenuation : 0);
  set_level(mod + 3, program, 3, attenuation);
}

void DriverModel::set_pitch(int channel, int midi_channel, std::uint8_t key) {
  const Channel& c = channels_[midi_channel];
  std::uint16_t p = driver_pitch_registers(c.note * 128 + c.bend);
  r_[0xA0 + channel] = std::uint8_t(p);
  r_[0xB0 + channel] = std::uint8_t(key | (p >> 8));
}

void DriverModel::note_off(int midi_channel) {
  Channel& c = channels_[midi_channel];
  if (rhythm_ && midi_channel >= kFirstDrumChannel) {
    r_[0xBD] &= std::uint8_t(~(0x10 >> (midi_channel - kFirstDrumChannel)));
  } else if (c.voice >= 0) {
    r_[0xB0 + c.voice] &= std::uint8_t(~0x20);
  }
  c.voice = -1;
}

void DriverModel::set_rhythm(bool on) {
  if (on == rhythm_) return;
  // Notes go off before rhythm_ changes, because note_off reads it to choose between a drum bit in
  // BDh and a channel's key bit.
  for (int ch = 0; ch < 16; ++ch) note_off(ch);
  r_[0xBD] &= 0xE0;
  // Drum hits overwrite slots of channels 6 to 8 without updating patch_, so the next melodic note
  // there has to load its patch in full.
  patch_.fill(-1);
  rhythm_ = on;
  r_[0xBD] = std::uint8_t((r_[0xBD] & 0xC0) | (on ? 0x20 : 0));
}

void DriverModel::bend(int midi_channel, int bend) {
  Channel& c = channels_[midi_channel];
  c.bend = bend;
  if (c.voice >= 0) set_pitch(c.voice, midi_channel, 0x20);
}

void DriverModel::note_on(int midi_channel, int note, int velocity, int voice) {
  Channel& c = channels_[midi_channel];
  c.note = note;
  int attenuation = velocity_attenuation(velocity);
  if (rhythm_ && midi_channel >= kFirstDrumChannel) {
    int drum = midi_channel - kFirstDrumChannel;
    int slot = kDrumSlot[drum];
    if (drum == 0) {
      load_operator(slot, c.program, 0);
      load_operator(slot + 3, c.program, 1);
      r_[0xC6] = patch_byte(c.program, 10);
      set_levels(slot, c.program, attenuation);
    } else {
      load_operator(slot, c.program, 0);
      set_level(slot, c.program, 2, attenuation);
    }
    set_pitch(kDrumPitchChannel[drum], midi_channel, 0);
    r_[0xBD] |= std::uint8_t(0x10 >> drum);
    return;
  }
  // The note is already stored, so note_of can still name the key to end when no voice is known.
  if (voice < 0) return;
  int mod = kModulatorSlot[voice];
  // write() leaves patch_ alone, so operator bytes changed by a raw write, levels apart, persist
  // while the voice keeps its program.
  if (patch_[voice] != c.program) {
    load_operator(mod, c.program, 0);
    load_operator(mod + 3, c.program, 1);
    r_[0xC0 + voice] = patch_byte(c.program, 10);
    patch_[voice] = c.program;
  }
  set_levels(mod, c.program, attenuation);
  c.voice = voice;
  set_pitch(voice, midi_channel, 0x20);
}

}  // namespace kit::adplug
