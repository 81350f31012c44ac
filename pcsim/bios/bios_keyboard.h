// The keyboard half of the emulated BIOS: the IRQ 1 scan-code translation that
// the INT 9 handler performs, and the type-ahead buffer in the BIOS data area.
// BIOS data area fields (segment 0040h):
//   17h shift flags: 0 right shift, 1 left shift, 2 ctrl, 3 alt, 4 scroll lock,
//       5 num lock, 6 caps lock, 7 insert
//   18h keys held:   0 left ctrl, 1 left alt, 4 scroll, 5 num, 6 caps, 7 insert
//   1Ah buffer head, 1Ch buffer tail (offsets in segment 0040h)
//   1Eh-3Dh the buffer: 16 words, one always free
//   80h/82h buffer start/end offsets
//   96h bit 1: last byte was E0h; bit 2 right ctrl; bit 3 right alt; bit 4 101-key keyboard
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "guest_memory.h"

namespace pcsim::bios_keyboard {

constexpr uint32_t kBda = 0x400;

enum class ScanResult { ignored, shift_changed, stored, buffer_full, reboot };

void init_data_area(GuestMemory& m);
// One byte from port 60h as the BIOS INT 9 handler treats it.
ScanResult process(GuestMemory& m, uint8_t code);

bool push(GuestMemory& m, uint16_t word);
std::optional<uint16_t> peek(GuestMemory& m);
std::optional<uint16_t> pop(GuestMemory& m);
std::vector<uint16_t> contents(GuestMemory& m);
// What INT 16h functions 00h/01h report for a stored word: the enhanced
// keyboard's grey keys lose their E0h marker.
uint16_t standard_word(uint16_t word);

}  // namespace pcsim::bios_keyboard
