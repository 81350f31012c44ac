// What each card's file gives the fixed-order chain in detect.cpp: a test
// that answers whether the card is there (and may leave its extended
// registers open), and a mode set for 640 x 480 x 256. The bank routines
// are declared in svga.h: put_pixel reaches them through the record.
#pragma once
#include "svga.h"

extern "C" {

// paradise.cpp: Western Digital / Paradise.
bool paradise_test();
void paradise_set_mode();

// vesa.cpp: a VESA BIOS (VBE 1.2 mode 101h, window A).
bool vesa_test();
void vesa_set_mode();

// trident.cpp: Trident, told by its version register (SR 0Bh).
bool trident_test();
void trident_set_mode();

// tseng.cpp: ET3000 and ET4000, which share the segment select at 3CDh.
// et4000_test must run before tseng_test: it sends the ET4000 key that
// opens 3CDh on that chip.
bool et4000_test();
bool tseng_test();
void tseng_set_mode();

// detect.cpp: a BIOS mode number through INT 10h function 00h.
void set_bios_mode(uint16_t ax);

// bank_probe.cpp: whether a card's bank select moves the A000h window.
// `select` sets a bank; the two given banks must show different memory.
typedef void (*probe_select_t)(uint16_t value);
uint16_t probe_pattern(probe_select_t select, uint16_t bank_a, uint16_t bank_b, uint16_t pattern);
uint16_t probe_banking(probe_select_t select, uint16_t bank_a, uint16_t bank_b);
}
