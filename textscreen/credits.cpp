// Credits: the stored 80x25 screen scrolls up from the bottom, one row per
// frame, and the cursor is left where DOS's next output goes.
#include "../assets/assets.h"
#include "../svga/svga.h"
#include "textscreen.h"

constexpr uint16_t text_segment = 0xB800;  // colour text page 0
constexpr uint16_t row_bytes = 160;

extern "C" void show_credits() {
  far_ptr source{0, asset_segment(credits_screen_para)};
  uint16_t destination = 23 * row_bytes;  // screen row 23
  uint16_t counter = 24;
  do {
    wait_retrace_end();
    // Every copy is the whole screen; what lands past offset 3999 is not shown.
    far_copy_words(far_ptr{destination, text_segment}, source, 2000);
    destination -= row_bytes;
    --counter;
  } while (counter != 1);

  biosregs r;
  init_regs(&r);
  r.ah = 0x02;  // set cursor position
  r.bh = 0;     // page 0
  r.dh = 23;
  r.dl = 0;
  intcall(0x10, &r, nullptr);
}
