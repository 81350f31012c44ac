// Adapter detection and the mode sets: the fixed-order chain over the cards'
// files. The probes run in the order Paradise, VESA BIOS, Trident, Tseng;
// the first that succeeds decides. A new card is one more file and one more
// link in both chains (README.md).
#include "card.h"

svga_state_t svga_state;
uint16_t svga_found;

extern "C" void bank_none(uint16_t) { sti(); }

extern "C" uint16_t detect_svga() {
  svga_state_t& s = svga_state;
  if (s.detect_done) return s.detect_result;

  s.bank_routine = bank_none;
  s.current_bank = 0;
  s.is_vesa = s.svga_present = s.is_tseng = s.is_et4000 = s.is_paradise = s.is_trident = 0;

  bool found = true;
  if (paradise_test()) {
    s.is_paradise = 1;
    s.bank_routine = bank_paradise;
  } else if (vesa_test()) {
    s.is_vesa = 1;
    s.bank_routine = bank_vesa;
  } else if (trident_test()) {
    s.is_trident = 1;
    s.bank_routine = bank_trident;
  } else {
    bool et4000 = et4000_test();
    if (tseng_test()) {
      s.is_tseng = 1;
      s.bank_routine = bank_et3000;
      if (et4000) {
        s.is_et4000 = 1;
        s.bank_routine = bank_et4000;
      }
    } else {
      found = false;
    }
  }
  if (found) s.svga_present = 1;
  svga_found = found ? 1 : 0;
  s.detect_result = svga_found;
  s.detect_done = 1;
  return svga_found;
}

extern "C" void set_bios_mode(uint16_t ax) {
  biosregs r;
  init_regs(&r);
  r.ax = ax;
  intcall(0x10, &r, nullptr);
}

extern "C" void set_svga_mode() {
  svga_state_t& s = svga_state;
  if (s.is_vesa) {
    vesa_set_mode();
  } else if (s.is_trident) {
    trident_set_mode();
  } else if (s.is_paradise) {
    paradise_set_mode();
  } else if (s.is_tseng) {
    tseng_set_mode();
  } else {
    return;
  }
  s.current_bank = 0xFFFF;  // no pixel lies in bank FFFFh: the first write selects its bank
  s.screen_width = 640;
  s.screen_height = 480;
}

extern "C" void set_text_mode() { set_bios_mode(0x0003); }
