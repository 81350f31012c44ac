// PC platform services: BIOS/DOS calls through one register record, port I/O,
// far memory through FS/GS, the interrupt flag and the vector table.
//
// The program is built with g++ -m16: 386 code running in real mode, tiny
// model (CS = DS = SS, one segment of at most 64 KB). The compiler never
// touches FS or GS, so far memory goes through them; ES is not assumed to
// survive compiled code and is loaded wherever an instruction needs it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "record_offsets.h"

// ---------------------------------------------------------------- registers

// The order of the 32-bit words is that of PUSHAD/POPAD, so the assembly of
// intcall moves the whole record with one POPAD/PUSHAD each way.
struct biosregs {
  union {
    struct {
      uint32_t edi, esi, ebp, _esp, ebx, edx, ecx, eax;
      uint32_t _fsgs, _dses;
      uint32_t eflags;
    };
    struct {
      uint16_t di, hdi, si, hsi, bp, hbp, _sp, _hsp;
      uint16_t bx, hbx, dx, hdx, cx, hcx, ax, hax;
      uint16_t gs, fs, es, ds;
      uint16_t flags, hflags;
    };
    struct {
      uint8_t dil, dih, edi2, edi3, sil, sih, esi2, esi3;
      uint8_t bpl, bph, ebp2, ebp3, _spl, _sph, _esp2, _esp3;
      uint8_t bl, bh, ebx2, ebx3, dl, dh, edx2, edx3;
      uint8_t cl, ch, ecx2, ecx3, al, ah, eax2, eax3;
    };
  };
};

static_assert(offsetof(biosregs, ecx) == BIOSREGS_ECX);
static_assert(sizeof(biosregs) == BIOSREGS_SIZE && BIOSREGS_SIZE == 4 * BIOSREGS_DWORDS);

constexpr uint16_t flag_carry = 1u << 0;
constexpr uint16_t flag_zero = 1u << 6;
constexpr uint16_t flag_interrupt = 1u << 9;

// Fills a record with zeroes and DS = ES = the program's segment.
void init_regs(biosregs* regs);

// Raises software interrupt `number` with the registers of `in` (FLAGS stay
// the caller's: the interrupt flag is as the caller has it) and stores all
// registers and FLAGS as the service left them in `out` (may be null).
extern "C" void intcall(uint8_t number, const biosregs* in, biosregs* out);

// ---------------------------------------------------------------- ports

// Distinct types for ports, register indices and values: an argument in the
// wrong place does not compile.
enum class io_port : uint16_t {};
enum class reg_index : uint8_t {};

constexpr io_port port_at(uint16_t p) { return static_cast<io_port>(p); }
constexpr io_port operator+(io_port base, uint16_t offset) {
  return static_cast<io_port>(static_cast<uint16_t>(base) + offset);
}
constexpr reg_index reg(uint8_t i) { return static_cast<reg_index>(i); }

static inline void outb(io_port port, uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(static_cast<uint16_t>(port)));
}
static inline uint8_t inb(io_port port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(static_cast<uint16_t>(port)));
  return v;
}
// One 16-bit write to an index port: index in the low byte (to `port`),
// value in the high byte (to `port` + 1), which sets register `index` of the
// index/data pair.
static inline void out_index(io_port port, reg_index index, uint8_t value) {
  uint16_t word = static_cast<uint8_t>(index) | (uint16_t(value) << 8);
  asm volatile("outw %0, %1" : : "a"(word), "Nd"(static_cast<uint16_t>(port)));
}
// Selects register `index` and reads it back from the data port.
static inline uint8_t in_index(io_port port, reg_index index) {
  outb(port, static_cast<uint8_t>(index));
  return inb(port + 1);
}

// Block port transfers (REP INSB / REP OUTSB, 80186 and later) between a port
// and a buffer in the program's segment.
static inline void insb_block(io_port port, uint8_t* buffer, uint16_t count) {
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%ds\n\t"
      "popw %%es\n\t"
      "cld\n\t"
      "rep insb\n\t"
      "popw %%es"
      : "+D"(buffer), "+c"(count)
      : "d"(static_cast<uint16_t>(port))
      : "memory");
}
static inline void outsb_block(io_port port, const uint8_t* buffer, uint16_t count) {
  asm volatile("cld\n\trep outsb" : "+S"(buffer), "+c"(count) : "d"(static_cast<uint16_t>(port)) : "memory");
}

// ---------------------------------------------------------------- far memory

