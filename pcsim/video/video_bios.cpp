// Video BIOS services. Text functions work on the 80x25 pages in display
// memory (page p at offset p x 4096, character then attribute). In the
// 256-colour modes the character functions keep the cursor but draw no
// glyphs.
#include "video_bios.h"

#include <cstring>

#include "chipset.h"
#include "video_adapter.h"

namespace pcsim {
namespace {

constexpr unsigned kColumns = 80, kTextRows = 25, kGraphicsRows = 30;
constexpr uint16_t kVbeOk = 0x004F, kVbeFailed = 0x014F;

uint32_t es_di(const BiosRegs& r) { return GuestMemory::linear(r.es, r.di()); }
uint32_t es_dx(const BiosRegs& r) { return GuestMemory::linear(r.es, r.dx()); }

void put_far_ptr(GuestMemory& mem, uint32_t at, uint16_t segment, uint16_t offset) {
  mem.write16(at, offset);
  mem.write16(at + 2, segment);
}

}  // namespace

bool VideoBios::handle_10(BiosRegs& r, GuestMemory& mem) {
  switch (r.ah()) {
    case 0x00: return handle_1000(r, mem);
    case 0x01: handle_1001(r, mem); return true;
    case 0x02: handle_1002(r, mem); return true;
    case 0x03: handle_1003(r, mem); return true;
    case 0x05: handle_1005(r, mem); return true;
    case 0x06: handle_1006(r, mem, true); return true;
    case 0x07: handle_1006(r, mem, false); return true;
    case 0x08: handle_1008(r, mem); return true;
    case 0x09: handle_1009(r, mem, true); return true;
    case 0x0A: handle_1009(r, mem, false); return true;
    case 0x0E: handle_100e(r, mem); return true;
    case 0x0F: handle_100f(r, mem); return true;
    case 0x10: return handle_1010(r, mem);
    case 0x12:
      if (r.bl() != 0x10) return false;
      r.set_bx(0x0003);  // colour, 256 KB of EGA-compatible memory
      r.set_cx(0x0009);  // feature bits 0, switches 9 (EGA 80x25 colour)
      return true;
    case 0x1A:
      if (r.al() != 0x00) return false;
      r.set_al(0x1A);
      r.set_bx(0x0008);  // active: VGA with colour display; no alternate
      return true;
    case 0x4F: return handle_104f(r, mem);
    default: return false;
  }
}

// AH=00h: AL bits 6-0 mode, bit 7 keep display memory. Modes this card does
// not have are ignored, as the IBM BIOS ignores them: nothing changes.
bool VideoBios::handle_1000(BiosRegs& r, GuestMemory& mem) {
  uint8_t mode = r.al() & 0x7F;
  if (!card_.program_mode(mode, r.al() & 0x80)) return true;
  write_mode_bda(mem);
  r.set_al(card_.text_mode_ ? 0x30 : 0x20);
  return true;
}

void VideoBios::write_mode_bda(GuestMemory& mem) {
  bool text = card_.text_mode_;
  mem.write8(kBdaMode, uint8_t(card_.mode_));
  mem.write16(kBdaColumns, kColumns);
  mem.write16(kBdaPageSize, text ? 0x1000 : 0);
  mem.write16(kBdaPageStart, 0);
  for (unsigned p = 0; p < 8; ++p) mem.write16(kBdaCursor + 2 * p, 0);
  mem.write16(kBdaCursorShape, 0x0607);
  mem.write8(kBdaPage, 0);
  mem.write16(kBdaCrtcPort, 0x3D4);
  mem.write8(kBdaModeControl, text ? 0x29 : 0x09);
  mem.write8(kBdaPalette, 0x30);
  mem.write8(kBdaRows, (text ? kTextRows : kGraphicsRows) - 1);
  mem.write16(kBdaCharHeight, 16);
  mem.write8(kBdaEgaMisc, 0x60);
  mem.write8(kBdaVgaFlags, 0x11);
  card_.vga_.crtc[0x0E] = 0;
  card_.vga_.crtc[0x0F] = 0;
}

void VideoBios::handle_1001(BiosRegs& r, GuestMemory& mem) {
  mem.write16(kBdaCursorShape, r.cx());
  card_.vga_.crtc[0x0A] = r.ch();
  card_.vga_.crtc[0x0B] = r.cl();
}

void VideoBios::set_cursor(GuestMemory& mem, unsigned page, unsigned row, unsigned col) {
  page &= 7;
  mem.write16(kBdaCursor + 2 * page, uint16_t((row << 8) | col));
  if (page == mem.read8(kBdaPage)) {
    // CR0E/CR0F: cursor location, in character cells from display memory 0.
    unsigned at = page * 0x800 + row * kColumns + col;
    card_.vga_.crtc[0x0E] = uint8_t(at >> 8);
    card_.vga_.crtc[0x0F] = uint8_t(at);
  }
}

void VideoBios::handle_1002(BiosRegs& r, GuestMemory& mem) { set_cursor(mem, r.bh(), r.dh(), r.dl()); }

void VideoBios::handle_1003(BiosRegs& r, GuestMemory& mem) {
  r.set_dx(mem.read16(kBdaCursor + 2 * (r.bh() & 7)));
  r.set_cx(mem.read16(kBdaCursorShape));
}

void VideoBios::handle_1005(BiosRegs& r, GuestMemory& mem) {
  uint8_t page = r.al() & 7;
  mem.write8(kBdaPage, page);
  mem.write16(kBdaPageStart, page * 0x1000);
  unsigned start = page * 0x800;  // CR0C/CR0D count character cells
  card_.vga_.crtc[0x0C] = uint8_t(start >> 8);
  card_.vga_.crtc[0x0D] = uint8_t(start);
}

void VideoBios::scroll(unsigned top, unsigned left, unsigned bottom, unsigned right, unsigned lines, uint8_t attr,
                       bool up, unsigned page) {
  if (!card_.text_mode_) return;
  if (right >= kColumns) right = kColumns - 1;
  if (bottom >= kTextRows) bottom = kTextRows - 1;
  if (top > bottom || left > right) return;
  unsigned height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = height;
  auto& v = card_.vram_;
  uint32_t mask = card_.vram_mask_;
  for (unsigned i = 0; i < height; ++i) {
    unsigned row = up ? top + i : bottom - i;
    bool from_screen = i + lines < height;
    unsigned src = up ? row + lines : row - lines;
    for (unsigned col = left; col <= right; ++col) {
      uint32_t d = cell(page, row, col);
      if (from_screen) {
        uint32_t s = cell(page, src, col);
        v[d & mask] = v[s & mask];
        v[(d + 1) & mask] = v[(s + 1) & mask];
      } else {
        v[d & mask] = 0x20;
        v[(d + 1) & mask] = attr;
      }
    }
  }
}

void VideoBios::handle_1006(BiosRegs& r, GuestMemory& mem, bool up) {
  scroll(r.ch(), r.cl(), r.dh(), r.dl(), r.al(), r.bh(), up, mem.read8(kBdaPage));
}

void VideoBios::handle_1008(BiosRegs& r, GuestMemory& mem) {
  unsigned page = r.bh() & 7;
  uint16_t pos = mem.read16(kBdaCursor + 2 * page);
  uint32_t at = cell(page, pos >> 8, pos & 0xFF);
  if (!card_.text_mode_) {
    r.set_ax(0);
    return;
  }
  r.set_al(card_.vram_byte(at));
  r.set_ah(card_.vram_byte(at + 1));
}

void VideoBios::handle_1009(BiosRegs& r, GuestMemory& mem, bool with_attr) {
  if (!card_.text_mode_) return;
  unsigned page = r.bh() & 7;
  uint16_t pos = mem.read16(kBdaCursor + 2 * page);
  unsigned start = (pos >> 8) * kColumns + (pos & 0xFF);
  for (unsigned i = 0; i < r.cx() && start + i < kColumns * kTextRows; ++i) {
    uint32_t at = page * 0x1000 + (start + i) * 2;
    card_.vram_[at & card_.vram_mask_] = r.al();
    if (with_attr) card_.vram_[(at + 1) & card_.vram_mask_] = r.bl();
  }
}

// AH=0Eh: BEL is silent, BS moves left within the row, CR to column 0, LF
// down; the last row scrolls the screen up, the new row taking the
// attribute found at the cursor. The character keeps its cell's attribute.
void VideoBios::handle_100e(BiosRegs& r, GuestMemory& mem) {
  unsigned page = mem.read8(kBdaPage) & 7;
  uint16_t pos = mem.read16(kBdaCursor + 2 * page);
  unsigned row = pos >> 8, col = pos & 0xFF;
  unsigned rows = card_.text_mode_ ? kTextRows : kGraphicsRows;
  switch (r.al()) {
    case 0x07: return;
    case 0x08:
      if (col > 0) --col;
      break;
    case 0x0D: col = 0; break;
    case 0x0A: ++row; break;
    default:
      if (card_.text_mode_) card_.vram_[cell(page, row, col) & card_.vram_mask_] = r.al();
      if (++col >= kColumns) {
        col = 0;
        ++row;
      }
      break;
  }
  if (row >= rows) {
    row = rows - 1;
    if (card_.text_mode_) {
      uint8_t attr = card_.vram_byte(cell(page, row, col) + 1);
      scroll(0, 0, kTextRows - 1, kColumns - 1, 1, attr, true, page);
    }
  }
  set_cursor(mem, page, row, col);
}

void VideoBios::handle_100f(BiosRegs& r, GuestMemory& mem) {
  r.set_al(mem.read8(kBdaMode));
  r.set_ah(uint8_t(mem.read16(kBdaColumns)));
  r.ebx = (r.ebx & 0xFFFF00FFu) | (uint32_t(mem.read8(kBdaPage)) << 8);
}

// AH=10h: attribute palette and DAC.
bool VideoBios::handle_1010(BiosRegs& r, GuestMemory& mem) {
  auto& vga = card_.vga_;
  auto& dac = card_.dac_;
  switch (r.al()) {
    case 0x00:  // set palette register BL to BH
      if (r.bl() < 16) vga.attr[r.bl()] = r.bh();
      return true;
    case 0x01: vga.attr[0x11] = r.bh(); return true;  // overscan
    case 0x02: {                                      // ES:DX: 16 palette registers and the overscan
      uint32_t at = es_dx(r);
      for (unsigned i = 0; i < 16; ++i) vga.attr[i] = mem.read8(at + i);
      vga.attr[0x11] = mem.read8(at + 16);
      return true;
    }
    case 0x03:  // BL = 1 blink, 0 background intensity (AR10 bit 3)
      vga.attr[0x10] = (vga.attr[0x10] & ~0x08) | (r.bl() ? 0x08 : 0);
      return true;
    case 0x07: r.ebx = (r.ebx & 0xFFFF00FFu) | (uint32_t(vga.attr[r.bl() & 0x0F]) << 8); return true;
    case 0x10:  // one DAC register: BX index, DH red, CH green, CL blue
      dac.set_entry(r.bx(), r.dh(), r.ch(), r.cl());
      return true;
    case 0x12: {  // block: BX first, CX count, ES:DX table of R, G, B bytes
      uint32_t at = es_dx(r);
      for (unsigned i = 0; i < r.cx(); ++i, at += 3)
        dac.set_entry(r.bx() + i, mem.read8(at), mem.read8(at + 1), mem.read8(at + 2));
      return true;
    }
    case 0x15: {
      const auto& t = dac.table();
      unsigned i = (r.bx() & 0xFF) * 3;
      r.edx = (r.edx & 0xFFFF00FFu) | (uint32_t(t[i]) << 8);
      r.set_cx(uint16_t((t[i + 1] << 8) | t[i + 2]));
      return true;
    }
    case 0x17: {
      const auto& t = dac.table();
      uint32_t at = es_dx(r);
      for (unsigned i = 0; i < r.cx(); ++i)
        for (unsigned c = 0; c < 3; ++c) mem.write8(at++, t[((r.bx() + i) & 0xFF) * 3 + c]);
      return true;
    }
    default: return false;
  }
}

// AH=4Fh. A card without a VBE leaves every register as it was, so that AX
// still reads 4F00h (no "4Fh" in AL: not supported). A VBE that is told to
// refuse (vesa_answers_014f) reports failure to 4F00h.
bool VideoBios::handle_104f(BiosRegs& r, GuestMemory& mem) {
  if (!card_.chipset_->has_vbe()) return true;
  switch (r.al()) {
    case 0x00:
      if (card_.config_.vesa_answers_014f) {
        r.set_ax(kVbeFailed);
        return true;
      }
      handle_104f00(r, mem);
      return true;
    case 0x01: handle_104f01(r, mem); return true;
    case 0x02: handle_104f02(r, mem); return true;
    case 0x03:
      r.set_bx(card_.mode_);
      r.set_ax(kVbeOk);
      return true;
    case 0x05: handle_104f05(r); return true;
    default: r.set_ax(kVbeFailed); return true;
  }
}

// VbeInfoBlock at ES:DI: 256 bytes, or 512 when the caller asked for VBE 2.0
// information by putting "VBE2" there. The mode list and the OEM strings are
// placed in the block's own reserved area (256-byte form) or OEM data area
// (512-byte form), so they stay valid as long as the caller's buffer does.
void VideoBios::handle_104f00(BiosRegs& r, GuestMemory& mem) {
  uint32_t at = es_di(r);
  bool vbe2 =
      mem.read8(at) == 'V' && mem.read8(at + 1) == 'B' && mem.read8(at + 2) == 'E' && mem.read8(at + 3) == '2';
  unsigned size = vbe2 ? 512 : 256;
  for (unsigned i = 0; i < size; ++i) mem.write8(at + i, 0);
  const char sig[] = "VESA";
  for (unsigned i = 0; i < 4; ++i) mem.write8(at + i, uint8_t(sig[i]));
  mem.write16(at + 0x04, 0x0200);  // VbeVersion 2.0
  mem.write16(at + 0x0A, 0);       // Capabilities: 6-bit DAC, VGA compatible
  mem.write16(at + 0x0C, 0);
  mem.write16(at + 0x12, uint16_t(card_.vram_.size() >> 16));  // TotalMemory, 64 KB units
  uint16_t data = vbe2 ? 0x100 : 0x22;                         // where our strings and list go
  uint16_t modes = data, oem = data + 4;
  mem.write16(at + modes, 0x0101);
  mem.write16(at + modes + 2, 0xFFFF);
  const char name[] = "pcsim SVGA";
  for (unsigned i = 0; i < sizeof name; ++i) mem.write8(at + oem + i, uint8_t(name[i]));
  put_far_ptr(mem, at + 0x06, r.es, uint16_t(r.di() + oem));    // OemStringPtr
  put_far_ptr(mem, at + 0x0E, r.es, uint16_t(r.di() + modes));  // VideoModePtr
  if (vbe2) {
    mem.write16(at + 0x14, 0x0100);                             // OemSoftwareRev
    put_far_ptr(mem, at + 0x16, r.es, uint16_t(r.di() + oem));  // OemVendorNamePtr
    put_far_ptr(mem, at + 0x1A, r.es, uint16_t(r.di() + oem));  // OemProductNamePtr
    put_far_ptr(mem, at + 0x1E, r.es, uint16_t(r.di() + oem));  // OemProductRevPtr
  }
  r.set_ax(kVbeOk);
}

// ModeInfoBlock for 101h. WinFuncPtr is 0: the window moves through 4F05h
// only.
void VideoBios::handle_104f01(BiosRegs& r, GuestMemory& mem) {
  if ((r.cx() & 0x3FFF) != 0x101) {
    r.set_ax(kVbeFailed);
    return;
  }
  uint32_t at = es_di(r);
  for (unsigned i = 0; i < 256; ++i) mem.write8(at + i, 0);
  mem.write16(at + 0x00, 0x001B);  // supported, extended info, colour, graphics
  mem.write8(at + 0x02, 0x07);     // WinAAttributes: exists, readable, writable
  mem.write8(at + 0x03, 0x00);     // WinBAttributes: no window B
  mem.write16(at + 0x04, uint16_t(card_.config_.vesa_granularity_kb));   // WinGranularity (KB)
  mem.write16(at + 0x06, 64);                                            // WinSize (KB)
  mem.write16(at + 0x08, 0xA000);                                        // WinASegment
  mem.write16(at + 0x0A, 0x0000);                                        // WinBSegment
  mem.write16(at + 0x10, 640);                                           // BytesPerScanLine
  mem.write16(at + 0x12, 640);                                           // XResolution
  mem.write16(at + 0x14, 480);                                           // YResolution
  mem.write8(at + 0x16, 8);                                              // XCharSize
  mem.write8(at + 0x17, 16);                                             // YCharSize
  mem.write8(at + 0x18, 1);                                              // NumberOfPlanes
  mem.write8(at + 0x19, 8);                                              // BitsPerPixel
  mem.write8(at + 0x1A, 1);                                              // NumberOfBanks
  mem.write8(at + 0x1B, 4);                                              // MemoryModel: packed pixel
  mem.write8(at + 0x1C, 0);                                              // BankSize
  mem.write8(at + 0x1D, uint8_t(card_.vram_.size() / (640 * 480) - 1));  // NumberOfImagePages
  mem.write8(at + 0x1E, 1);                                              // reserved, 1 for VBE 1.2 and later
  r.set_ax(kVbeOk);
}

// BX bits 8-0 mode, bit 14 linear frame buffer (none here), bit 15 keep
// display memory. Standard modes (below 100h) go through the ordinary
// mode set.
void VideoBios::handle_104f02(BiosRegs& r, GuestMemory& mem) {
  uint16_t bx = r.bx();
  uint16_t mode = bx & 0x1FF;
  bool keep = bx & 0x8000;
  if ((bx & 0x4000) || (mode != 0x101 && mode >= 0x100) || !card_.program_mode(mode, keep)) {
    r.set_ax(kVbeFailed);
    return;
  }
  write_mode_bda(mem);
  r.set_ax(kVbeOk);
}

// BH=00h set, 01h get; BL=00h window A. Position in granularity units; a
// position past the installed memory is refused and changes nothing.
void VideoBios::handle_104f05(BiosRegs& r) {
  uint32_t unit = card_.config_.vesa_granularity_kb * 1024u;
  if (r.bl() != 0 || unit == 0 || r.bh() > 1) {
    r.set_ax(kVbeFailed);
    return;
  }
  if (r.bh() == 1) {
    r.set_dx(uint16_t(card_.chipset_->vbe_window() / unit));
    r.set_ax(kVbeOk);
    return;
  }
  uint32_t offset = uint32_t(r.dx()) * unit;
  if (offset >= card_.vram_.size()) {
    r.set_ax(kVbeFailed);
    return;
  }
  card_.chipset_->vbe_set_window(offset);
  r.set_ax(kVbeOk);
}

}  // namespace pcsim
