// What the machine is made of, as its devices see it: the adapter, the sound
// card, the processor model, scripted keys, the OPL write record, and why a
// run stops. The devices include this, never machine.h, which is the
// machine's own face.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pcsim {

enum class AdapterFamily { vga, paradise, vesa, trident, et3000, et4000 };

struct AdapterConfig {
  AdapterFamily family = AdapterFamily::vesa;
  unsigned vram_kb = 1024;            // 512 or 1024
  unsigned vesa_granularity_kb = 64;  // 4, 16 or 64 (VESA only)

  // Fault and variant knobs. Defaults are a healthy card of the family.
  bool vesa_answers_014f = false;        // 4F00h returns AX = 014Fh
  bool paradise_also_vesa = false;       // a Paradise card with a VBE BIOS too
  uint8_t paradise_memory_bits = 0x80;   // GC 0Bh bits 7-6: 00, 40h, 80h (512 KB), C0h (1 MB)
  uint8_t paradise_gc09_initial = 0x00;  // what GC 09h reads before anything is written
  uint8_t trident_version = 0x03;        // SR 0Bh version register
  uint8_t et4000_crtc33_mask = 0xFF;     // writable bits of CRTC 33h on an ET4000
  uint8_t tseng_3cd_mask = 0xFF;         // bits of 3CDh that keep what is written
};

struct SoundConfig {
  enum class Kind { none, sound_blaster, fm_only } kind = Kind::none;
  // A card's base port, 210h-280h; an fm_only card at 388h is an AdLib,
  // whose chip answers at 388h/389h alone.
  uint16_t base = 0x220;

  // DSP knobs
  unsigned dsp_ready_on_read = 1;          // AAh on the n-th read of base+0Ah after reset
  std::optional<uint8_t> dsp_ident_reply;  // reply to E0h,C6h instead of 39h
  bool dsp_write_busy_forever = false;     // base+0Ch bit 7 never clears
  // OPL knobs (the OPL also answers at 388h/389h)
  bool opl_absent = false;
  bool opl_timer_flags_never_set = false;
  uint8_t opl_status_low_bits = 0;  // ORed into bits 4-0 of every status read
};

// A scan-code byte delivered on IRQ 1. Each event fires once, either at an
// emulated time or when execution first reaches a symbol, plus a delay.
struct KeyEvent {
  std::optional<uint64_t> at_us;  // absolute emulated microseconds
  std::string on_symbol;          // or: first entry into this function
  uint64_t delay_us = 0;          // after the trigger
  std::vector<uint8_t> bytes;     // make/break/prefix bytes, sent ~1 ms apart
};

// Processors older than the 386, as far as a program can tell them apart in
// real mode: PUSHF shows FLAGS bits 12-15 stuck at 1 on an 8086/80186 and at
// 0 on a 286. An instruction they do not have (an operand- or address-size
// prefix, FS or GS, a 386 0Fh opcode) stops the run as a CPU fault, where the
// real processor would go astray.
enum class CpuModel { i386, i286, i8086 };

struct OplWrite {
  uint64_t time_ns;
  uint8_t reg, value;
};

// Why a run stops. halted: HLT with interrupts disabled or nothing left that
// could wake the CPU.
enum class StopReason {
  exited,
  breakpoint,
  returned,
  instruction_limit,
  time_limit,
  cpu_fault,
  reboot,
  halted,
  paused
};
const char* to_string(StopReason r);

}  // namespace pcsim
