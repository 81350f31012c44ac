// Installing and removing the filter. The two words of vector 9 change with
// interrupts disabled, so no keyboard interrupt finds a half-written vector.
#include "keyboard.h"

far_ptr old_int9_vector;

constexpr uint8_t keyboard_vector = 9;  // IRQ 1

extern "C" void hook_keyboard() {
  cli();
  old_int9_vector.offset = vector_offset_word(keyboard_vector);
  old_int9_vector.segment = vector_segment_word(keyboard_vector);
  set_vector_offset_word(keyboard_vector,
                         static_cast<uint16_t>(reinterpret_cast<uintptr_t>(keyboard_filter_isr)));
  set_vector_segment_word(keyboard_vector, program_segment());
  sti();
}

extern "C" void unhook_keyboard() {
  cli();
  set_vector_offset_word(keyboard_vector, old_int9_vector.offset);
  set_vector_segment_word(keyboard_vector, old_int9_vector.segment);
  sti();
}
