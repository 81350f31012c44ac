// Keyboard filter: while installed, only the Esc make code reaches the
// previous INT 9 handler (the BIOS's); every other byte is swallowed. When it
// is removed, Shift, Ctrl and Alt keys whose release it swallowed are
// released for the BIOS too.
#pragma once
#include "../pc/platform.h"

extern "C" {
extern far_ptr old_int9_vector;     // offset word, then segment word
extern uint8_t keyboard_last_byte;  // the byte the filter swallowed last
extern uint8_t keyboard_released;   // modifier_bits.h: keys last seen released
void hook_keyboard();
void unhook_keyboard();
void keyboard_filter_isr();  // entered by the CPU through vector 9 only
}
