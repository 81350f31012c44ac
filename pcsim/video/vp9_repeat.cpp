/*
 * Tracks which frame each of the eight VP9 reference slots holds by reading frame headers alone.
 * packet() splits a packet into frames for frame(), which numbers each one and stores that serial
 * in the slots it refreshes, so shown_slot() can find the shown picture by comparing serials.
 * Unusable input ends in lost(), which forgets all slots.
 */
#include "vp9_repeat.h"

#include <utility>
#include <vector>

namespace pcsim {

// The bits of a frame header, most significant first; past the end they
// read as zeros and ok() turns false.
struct Vp9Slots::Bits {
  const uint8_t* d;
  size_t n, at = 0;
  bool ok() const { return at <= n * 8; }
  unsigned get(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i, ++at) v = v << 1 | (at < n * 8 ? (d[at / 8] >> (7 - at % 8)) & 1 : 0);
    return v;
  }
};

void Vp9Slots::packet(const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, size_t>> frames;
  const uint8_t marker = size ? data[size - 1] : 0;
  // A superframe index closes the packet, with the marker as its first and last byte: C9h means 2
  // frames, 2-byte sizes and 2 + 2 x 2 = 6 index bytes.
  const size_t count = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1, index = 2 + bytes * count;
  if ((marker & 0xE0) == 0xC0 && size >= index && data[size - index] == marker) {
    const uint8_t* at = data + size - index + 1;
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
      size_t n = 0;
      for (size_t b = 0; b < bytes; ++b) n |= size_t(*at++) << (8 * b);
      if (offset + n > size - index) return lost();
      frames.push_back({data + offset, n});
      offset += n;
    }
  } else {
    frames.push_back({data, size});
  }
  for (const auto& [d, n] : frames) frame(d, n);
}

int Vp9Slots::shown_slot() const {
  for (int k = 0; k < 8; ++k)
    if (shown_ >= 0 && slot_[k] == shown_) return k;
  return -1;
}

void Vp9Slots::frame(const uint8_t* d, size_t n) {
  Bits b{d, n};
  if (b.get(2) != 2) return lost();
  // Profile 0 (8-bit 4:2:0) is what the encoder is given; the one-byte
  // repeat says so.
  if (b.get(2) != 0) return lost();
  if (b.get(1)) {  // show_existing_frame
    // After lost() this can copy -2, which shown_slot() must reject by sign, since other lost
    // slots would match it.
    shown_ = slot_[b.get(3)];
    ++shown_frames_;
    return;
  }
  const bool key = b.get(1) == 0, shown = b.get(1), error_resilient = b.get(1);
  unsigned refresh = 0xFF;
  if (!key) {
    const bool intra_only = shown ? false : b.get(1);
    if (!error_resilient) b.get(2);  // reset_frame_context
    if (intra_only) {
      if (b.get(24) != 0x498342) return lost();
    }
    refresh = b.get(8);
  }
  if (!b.ok()) return lost();
  ++serial_;
  // Refresh 05h puts the new serial in slots 0 and 2; a key frame fills all eight.
  for (int k = 0; k < 8; ++k)
    if (refresh >> k & 1) slot_[k] = serial_;
  if (shown) shown_ = serial_, ++shown_frames_;
}

void Vp9Slots::lost() {
  for (auto& s : slot_) s = -2;
  shown_ = -1;
  ++shown_frames_;
}

}  // namespace pcsim
