// Installing and removing the filter. The two words of vector 9 change with
// interrupts disabled, so no keyboard interrupt finds a half-written vector.
#include "keyboard.h"

#include "modifier_bits.h"

far_ptr old_int9_vector;
uint8_t keyboard_last_byte;
uint8_t keyboard_released;

namespace {

constexpr uint8_t keyboard_vector = 9;  // IRQ 1

// The BIOS data area's keyboard flags (segment 40h).
constexpr uint16_t bios_data_segment = 0x40;
constexpr uint16_t shift_flags = 0x17;     // bit 0 right Shift, 1 left Shift, 2 a Ctrl, 3 an Alt
constexpr uint16_t held_flags = 0x18;      // bit 0 left Ctrl, 1 left Alt
constexpr uint16_t keyboard_flags = 0x96;  // bit 2 right Ctrl, 3 right Alt (101-key keyboards)

// The BIOS's flags for the keys whose release the filter withheld: the key is
// up, so it is up for the BIOS too. "A Ctrl" and "an Alt" stay down while the
// key of the other side is still down. modifier_bits.h is laid out so that,
// shifted right by two, the Ctrl and Alt bits fall on those of 0018h (left)
// and 0096h (right).
void release_withheld_modifiers(uint8_t released) {
  static_assert(KEYBOARD_LEFT_CTRL >> 2 == 0x01 && KEYBOARD_LEFT_ALT >> 2 == 0x02 &&
                KEYBOARD_RIGHT_CTRL >> 2 == 0x04 && KEYBOARD_RIGHT_ALT >> 2 == 0x08 &&
                (KEYBOARD_LEFT_SHIFT | KEYBOARD_RIGHT_SHIFT) == 0x03);
  set_fs(bios_data_segment);
  uint8_t sides = released >> 2;
  uint8_t held = read_fs8(held_flags) & ~(sides & 0x03);
  uint8_t right = read_fs8(keyboard_flags) & ~(sides & 0x0C);
  uint8_t still_down = ((held & 0x03) << 2) | (right & 0x0C);  // bit 2 a Ctrl, 3 an Alt
  uint8_t let_go = ((sides << 2) | sides) & 0x0C;              // the same bits, released
  write_fs8(held_flags, held);
  write_fs8(keyboard_flags, right);
  write_fs8(shift_flags, read_fs8(shift_flags) & ~((released & 0x03) | (let_go & ~still_down)));
}

}  // namespace

extern "C" void hook_keyboard() {
  cli();
  keyboard_last_byte = 0;
  keyboard_released = 0;
  old_int9_vector.offset = vector_offset_word(keyboard_vector);
  old_int9_vector.segment = vector_segment_word(keyboard_vector);
  set_vector_offset_word(keyboard_vector, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(keyboard_filter_isr)));
  set_vector_segment_word(keyboard_vector, program_segment());
  sti();
}

extern "C" void unhook_keyboard() {
  cli();
  set_vector_offset_word(keyboard_vector, old_int9_vector.offset);
  set_vector_segment_word(keyboard_vector, old_int9_vector.segment);
  // With the BIOS's handler back and interrupts still off, nothing else
  // changes the flags while they are mended.
  release_withheld_modifiers(keyboard_released);
  sti();
}
