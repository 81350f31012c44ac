// The card's video BIOS, answered at high level: INT 10h functions named
// after their AH (and AL) as handle_10xx, and the VESA BIOS Extension as
// handle_104fxx on cards that have one.
#pragma once
#include <cstdint>

#include "../bios_regs.h"
#include "../guest_memory.h"

namespace pcsim {

class VideoAdapter;

class VideoBios {
 public:
  explicit VideoBios(VideoAdapter& card) : card_(card) {}
  bool handle_10(BiosRegs& r, GuestMemory& mem);
  void write_mode_bda(GuestMemory& mem);

  // BIOS data area fields the video BIOS keeps (segment 0040h).
  static constexpr uint32_t kBdaMode = 0x449, kBdaColumns = 0x44A, kBdaPageSize = 0x44C, kBdaPageStart = 0x44E,
                            kBdaCursor = 0x450, kBdaCursorShape = 0x460, kBdaPage = 0x462, kBdaCrtcPort = 0x463,
                            kBdaModeControl = 0x465, kBdaPalette = 0x466, kBdaRows = 0x484, kBdaCharHeight = 0x485,
                            kBdaEgaMisc = 0x487, kBdaVgaFlags = 0x489;

 private:
  bool handle_1000(BiosRegs& r, GuestMemory& mem);                  // set mode
  void handle_1001(BiosRegs& r, GuestMemory& mem);                  // cursor shape
  void handle_1002(BiosRegs& r, GuestMemory& mem);                  // set cursor position
  void handle_1003(BiosRegs& r, GuestMemory& mem);                  // get cursor position
  void handle_1005(BiosRegs& r, GuestMemory& mem);                  // select page
  void handle_1006(BiosRegs& r, GuestMemory& mem, bool up);         // scroll (06h up, 07h down)
  void handle_1008(BiosRegs& r, GuestMemory& mem);                  // read character and attribute
  void handle_1009(BiosRegs& r, GuestMemory& mem, bool with_attr);  // 09h / 0Ah write character
  void handle_100e(BiosRegs& r, GuestMemory& mem);                  // teletype
  void handle_100f(BiosRegs& r, GuestMemory& mem);                  // get mode
  bool handle_1010(BiosRegs& r, GuestMemory& mem);                  // palette and DAC
  bool handle_104f(BiosRegs& r, GuestMemory& mem);                  // VBE

  void handle_104f00(BiosRegs& r, GuestMemory& mem);
  void handle_104f01(BiosRegs& r, GuestMemory& mem);
  void handle_104f02(BiosRegs& r, GuestMemory& mem);
  void handle_104f05(BiosRegs& r);

  uint32_t cell(unsigned page, unsigned row, unsigned col) const { return page * 0x1000 + (row * 80 + col) * 2; }
  void scroll(unsigned top, unsigned left, unsigned bottom, unsigned right, unsigned lines, uint8_t attr, bool up,
              unsigned page);
  void set_cursor(GuestMemory& mem, unsigned page, unsigned row, unsigned col);

  VideoAdapter& card_;
};

}  // namespace pcsim
