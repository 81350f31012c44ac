// FM music: Sound Blaster / FM chip detection and the FM driver interface.
#pragma once
#include "../pc/platform.h"

// The shared sound record; fields in this order, packed.
struct __attribute__((packed)) sound_state_t {
  uint8_t music_status;     // 0: written by the driver; non-zero while a song plays
  uint16_t index_delay;     // 1: busy-wait rounds after an FM index write
  uint16_t data_delay;      // 3: busy-wait rounds after an FM value write
  uint16_t base_port;       // 5: the card's base I/O port
  far_ptr fm_driver_entry;  // 7: offset 0 of the driver's DOS memory block
};

extern "C" {
extern sound_state_t sound_state;

uint16_t detect_sound();

far_ptr load_fm_driver();
uint16_t init_fm_driver();
void play_song();
uint16_t song_playing();
void stop_song();
void close_fm_driver();
}
