/*
 * Keeps a sorted list of paragraph ranges and places blocks by walking the gaps between
 * neighbours. claim() puts a block at a given segment, while allocate() takes the lowest gap that
 * fit() accepts; resize() and release() find a block by its exact start. The walks rely on the
 * list staying sorted by segment. Only the model changes here, not guest memory.
 */
#include "dos_memory.h"

#include <algorithm>

namespace pcsim {

// With gap_start 3000h the control block needs 3000h itself, so the aligned segment is 4000h. The
// sums are 32-bit and cannot wrap.
std::optional<uint16_t> DosMemory::fit(uint32_t gap_start, uint32_t gap_end, uint16_t paras) const {
  // gap_start: first paragraph not used by the block below; the new block's
  // control block sits one paragraph under its segment.
  uint32_t seg = (gap_start + 1 + kAlign - 1) / kAlign * kAlign;
  if (seg + paras > gap_end) return std::nullopt;
  return uint16_t(seg);
}

bool DosMemory::claim(uint16_t segment, uint16_t paragraphs) {
  if (segment < start_ || uint32_t(segment) + paragraphs > end_) return false;
  // The extra paragraph is the upper block's control block: after 8 paragraphs at 0F00h the next
  // block may start at 0F09h, not 0F08h.
  for (const auto& b : blocks_)
    if (segment < b.segment + b.paragraphs + 1u && b.segment < segment + paragraphs + 1u) return false;
  blocks_.push_back({segment, paragraphs});
  std::sort(blocks_.begin(), blocks_.end(), [](auto& a, auto& b) { return a.segment < b.segment; });
  return true;
}

uint16_t DosMemory::largest_free() const {
  uint32_t best = 0;
  // One below the arena, so that a block may begin at start_ itself.
  uint32_t prev_end = start_ - 1u;
  auto consider = [&](uint32_t gap_start, uint32_t gap_end) {
    uint32_t seg = (gap_start + 1 + kAlign - 1) / kAlign * kAlign;
    if (seg < gap_end) best = std::max(best, gap_end - seg);
  };
  for (const auto& b : blocks_) {
    consider(prev_end, b.segment - 1u);
    prev_end = b.segment + b.paragraphs;
  }
  consider(prev_end, end_);
  return uint16_t(std::min<uint32_t>(best, 0xFFFF));
}

DosMemory::Error DosMemory::allocate(uint16_t paras, uint16_t& segment, uint16_t& largest) {
  uint32_t prev_end = start_ - 1u;
  // Runs once more than there are blocks, for the gap up to end_. Inserting at i keeps the list
  // sorted.
  for (size_t i = 0; i <= blocks_.size(); ++i) {
    uint32_t gap_end = i < blocks_.size() ? blocks_[i].segment - 1u : end_;
    if (auto seg = fit(prev_end, gap_end, paras)) {
      blocks_.insert(blocks_.begin() + i, Block{*seg, paras});
      segment = *seg;
      return ok;
    }
    if (i < blocks_.size()) prev_end = blocks_[i].segment + blocks_[i].paragraphs;
  }
  largest = largest_free();
  return no_memory;
}

DosMemory::Error DosMemory::resize(uint16_t segment, uint16_t paras, uint16_t& largest) {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].segment != segment) continue;
    // A block grows only in place: at 2000h with the next one at 4000h it can have 1FFFh
    // paragraphs.
    uint32_t limit = (i + 1 < blocks_.size() ? blocks_[i + 1].segment - 1u : end_) - segment;
    if (paras > limit) {
      largest = uint16_t(std::min<uint32_t>(limit, 0xFFFF));
      return no_memory;
    }
    blocks_[i].paragraphs = paras;
    return ok;
  }
  return bad_block;
}

DosMemory::Error DosMemory::release(uint16_t segment) {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].segment == segment) {
      blocks_.erase(blocks_.begin() + i);
      return ok;
    }
  }
  return bad_block;
}

std::optional<DosMemory::Block> DosMemory::block_at(uint16_t segment) const {
  for (const auto& b : blocks_)
    if (b.segment == segment) return b;
  return std::nullopt;
}

}  // namespace pcsim
