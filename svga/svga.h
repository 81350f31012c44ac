// Super VGA display: the display record, banked pixel writes, adapter
// detection, the mode sets and the palette.
#pragma once
#include <stddef.h>

#include "../pc/platform.h"
#include "svga_state_offsets.h"

typedef void (*bank_routine_t)(uint16_t bank);

// The one display record. All fields are 0 at load. Field order and widths
// are fixed: put_pixel.S and the emulated PC's tests read them by offset,
// from svga_state_offsets.h.
struct svga_state_t {
  bank_routine_t bank_routine;  // 0: selects a bank on the detected adapter
  uint16_t current_bank;        // 4: bank last handed to bank_routine; FFFFh = none known
  uint16_t svga_present;        // 6
  uint16_t is_tseng;            // 8
  uint16_t is_et4000;           // 10
  uint16_t is_paradise;         // 12
  uint16_t is_trident;          // 14
  uint16_t is_vesa;             // 16
  uint16_t detect_done;         // 18: a later detect_svga returns detect_result at once
  uint16_t detect_result;       // 20
  int16_t screen_width;         // 22
  int16_t screen_height;        // 24
};
static_assert(offsetof(svga_state_t, bank_routine) == SVGA_STATE_BANK_ROUTINE);
static_assert(offsetof(svga_state_t, current_bank) == SVGA_STATE_CURRENT_BANK);
static_assert(offsetof(svga_state_t, svga_present) == SVGA_STATE_SVGA_PRESENT);
static_assert(offsetof(svga_state_t, is_tseng) == SVGA_STATE_IS_TSENG);
static_assert(offsetof(svga_state_t, is_et4000) == SVGA_STATE_IS_ET4000);
static_assert(offsetof(svga_state_t, is_paradise) == SVGA_STATE_IS_PARADISE);
static_assert(offsetof(svga_state_t, is_trident) == SVGA_STATE_IS_TRIDENT);
static_assert(offsetof(svga_state_t, is_vesa) == SVGA_STATE_IS_VESA);
static_assert(offsetof(svga_state_t, detect_done) == SVGA_STATE_DETECT_DONE);
static_assert(offsetof(svga_state_t, detect_result) == SVGA_STATE_DETECT_RESULT);
static_assert(offsetof(svga_state_t, screen_width) == SVGA_STATE_SCREEN_WIDTH);
static_assert(offsetof(svga_state_t, screen_height) == SVGA_STATE_SCREEN_HEIGHT);

extern "C" {
extern svga_state_t svga_state;
// 1 once detect_svga has found a card it can drive, else 0 (detect.cpp).
extern uint16_t svga_found;
// VESA window granularity of mode 101h in KB, read by the VESA mode set;
// 64 until then and when the BIOS reports none (vesa.cpp).
extern uint16_t vesa_granularity_kb;

// Pixel writes (put_pixel.S). put_pixel ignores coordinates outside the
// screen; only the low 8 bits of colour are written.
void put_pixel(int16_t x, int16_t y, int16_t colour);
void bank_switch(uint16_t bank);

// Bank routines: entered from bank_switch with interrupts masked; each ends
// by enabling them.
void bank_vesa(uint16_t bank);
void bank_et3000(uint16_t bank);
void bank_et4000(uint16_t bank);
void bank_trident(uint16_t bank);
void bank_paradise(uint16_t bank);
void bank_none(uint16_t bank);

// Detection and mode sets.
uint16_t detect_svga();
void set_svga_mode();
void set_text_mode();

// Palette.
void wait_retrace_end();
void load_palette(far_ptr table, uint16_t count);
void fade_out();
void rotate_palette(uint16_t first, uint16_t count, far_ptr table, far_ptr save);
}

// VGA and Super VGA registers.
constexpr io_port sequencer_index = port_at(0x3C4);
constexpr io_port dac_read_index = port_at(0x3C7);
constexpr io_port dac_write_index = port_at(0x3C8);
constexpr io_port dac_data = port_at(0x3C9);
constexpr io_port tseng_segment_select = port_at(0x3CD);
constexpr io_port graphics_index = port_at(0x3CE);
constexpr io_port crtc_index = port_at(0x3D4);
constexpr io_port input_status_1 = port_at(0x3DA);
constexpr io_port hercules_compat = port_at(0x3BF);  // ET4000 key, first half
constexpr io_port mode_control = port_at(0x3D8);     // ET4000 key, second half
