// The pitch arithmetic of our FM driver's sequencer (fmdriver/sequencer.cpp),
// so that a transcription can choose the note and bend whose F-number and
// block the driver writes are exactly the ones a song asked for.
#pragma once

#include <cstdint>
#include <optional>

namespace kit::adplug {

// Pitch in 1/128 semitone above MIDI note 0, as the sequencer adds note,
// bend and fine tuning; 0 to 127 * 128.
constexpr int kMaxPitch = 127 * 128;
constexpr int kBendDown = -256, kBendUp = 255;  // the wheel's reach, 1/128 semitone

// A0h | (B0h bits 4-0) << 8 for a pitch: what the driver writes.
std::uint16_t driver_pitch_registers(int pitch);

// A pitch that the driver writes as this F-number and block, the one nearest
// to `near`; none when the driver never writes that pair.
std::optional<int> exact_pitch(int fnumber, int block, int near);

// The pitch nearest to what the chip sounds for this F-number and block.
int sounding_pitch(int fnumber, int block);

}  // namespace kit::adplug
