// Bits of keyboard_released, one per modifier key, for the filter's assembly
// (a .S file goes through the C preprocessor) and keyboard.cpp alike.
#ifndef KEYBOARD_MODIFIER_BITS_H
#define KEYBOARD_MODIFIER_BITS_H

#define KEYBOARD_RIGHT_SHIFT 0x01  // scan code 36h
#define KEYBOARD_LEFT_SHIFT 0x02   // 2Ah
#define KEYBOARD_LEFT_CTRL 0x04    // 1Dh
#define KEYBOARD_LEFT_ALT 0x08     // 38h
#define KEYBOARD_RIGHT_CTRL 0x10   // E0h 1Dh
#define KEYBOARD_RIGHT_ALT 0x20    // E0h 38h

#endif
