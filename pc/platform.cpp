// PC platform services that need more than an inline helper.
#include "platform.h"

void init_regs(biosregs* regs) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(regs);
  for (unsigned i = 0; i < sizeof(*regs); ++i) bytes[i] = 0;
  regs->ds = program_segment();
  regs->es = program_segment();
}

// DS:SI -> ES:DI, with the compiler's DS and ES put back afterwards.
// clang-format off
#define FAR_COPY(instruction)                                            \
  asm volatile(                                                          \
      "pushw %%ds\n\t"                                                    \
      "pushw %%es\n\t"                                                    \
      "movw %w[dseg], %%es\n\t"                                           \
      "movw %w[sseg], %%ds\n\t"                                           \
      "cld\n\t"                                                           \
      "rep " instruction "\n\t"                                           \
      "popw %%es\n\t"                                                     \
      "popw %%ds"                                                        \
      : "+S"(src.offset), "+D"(dst.offset), "+c"(count)                  \
      : [dseg] "r"(dst.segment), [sseg] "r"(src.segment)                 \
      : "memory")
// clang-format on

void far_copy(far_ptr dst, far_ptr src, uint16_t count) { FAR_COPY("movsb"); }
void far_copy_words(far_ptr dst, far_ptr src, uint16_t count) { FAR_COPY("movsw"); }

uint16_t key_available() {
  biosregs in, out;
  init_regs(&in);
  in.ah = 0x01;  // check for keystroke: ZF set when the buffer is empty
  intcall(0x16, &in, &out);
  if (out.flags & flag_zero) return 0;
  return out.ax ? out.ax : 0xFFFF;
}
