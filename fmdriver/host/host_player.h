// The sequencer on the host: a 1 MB real-mode memory image for the song and
// a recorder for the chip, driven the way the loader drives the driver.
// The sequencer keeps one static record, so one HostPlayer exists at a time.
#pragma once
#include <cstdint>
#include <vector>

namespace fmdriver {

struct OplEvent {
  uint64_t tick;  // timer ticks so far, the one being handled included
  uint8_t reg, value;
  bool operator==(const OplEvent&) const = default;
};

class HostPlayer {
 public:
  // Places the CMF file at segment:offset of the memory image (the loader's
  // song sits at offset 4 of its paragraph). Throws std::invalid_argument if
  // it does not fit below 1 MB or another HostPlayer exists.
  explicit HostPlayer(const std::vector<uint8_t>& cmf, uint16_t segment = 0x5000, uint16_t offset = 4);
  ~HostPlayer();
  HostPlayer(const HostPlayer&) = delete;
  HostPlayer& operator=(const HostPlayer&) = delete;

  // What the driver does when it starts: the chip to a known state.
  void init();
  // What the loader's play_song does: reset, song clock from the header,
  // the instrument table (when its offset is non-zero), start.
  void play();
  // One song clock tick.
  void tick();
  // Plays as the loader runs the show: init, play, then `ticks` ticks, with
  // play() again right after every end. Returns the tick count at each
  // play(): the events of song tick T of that run play on tick start + T + 1.
  std::vector<uint64_t> run_like_loader(uint64_t ticks);

  uint8_t status() const;
  uint64_t ticks() const;
  uint16_t song_clock_divisor() const;  // what play() would hand function 4
  const std::vector<OplEvent>& writes() const;
  std::vector<uint8_t>& memory();  // the whole 1 MB
  uint16_t song_segment() const { return segment_; }
  uint16_t song_offset() const { return offset_; }

 private:
  uint16_t segment_, offset_;
};

}  // namespace fmdriver
