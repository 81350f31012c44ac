// Keyboard filter: while installed, only the Esc make code reaches the
// previous INT 9 handler (the BIOS's); every other byte is swallowed.
#pragma once
#include "../pc/platform.h"

extern "C" {
extern far_ptr old_int9_vector;  // offset word, then segment word
void hook_keyboard();
void unhook_keyboard();
void keyboard_filter_isr();  // entered by the CPU through vector 9 only
}
