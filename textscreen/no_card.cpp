// No supported adapter: print the message through DOS and end at once.
#include "textscreen.h"

// Each line ends with line feed, then carriage return.
extern "C" const char no_card_message[] =
    " It appears that you do not have a TSENG, TRIDENT, PARADISE,\n\r"
    " OR 100% VESA SUPER VGA video card, which is required for this \n\r"
    " awesome loader.  If you do and see this message, please notify\n\r"
    " Quorvane <ZOrP> Senior Staff, THANX!!! \n\r"
    "$";

extern "C" void no_card_exit() {
  biosregs r, out;
  init_regs(&r);
  // AL = '$' as well: MS-DOS leaves 24h in AL after function 09h, DOSBox
  // leaves AL alone, so the exit code below is 24h on both.
  r.ax = 0x0924;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(no_card_message));
  intcall(0x21, &r, &out);

  init_regs(&r);
  r.ah = 0x4C;    // end process
  r.al = out.al;  // the exit code is what function 09h left in AL
  intcall(0x21, &r, nullptr);
  __builtin_unreachable();
}
