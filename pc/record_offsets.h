// Byte offsets of the records that pc/bios_call.S moves between memory and
// the registers: biosregs (intcall) and driver_regs (far_call_driver). A .S
// file goes through the C preprocessor, so the assembly takes its offsets
// from here; platform.h pins each against the C++ record with static_assert.
#ifndef PC_RECORD_OFFSETS_H
#define PC_RECORD_OFFSETS_H

// biosregs: PUSHAD order (EDI ESI EBP ESP EBX EDX ECX EAX), then GS FS ES DS
// and EFLAGS, eleven dwords in all.
#define BIOSREGS_ECX 24
#define BIOSREGS_DWORDS 11
#define BIOSREGS_SIZE 44

// driver_regs: the registers of a far call into a loaded driver.
#define DRIVER_REGS_AX 0
#define DRIVER_REGS_BX 2
#define DRIVER_REGS_CX 4
#define DRIVER_REGS_DX 6
#define DRIVER_REGS_DI 8
#define DRIVER_REGS_FLAGS 10

#endif
