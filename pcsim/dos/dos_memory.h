// The DOS memory arena as a model: blocks of paragraphs between the first
// program's PSP and the top of conventional memory. Each block keeps the
// paragraph below it free for its memory control block, as DOS does. New
// blocks start at segments that are multiples of 1000h (the CPU emulator
// mis-reports IP for code in segments that are not), leaving gaps.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace pcsim {

class DosMemory {
 public:
  struct Block {
    uint16_t segment, paragraphs;
  };
  enum Error : uint16_t { ok = 0, no_memory = 8, bad_block = 9 };

  DosMemory(uint16_t arena_start, uint16_t arena_end) : start_(arena_start), end_(arena_end) {}

  // Places a block at exactly `segment` (the program's own block).
  bool claim(uint16_t segment, uint16_t paragraphs);
  // INT 21h 48h: on failure returns no_memory and the largest possible size.
  Error allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
  // INT 21h 4Ah: on no_memory, `largest` is the most the block can grow to.
  Error resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
  // INT 21h 49h.
  Error release(uint16_t segment);

  uint16_t largest_free() const;
  const std::vector<Block>& blocks() const { return blocks_; }
  std::optional<Block> block_at(uint16_t segment) const;

  static constexpr uint16_t kAlign = 0x1000;

 private:
  // Aligned start for a block in the gap [gap_start, gap_end), or nullopt.
  std::optional<uint16_t> fit(uint32_t gap_start, uint32_t gap_end, uint16_t paragraphs) const;
  uint16_t start_, end_;
  std::vector<Block> blocks_;  // sorted by segment
};

}  // namespace pcsim
