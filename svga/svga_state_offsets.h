// Byte offsets of the fields of svga_state_t, the one display record. Its
// readers are C++ (svga.h, which pins every offset with static_assert),
// put_pixel.S (a .S file goes through the C preprocessor, so it sees these
// too) and the tests on the emulated PC, which read the fields from the
// record's symbol. A field added to the record is added here, or the build
// stops at svga.h.
#ifndef SVGA_STATE_OFFSETS_H
#define SVGA_STATE_OFFSETS_H

#define SVGA_STATE_BANK_ROUTINE 0
#define SVGA_STATE_CURRENT_BANK 4
#define SVGA_STATE_SVGA_PRESENT 6
#define SVGA_STATE_IS_TSENG 8
#define SVGA_STATE_IS_ET4000 10
#define SVGA_STATE_IS_PARADISE 12
#define SVGA_STATE_IS_TRIDENT 14
#define SVGA_STATE_IS_VESA 16
#define SVGA_STATE_DETECT_DONE 18
#define SVGA_STATE_DETECT_RESULT 20
#define SVGA_STATE_SCREEN_WIDTH 22
#define SVGA_STATE_SCREEN_HEIGHT 24

#endif
