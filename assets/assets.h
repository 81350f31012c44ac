// The stored assets. Each lies at offset 0 of its own segment in the load
// image, after the program's segment; the linker gives each a paragraph
// offset from the load segment (absolute symbols), so no relocation is needed.
#pragma once
#include "../pc/platform.h"

extern "C" {
// Paragraph offsets from the program's segment (link-time constants).
extern const char picture_chunk0_para[], picture_chunk1_para[], picture_chunk2_para[], picture_chunk3_para[],
    picture_chunk4_para[];
extern const char credits_screen_para[], fm_driver_image_para[];
// Offsets inside their segments, and sizes.
extern const char picture_palette[];       // F000h in chunk 0's segment
extern const char fm_driver_image_size[];  // absolute: bytes of the driver image

// The song, reached only through this far pointer (set up by the start-up).
extern far_ptr song_ptr;
}

static inline uint16_t asset_segment(const char* paragraph_symbol) {
  return program_segment() + static_cast<uint16_t>(reinterpret_cast<uintptr_t>(paragraph_symbol));
}
static inline uint16_t link_constant(const char* symbol) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(symbol));
}

constexpr uint16_t picture_rows_per_chunk = 96;
constexpr uint16_t picture_row_bytes = 640;
