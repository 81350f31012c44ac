// The FM music driver interface: the driver image is copied into a DOS memory
// block and entered by far call at offset 0, the function number in BX.
#include "../assets/assets.h"
#include "../fmdriver/interface.h"
#include "sound.h"

using namespace fmdriver;

// What function 1 returned at start-up; handed back at close.
far_ptr previous_status_address;

static driver_regs driver_call(int16_t function, uint16_t ax = 0, uint16_t dx = 0, uint16_t cx = 0,
                               uint16_t di = 0) {
  driver_regs r{ax, static_cast<uint16_t>(function), cx, dx, di, 0};
  far_ptr entry = sound_state.fm_driver_entry;
  far_call_driver(&entry, &r);
  return r;
}
static driver_regs driver_call_far(int16_t function, far_ptr p, uint16_t cx = 0) {
  return driver_call(function, p.offset, p.segment, cx);
}

extern "C" far_ptr load_fm_driver() {
  uint16_t size = link_constant(fm_driver_image_size);
  biosregs r, out;
  init_regs(&r);
  r.ah = 0x48;              // allocate memory
  r.bx = (size + 15) >> 4;  // the image rounded up to whole paragraphs
  intcall(0x21, &r, &out);
  if (out.flags & flag_carry) return far_ptr{0, 0};  // no block: init_fm_driver refuses
  far_ptr block{0, out.ax};
  far_copy(block, far_ptr{0, asset_segment(fm_driver_image_para)}, size);
  return block;
}

extern "C" uint16_t init_fm_driver() {
  if (sound_state.fm_driver_entry.segment == 0) return 0;  // DOS had no block for it
  driver_call(fn_base_port, sound_state.base_port);
  if (driver_call(fn_ready).flags & flag_carry) return 0;
  driver_regs r = driver_call_far(fn_status_address, far_of(&sound_state.music_status));
  previous_status_address = far_ptr{r.ax, r.dx};
  return 1;
}

extern "C" void reset_fm_driver() { driver_call(fn_reset); }
extern "C" void set_song_clock(uint16_t divisor) { driver_call(fn_song_clock, divisor); }
extern "C" void set_instruments(far_ptr instruments, uint16_t count) {
  driver_call_far(fn_instruments, instruments, count);
}
extern "C" void start_song(far_ptr music) { driver_call_far(fn_start_song, music); }

extern "C" void play_song() {
  far_ptr song = song_ptr;
  set_fs(song.segment);
  far_ptr instruments{uint16_t(song.offset + read_fs16(song.offset + cmf_instrument_offset)), song.segment};
  far_ptr music{uint16_t(song.offset + read_fs16(song.offset + cmf_music_offset)), song.segment};
  int32_t ticks_per_second = static_cast<int16_t>(read_fs16(song.offset + cmf_ticks_per_second));
  int16_t count = static_cast<int8_t>(read_fs8(song.offset + cmf_instrument_count));

  reset_fm_driver();
  // A header with 0 ticks per second would divide by zero; the driver then
  // keeps its own clock rate.
  if (ticks_per_second != 0) set_song_clock(static_cast<uint16_t>(pit_clock_hz / ticks_per_second));
  if (instruments.offset != 0) set_instruments(instruments, static_cast<uint16_t>(count));
  start_song(music);
}

extern "C" uint16_t song_playing() {
  uint32_t flags = save_flags();
  cli();
  uint8_t status = sound_state.music_status;
  if (status) {
    uint8_t armed = 0xFF;
    asm volatile("xchgb %0, %1" : "+q"(armed), "+m"(sound_state.music_status));
    status = armed;
  }
  restore_flags(flags);
  return status;
}

extern "C" void stop_song() { driver_call(fn_stop_song); }

extern "C" void close_fm_driver() {
  driver_call(fn_close);
  driver_call_far(fn_status_address, previous_status_address);
}

// The driver's other functions, offered for completeness.
extern "C" uint16_t driver_version() { return driver_call(fn_version).ax; }
extern "C" far_ptr set_status_address(far_ptr status) {
  driver_regs r = driver_call_far(fn_status_address, status);
  return far_ptr{r.ax, r.dx};
}
extern "C" uint16_t set_system_clock(uint16_t divisor) { return driver_call(fn_system_clock, divisor).ax; }
extern "C" uint16_t transpose_song(uint16_t semitones) { return driver_call(fn_transpose, semitones).ax; }
extern "C" uint16_t pause_song() { return driver_call(fn_pause).ax; }
extern "C" uint16_t resume_song() { return driver_call(fn_resume).ax; }
extern "C" far_ptr channel_table() {
  driver_regs r = driver_call(fn_channel_table);
  return far_ptr{r.ax, r.dx};
}
extern "C" void set_channel_table_entry(uint8_t index, uint8_t value) {
  if (index > 15) return;
  far_ptr table = channel_table();
  set_fs(table.segment);
  write_fs8(table.offset + index, value);
}
extern "C" uint16_t driver_function_14(uint16_t ax, uint16_t dx, uint16_t cx, uint16_t di) {
  return driver_call(fn_extended, ax, dx, cx, di).ax;
}
