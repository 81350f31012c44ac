// The main sequence: the whole show in its fixed order.
#include "../assets/assets.h"
#include "../keyboard/keyboard.h"
#include "../music/sound.h"
#include "../pc/platform.h"
#include "../svga/svga.h"
#include "../textscreen/textscreen.h"

uint16_t sound_off;

// put_pixel as the draw loop calls it: the same routine and registers (EAX,
// EDX, ECX), with arguments the loop has already widened, so no second
// extension is spent per pixel. put_pixel reads only the low words (and of
// the colour only the low byte).
extern "C" void put_pixel_widened(int32_t x, int32_t y, int32_t colour) asm("put_pixel");

// The picture byte at GS:offset, sign-extended as the draw passes it on.
static inline int32_t picture_byte(uint16_t offset) {
  int32_t v;
  asm volatile("movsbl %%gs:(%1), %0" : "=r"(v) : "b"(offset) : "memory");
  return v;
}

// One column's 96 rows of one chunk, top to bottom; the chunk's segment is
// loaded once, into GS.
static inline __attribute__((always_inline)) void draw_chunk_column(uint16_t x, uint16_t y, uint16_t segment) {
  set_gs(segment);
  uint16_t offset = x;  // row 0 of the chunk
  const uint16_t end = y + picture_rows_per_chunk;
  do {
    put_pixel_widened(x, y, picture_byte(offset));
    offset += picture_row_bytes;
  } while (++y != end);
}

// Columns outer, rows inner: every column crosses all five 64 KB banks.
// screen_width is read afresh on every pass of the column loop.
extern "C" void draw_picture() {
  for (uint16_t x = 0; x < static_cast<uint16_t>(svga_state.screen_width); ++x) {
    draw_chunk_column(x, 0, asset_segment(picture_chunk0_para));
    draw_chunk_column(x, 96, asset_segment(picture_chunk1_para));
    draw_chunk_column(x, 192, asset_segment(picture_chunk2_para));
    draw_chunk_column(x, 288, asset_segment(picture_chunk3_para));
    draw_chunk_column(x, 384, asset_segment(picture_chunk4_para));
  }
}

extern "C" int main() {
  detect_svga();
  if (svga_found) {
    set_svga_mode();
  } else {
    no_card_exit();
  }
  hook_keyboard();
  load_palette(far_ptr{link_constant(picture_palette), asset_segment(picture_chunk0_para)}, 256);

  sound_off = 0;
  if (detect_sound()) {
    sound_state.fm_driver_entry = load_fm_driver();
  } else {
    sound_off = 1;
  }
  if (!sound_off) {
    if (init_fm_driver()) {
      play_song();  // the music starts before the first pixel
    } else {
      sound_off = 1;
    }
  }

  draw_picture();

  // Busy poll. Only here is the song restarted.
  while (!key_available()) {
    if (!sound_off && !song_playing()) play_song();
  }

  fade_out();
  // Two mode sets in a row, as meant: the second finds the card already in
  // text mode and sets it once more. The tests count both.
  set_text_mode();
  set_text_mode();
  if (!sound_off) {
    stop_song();
    close_fm_driver();
  }
  unhook_keyboard();
  show_credits();
  return 0;
}
