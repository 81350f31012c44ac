// Adapter detection and the mode sets. The probes run in the order Paradise,
// VESA BIOS, Trident, Tseng; the first that succeeds decides.
#include "svga.h"

extern uint16_t svga_found;
extern uint16_t vesa_granularity_kb;

// VBE controller information (256 bytes; 262 reserved). Nothing reads it
// afterwards; only the BIOS's answer in AX counts.
uint8_t vesa_info_buffer[262];
// VBE mode information of mode 101h: only the window granularity is used.
uint8_t vesa_mode_info[256];

typedef void (*probe_select_t)(uint16_t value);

// Probe byte: the first character cell of the colour text screen, which is
// what the display shows while detection runs.
constexpr uint16_t text_segment = 0xB800;

static uint8_t read_probe_byte() {
  set_fs(text_segment);
  return read_fs8(0);
}
static void write_probe_byte(uint8_t v) {
  set_fs(text_segment);
  write_fs8(0, v);
}

extern "C" void paradise_probe_select(uint16_t value) {
  out_index(graphics_index, reg(0x09), uint8_t(value));
}

// One pattern test: the low byte goes to bank_a, the high byte to bank_b;
// when the select has no effect both land in one byte and the low one is lost.
extern "C" uint16_t probe_pattern(probe_select_t select, uint16_t bank_a, uint16_t bank_b,
                                  uint16_t pattern) {
  uint8_t low = pattern & 0xFF, high = pattern >> 8;
  select(bank_a);
  uint8_t old_a = read_probe_byte();
  write_probe_byte(low);
  select(bank_b);
  uint8_t old_b = read_probe_byte();
  write_probe_byte(high);
  select(bank_a);
  uint8_t diff_a = read_probe_byte() ^ low;
  select(bank_b);
  uint8_t diff_b = read_probe_byte() ^ high;
  select(bank_b);
  write_probe_byte(old_b);
  select(bank_a);
  write_probe_byte(old_a);
  select(0);
  return diff_a == 0 && diff_b == 0;
}

extern "C" uint16_t probe_banking(probe_select_t select, uint16_t bank_a, uint16_t bank_b) {
  if (!probe_pattern(select, bank_a, bank_b, 0x1234)) return 0;
  return probe_pattern(select, bank_a, bank_b, 0x4321);
}

static bool paradise_test() {
  if (in_index(graphics_index, reg(0x09)) != 0x00) return false;
  out_index(graphics_index, reg(0x0F), 0x05);  // unlock
  if (!probe_banking(paradise_probe_select, 1, 0)) return false;
  // GC 0Bh bits 7-6: installed memory; 80h (512 KB) and C0h (1 MB) pass.
  uint8_t memory = in_index(graphics_index, reg(0x0B)) & 0xC0;
  return memory != 0x00 && memory != 0x40;
}

static bool vesa_test() {
  biosregs r, out;
  init_regs(&r);
  r.ax = 0x4F00;  // VBE controller information into ES:DI
  r.di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(vesa_info_buffer));
  intcall(0x10, &r, &out);
  return out.ax == 0x004F;  // AL = 4Fh supported, AH = 00h successful
}

static bool trident_test() {
  uint8_t version = in_index(sequencer_index, reg(0x0B));  // chip version register
  return version >= 0x02 && version <= 0x0F;
}

// CRTC 33h exists on the ET4000 only: both halves of the test must hold.
static bool et4000_test() {
  uint8_t saved = in_index(crtc_index, reg(0x33));
  out_index(crtc_index, reg(0x33), 0x0A);
  if ((in_index(crtc_index, reg(0x33)) & 0x0F) != 0x0A) return false;
  out_index(crtc_index, reg(0x33), 0x05);
  if ((in_index(crtc_index, reg(0x33)) & 0x0F) != 0x05) return false;
  out_index(crtc_index, reg(0x33), saved);
  outb(hercules_compat, 0x03);  // ET4000 key
  outb(mode_control, 0xA0);
  return true;
}

// Segment select 3CDh keeps every bit on both Tseng chips.
static bool tseng_segment_test() {
  uint8_t saved = inb(tseng_segment_select);
  outb(tseng_segment_select, 0xAA);
  if (inb(tseng_segment_select) != 0xAA) return false;
  outb(tseng_segment_select, 0x55);
  if (inb(tseng_segment_select) != 0x55) return false;
  outb(tseng_segment_select, saved);
  return true;
}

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
    if (tseng_segment_test()) {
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

static void set_bios_mode(uint16_t ax) {
  biosregs r;
  init_regs(&r);
  r.ax = ax;
  intcall(0x10, &r, nullptr);
}

// Window granularity of VBE mode 101h, in KB; 64 when the BIOS gives none.
static uint16_t read_vesa_granularity() {
  biosregs r, out;
  init_regs(&r);
  r.ax = 0x4F01;
  r.cx = 0x0101;
  r.di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(vesa_mode_info));
  intcall(0x10, &r, &out);
  uint16_t granularity = vesa_mode_info[4] | (vesa_mode_info[5] << 8);  // WinGranularity
  if (out.ax != 0x004F || granularity == 0 || granularity > 64) return 64;
  return granularity;
}

extern "C" void set_svga_mode() {
  svga_state_t& s = svga_state;
  if (s.is_vesa) {
    biosregs r;
    init_regs(&r);
    r.ax = 0x4F02;
    r.bx = 0x0101;  // 640 x 480, 256 colours
    intcall(0x10, &r, nullptr);
    vesa_granularity_kb = read_vesa_granularity();
  } else if (s.is_trident) {
    set_bios_mode(0x005D);
  } else if (s.is_paradise) {
    set_bios_mode(0x005F);
  } else if (s.is_tseng) {
    set_bios_mode(0x002E);
  } else {
    return;
  }
  s.current_bank = 0xFFFF;  // no pixel lies in bank FFFFh: the first write selects its bank
  s.screen_width = 640;
  s.screen_height = 480;
}

extern "C" void set_text_mode() { set_bios_mode(0x0003); }
