// The keyboard (INT 16h) and clock (INT 1Ah) services of the emulated BIOS,
// answered at the interrupt from the BIOS data area: the keystroke buffer
// (bios_keyboard), the shift flags at 0040:0017, the tick count at
// 0040:006C and the midnight flag at 0040:0070.
#include "bios_services.h"

#include "bios_keyboard.h"

namespace pcsim {

void BiosServices::handle_16(BiosRegs& r, GuestMemory& view) {
  switch (r.ah()) {
    case 0x00:
    case 0x10: {
      auto w = bios_keyboard::pop(view);
      r.set_ax(w ? (r.ah() == 0x00 ? bios_keyboard::standard_word(*w) : *w) : 0);
      break;
    }
    case 0x01:
    case 0x11: {
      auto w = bios_keyboard::peek(view);
      r.set_flag(BiosRegs::ZF, !w);
      if (w) r.set_ax(r.ah() == 0x01 ? bios_keyboard::standard_word(*w) : *w);
      break;
    }
    case 0x02: r.set_al(view.read8(0x417)); break;
    case 0x12: {
      uint8_t held = view.read8(0x418), kf = view.read8(0x496);
      uint8_t ah = (held & 0x01) | ((held & 0x02) << 0) | ((kf & 0x04) ? 0x04 : 0) | ((kf & 0x08) ? 0x08 : 0) |
                   (held & 0xF0);
      r.set_al(view.read8(0x417));
      r.set_ah(ah);
      break;
    }
    case 0x05: r.set_al(bios_keyboard::push(view, r.cx()) ? 0 : 1); break;
    default: break;
  }
}

void BiosServices::handle_1a(BiosRegs& r, GuestMemory& view) {
  if (r.ah() == 0x00) {
    uint32_t t = view.read16(0x46C) | uint32_t(view.read16(0x46E)) << 16;
    r.set_cx(uint16_t(t >> 16));
    r.set_dx(uint16_t(t));
    r.set_al(view.read8(0x470));
    view.write8(0x470, 0);
  } else if (r.ah() == 0x01) {
    view.write16(0x46C, r.dx());
    view.write16(0x46E, r.cx());
    view.write8(0x470, 0);
  }
}

}  // namespace pcsim
