// The record through which entry.S hands a far call to driver_dispatch and
// takes the results back. entry.S addresses it by the offsets below (a .S
// file goes through the C preprocessor); the C++ side pins them with
// static_assert, so that a changed field stops the build.
#ifndef FMDRIVER_CALL_FRAME_H
#define FMDRIVER_CALL_FRAME_H

#define CALL_FRAME_AX 0
#define CALL_FRAME_BX 2
#define CALL_FRAME_CX 4
#define CALL_FRAME_DX 6
#define CALL_FRAME_DI 8
#define CALL_FRAME_RESULT_AX 10
#define CALL_FRAME_RESULT_DX 12
#define CALL_FRAME_RESULT_FLAGS 14

// Bits of result_flags.
#define CALL_FRAME_CARRY 1   // the carry flag goes back set
#define CALL_FRAME_HAS_DX 2  // DX is a result

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

extern "C" {
// Filled by entry.S before driver_dispatch; the results go back from here.
struct call_frame_t {
  uint16_t ax, bx, cx, dx, di;
  uint16_t result_ax, result_dx;
  uint8_t result_flags;  // CALL_FRAME_CARRY, CALL_FRAME_HAS_DX
};
extern call_frame_t call_frame;
}
static_assert(offsetof(call_frame_t, ax) == CALL_FRAME_AX && offsetof(call_frame_t, bx) == CALL_FRAME_BX &&
              offsetof(call_frame_t, cx) == CALL_FRAME_CX && offsetof(call_frame_t, dx) == CALL_FRAME_DX &&
              offsetof(call_frame_t, di) == CALL_FRAME_DI);
static_assert(offsetof(call_frame_t, result_ax) == CALL_FRAME_RESULT_AX &&
              offsetof(call_frame_t, result_dx) == CALL_FRAME_RESULT_DX &&
              offsetof(call_frame_t, result_flags) == CALL_FRAME_RESULT_FLAGS);
#endif

#endif
