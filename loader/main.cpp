// The main sequence: the whole show in its fixed order.
#include "../assets/assets.h"
#include "../keyboard/keyboard.h"
#include "../music/sound.h"
#include "../svga/svga.h"
#include "../textscreen/textscreen.h"
#include "platform.h"

uint16_t svga_found;  // written by detect_svga
uint16_t sound_off;

// Columns outer, rows inner: every column crosses all five 64 KB banks. Each
// chunk holds 96 rows; its segment is loaded once per chunk, into GS.
extern "C" void draw_picture() {
  const uint16_t chunk_segments[5] = {
      asset_segment(picture_chunk0_para), asset_segment(picture_chunk1_para),
      asset_segment(picture_chunk2_para), asset_segment(picture_chunk3_para),
      asset_segment(picture_chunk4_para)};
  // screen_width is read afresh on every pass of the column loop.
  for (uint16_t x = 0; x < static_cast<uint16_t>(svga_state.screen_width); ++x) {
    uint16_t y = 0;
    for (uint16_t k = 0; k < 5; ++k) {
      set_gs(chunk_segments[k]);
      uint16_t offset = x;
      for (uint16_t row = 0; row < picture_rows_per_chunk; ++row) {
        // The byte is sign-extended; put_pixel writes only its low 8 bits.
        put_pixel(x, y, read_gs_signed8(offset));
        offset += picture_row_bytes;
        ++y;
      }
    }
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