// As a far JMP or CALL through memory (m16:16) reads it: offset word, then
// segment word. keyboard/filter_isr.S and the driver's entry.S jump through
// such records.
struct far_ptr {
  uint16_t offset;
  uint16_t segment;
};
static_assert(offsetof(far_ptr, offset) == 0 && offsetof(far_ptr, segment) == 2 && sizeof(far_ptr) == 4);

static inline void set_fs(uint16_t segment) { asm volatile("movw %0, %%fs" : : "rm"(segment)); }
static inline void set_gs(uint16_t segment) { asm volatile("movw %0, %%gs" : : "rm"(segment)); }

static inline uint8_t read_fs8(uint16_t offset) {
  uint8_t v;
  asm volatile("movb %%fs:(%1), %0" : "=q"(v) : "r"(static_cast<uint32_t>(offset)) : "memory");
  return v;
}
static inline uint16_t read_fs16(uint16_t offset) {
  uint16_t v;
  asm volatile("movw %%fs:(%1), %0" : "=r"(v) : "r"(static_cast<uint32_t>(offset)) : "memory");
  return v;
}
static inline void write_fs8(uint16_t offset, uint8_t v) {
  asm volatile("movb %0, %%fs:(%1)" : : "q"(v), "r"(static_cast<uint32_t>(offset)) : "memory");
}
static inline void write_fs16(uint16_t offset, uint16_t v) {
  asm volatile("movw %0, %%fs:(%1)" : : "r"(v), "r"(static_cast<uint32_t>(offset)) : "memory");
}
static inline int8_t read_gs_signed8(uint16_t offset) {
  int8_t v;
  asm volatile("movb %%gs:(%1), %0" : "=q"(v) : "r"(static_cast<uint32_t>(offset)) : "memory");
  return v;
}

// The program's own segment (CS = DS = SS in the tiny model).
static inline uint16_t program_segment() {
  uint16_t s;
  asm("movw %%cs, %0" : "=r"(s));
  return s;
}
// Far pointer to an object in the program's segment.
static inline far_ptr far_of(const void* near_object) {
  return far_ptr{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(near_object)), program_segment()};
}

// Copies `count` bytes (or words) from src to dst, in ascending order.
void far_copy(far_ptr dst, far_ptr src, uint16_t count);
void far_copy_words(far_ptr dst, far_ptr src, uint16_t count);

// ---------------------------------------------------------------- interrupts

static inline void cli() { asm volatile("cli" : : : "memory"); }
static inline void sti() { asm volatile("sti" : : : "memory"); }
static inline uint32_t save_flags() {
  uint32_t f;
  asm volatile("pushfl\n\tpopl %0" : "=rm"(f) : : "memory");
  return f;
}
static inline void restore_flags(uint32_t f) { asm volatile("pushl %0\n\tpopfl" : : "g"(f) : "memory", "cc"); }

// The real-mode vector table at 0000:0000, four bytes a vector: offset word
// at 4n, segment word at 4n + 2. Callers disable interrupts around a change.
static inline uint16_t vector_offset_word(uint8_t n) {
  set_fs(0);
  return read_fs16(uint16_t(n) * 4);
}
static inline uint16_t vector_segment_word(uint8_t n) {
  set_fs(0);
  return read_fs16(uint16_t(n) * 4 + 2);
}
static inline void set_vector_offset_word(uint8_t n, uint16_t v) {
  set_fs(0);
  write_fs16(uint16_t(n) * 4, v);
}
static inline void set_vector_segment_word(uint8_t n, uint16_t v) {
  set_fs(0);
  write_fs16(uint16_t(n) * 4 + 2, v);
}

// ---------------------------------------------------------------- far calls

// Registers of a far call to a loaded driver: the function number travels in
// BX, arguments in AX, CX, DX and DI; results come back in AX and DX and the
// carry flag.
struct driver_regs {
  uint16_t ax, bx, cx, dx, di;
  uint16_t flags;  // FLAGS on return (carry flag = bit 0)
};
static_assert(offsetof(driver_regs, ax) == DRIVER_REGS_AX && offsetof(driver_regs, bx) == DRIVER_REGS_BX &&
              offsetof(driver_regs, cx) == DRIVER_REGS_CX && offsetof(driver_regs, dx) == DRIVER_REGS_DX &&
              offsetof(driver_regs, di) == DRIVER_REGS_DI && offsetof(driver_regs, flags) == DRIVER_REGS_FLAGS);
extern "C" void far_call_driver(const far_ptr* entry, driver_regs* regs);

// ---------------------------------------------------------------- keyboard BIOS

// INT 16h function 01h: 0 when no keystroke waits, otherwise the waiting
// keystroke's word (scan code high, character low), with a word of 0 given
// as FFFFh so that every waiting key is non-zero. The key stays buffered.
uint16_t key_available();
