// The VP9 reference slots as the decoder keeps them, for repeat frames
// (internal to the video encoder).
#pragma once
#include <cstddef>
#include <cstdint>

namespace pcsim {

// Which of VP9's eight reference slots hold the picture last shown, from
// the encoder's packets: a repeat is then a one-byte frame that shows that
// slot again (show_existing_frame), not a frame encoded anew, which would
// cost as much as a changed one.
class Vp9Slots {
 public:
  // Reads the frame headers of one packet (a superframe holds several).
  void packet(const uint8_t* data, size_t size);
  // The slot to show again, or -1 when none holds the last shown picture.
  int shown_slot() const;
  uint64_t shown_frames() const { return shown_frames_; }

 private:
  struct Bits;

  void frame(const uint8_t* d, size_t n);
  // A packet not understood: no repeat shows a slot until a key frame.
  void lost();

  int64_t slot_[8] = {-2, -2, -2, -2, -2, -2, -2, -2};
  int64_t shown_ = -1, serial_ = 0;
  uint64_t shown_frames_ = 0;
};

}  // namespace pcsim
