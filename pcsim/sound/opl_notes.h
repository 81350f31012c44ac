// Notes from a stream of timed OPL2 register writes: which voice sounded
// what pitch from when to when. Used to compare two players of the same song
// note by note (whatever voices each chose), to compare captures from two
// machines, and to draw a piano roll.
//
// What counts as a note:
// - Melodic channel c (0-8): key-on is the 0->1 edge of B0h+c bit 5, key-off
//   the 1->0 edge. The pitch is taken from A0h+c/B0h+c as they stand at the
//   key-on. All nine channels are decoded in rhythm mode too: a key-on bit on
//   channels 6-8 still starts their operators on the chip.
// - Drums: with BDh bit 5 (rhythm mode) on, bits 4..0 key the bass drum,
//   snare, tom-tom, top cymbal and hi-hat. A drum is keyed while its bit and
//   bit 5 are both set; a note starts on the 0->1 edge of that and ends on the
//   1->0 edge (so turning rhythm mode off ends any drum still keyed). The pitch
//   comes from the channel the drum sounds on: bass drum 6, snare and hi-hat 7,
//   tom-tom and cymbal 8.
// - A pitch change (A0h/B0h rewritten, or the drum's channel retuned) while a
//   note is keyed is recorded in the note's `bends`, not as a new note. Writes
//   at one time count as one change: only the pitch after the last of them is
//   kept, and a change at the note's own start time becomes its start pitch
//   (a player that writes B0h before A0h in the same tick still gets the
//   pitch it meant). A rewrite that leaves the frequency as it was, in any
//   block, is no change.
// - Times are whatever unit the writes carry (song ticks, nanoseconds); the
//   writes must come in time order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pcsim {

struct OplWrite;  // config.h: the emulated PC's log, times in ns

// The chip's sample clock, 3.579545 MHz / 72: F-numbers count in its units.
constexpr double kOplClockHz = 49716.0;

// f = fnum * clock / 2^(20 - block).
double opl_frequency_hz(uint8_t block, uint16_t fnum, double clock_hz = kOplClockHz);
// 69 + 12 log2(f / 440 Hz) with cents as the fraction; -infinity for fnum 0.
double midi_pitch(double frequency_hz);
double opl_pitch(uint8_t block, uint16_t fnum, double clock_hz = kOplClockHz);

struct TimedOplWrite {
  uint64_t time;
  uint8_t reg, value;
};

// BDh bit of each drum: the enumerator's value is the bit number.
enum class OplDrum : int8_t { none = -1, hi_hat = 0, cymbal = 1, tom_tom = 2, snare = 3, bass_drum = 4 };

const char* drum_name(OplDrum drum);

struct OplPitchChange {
  uint64_t time;
  double pitch;  // MIDI note number with cents
  uint8_t block;
  uint16_t fnum;
};

struct OplNote {
  uint64_t start;
  std::optional<uint64_t> end;  // empty: still keyed when the writes ran out
  // Melodic notes: the OPL channel 0-8 and drum == none. Drums: the channel
  // the pitch comes from (6, 7 or 8) and which drum.
  uint8_t channel;
  OplDrum drum = OplDrum::none;
  double pitch;  // MIDI note number with cents, at the start
  uint8_t block;
  uint16_t fnum;
  // Total level (40h bits 5-0, 0.75 dB steps, 0 loudest) of the slot that
  // sounds at the start: the carrier for melodic notes and the bass drum,
  // the drum's own slot for the other drums.
  uint8_t attenuation;
  std::vector<OplPitchChange> bends;  // while keyed, in time order

  bool is_drum() const { return drum != OplDrum::none; }
  // The pitch at `time` (the start pitch before the first change).
  double pitch_at(uint64_t time) const;
};

// Streams writes in; notes() lists the notes in order of their starts (for
// notes starting at one time: melodic by channel, then drums in BDh bit
// order, high bit first, as the writes produced them).
class OplNoteDecoder {
 public:
  explicit OplNoteDecoder(double clock_hz = kOplClockHz);
  void write(uint64_t time, uint8_t reg, uint8_t value);
  // Every note so far; ones still keyed have no end.
  const std::vector<OplNote>& notes() const { return notes_; }
  // The register file as the writes left it.
  uint8_t reg(uint8_t index) const { return regs_[index]; }

 private:
  struct Open {
    int note = -1;  // index into notes_, -1 when not keyed
  };
  void melodic_pitch_written(uint64_t time, uint8_t channel);
  void drum_pitch_written(uint64_t time, uint8_t channel);
  void rhythm_written(uint64_t time, uint8_t old_bd, uint8_t new_bd);
  void start(uint64_t time, uint8_t channel, OplDrum drum, Open& slot);
  void retune(uint64_t time, uint8_t channel, Open& slot);

  double clock_hz_;
  uint8_t regs_[256] = {};
  Open melodic_[9];
  Open drums_[5];  // by BDh bit
  std::vector<OplNote> notes_;
};

std::vector<OplNote> decode_opl_notes(const std::vector<TimedOplWrite>& writes, double clock_hz = kOplClockHz);
// The emulated PC's log: note times in ns.
std::vector<OplNote> decode_opl_notes(const std::vector<OplWrite>& writes, double clock_hz = kOplClockHz);

// One line, for test messages: "t=12..30 ch3 A4+2c" or "t=5.. snare ...".
std::string describe(const OplNote& note);
// "C4", "A#4+12c", "G-1-3c": the nearest note name with its cents.
std::string pitch_name(double pitch);

}  // namespace pcsim
