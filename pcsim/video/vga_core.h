// The IBM VGA register files common to every card we model. Register bits are
// kept as written (unknown bits included); only the fields the emulation acts
// on are decoded, by the accessors below.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace pcsim {

// Colour look-up table (the RAMDAC, INMOS G171-style).
//   3C6h  pixel mask: ANDed with the pixel index by the display path; kept.
//   3C7h  write: read index (starts a read of that entry); read: DAC state,
//         00b after 3C8h was written, 11b after 3C7h was written.
//   3C8h  write index (starts a write at that entry); read: the write index.
//   3C9h  data: red, green, blue in turn, 6 bits each (bits 7-6 are dropped
//         on write, read as 0). A written entry takes effect with its third
//         byte, from a buffer; each index moves to the next entry by itself
//         after every third byte, wrapping from 255 to 0.
class VgaDac {
 public:
  VgaDac() { table_.fill(0); }

  void write_read_index(uint8_t i) {
    read_index_ = i;
    read_phase_ = 0;
    state_ = 3;
  }
  void write_write_index(uint8_t i) {
    write_index_ = i;
    write_phase_ = 0;
    state_ = 0;
  }
  uint8_t read_state() const { return state_; }
  uint8_t read_write_index() const { return write_index_; }
  void write_mask(uint8_t m) { mask_ = m; }
  uint8_t mask() const { return mask_; }

  uint8_t read_data() {
    uint8_t v = table_[read_index_ * 3 + read_phase_];
    if (++read_phase_ == 3) {
      read_phase_ = 0;
      ++read_index_;
    }
    return v;
  }
  void write_data(uint8_t v) {
    pending_[write_phase_] = v & 0x3F;
    if (++write_phase_ == 3) {
      for (int c = 0; c < 3; ++c) table_[write_index_ * 3 + c] = pending_[c];
      write_phase_ = 0;
      ++write_index_;
    }
  }

  const std::array<uint8_t, 768>& table() const { return table_; }
  void set_table(const std::array<uint8_t, 768>& t) {
    for (std::size_t i = 0; i < t.size(); ++i) table_[i] = t[i] & 0x3F;
  }
  void set_entry(unsigned i, uint8_t r, uint8_t g, uint8_t b) {
    table_[(i & 0xFF) * 3] = r & 0x3F;
    table_[(i & 0xFF) * 3 + 1] = g & 0x3F;
    table_[(i & 0xFF) * 3 + 2] = b & 0x3F;
  }

 private:
  std::array<uint8_t, 768> table_;
  std::array<uint8_t, 3> pending_{};
  uint8_t read_index_ = 0, write_index_ = 0;
  uint8_t read_phase_ = 0, write_phase_ = 0;
  uint8_t state_ = 0;
  uint8_t mask_ = 0xFF;
};

// Frame geometry of the CRT controller's current programming, from which the
// retrace clock runs.
struct CrtTiming {
  double line_ns = 0;            // one scan line including horizontal blanking
  unsigned total_lines = 0;      // vertical total
  unsigned display_lines = 0;    // vertical display end
  unsigned vsync_start = 0;      // first line of the vertical retrace pulse
  unsigned vsync_lines = 0;      // lines the pulse lasts
  double hdisplay_fraction = 0;  // part of a line with display enable active
  double frame_ns() const { return line_ns * total_lines; }
};

// Sequencer (3C4h/3C5h), graphics controller (3CEh/3CFh), CRT controller
// (3D4h/3D5h), attribute controller (3C0h/3C1h) and the general registers.
// Index registers keep all eight bits; registers that do not exist on a
// plain VGA read 00h and ignore writes (a chipset adds its own).
class VgaRegisters {
 public:
  static constexpr unsigned kSeqCount = 5, kGcCount = 9, kCrtcCount = 25, kAttrCount = 21;

  // Sequencer
  //   SR00 reset, SR01 clocking mode (bit 0: 8-dot characters),
  //   SR02 map mask, SR03 character map select, SR04 memory mode (bit 3 chain 4).
  std::array<uint8_t, kSeqCount> seq{};
  uint8_t seq_index = 0;

  // Graphics controller
  //   GR00 set/reset, GR01 enable set/reset, GR02 colour compare, GR03 rotate,
  //   GR04 read map select, GR05 mode, GR06 miscellaneous (bits 3-2 memory map:
  //   00 A0000h 128 KB, 01 A0000h 64 KB, 10 B0000h 32 KB, 11 B8000h 32 KB;
  //   bit 0 graphics), GR07 colour don't care, GR08 bit mask.
  std::array<uint8_t, kGcCount> gc{};
  uint8_t gc_index = 0;

  // CRT controller
  //   CR00 horizontal total (characters - 5), CR01 horizontal display end - 1,
  //   CR06 vertical total bits 7-0 (lines - 2), CR07 overflow (bit 0 VT8,
  //   bit 1 VDE8, bit 2 VRS8, bit 5 VT9, bit 6 VDE9, bit 7 VRS9),
  //   CR10 vertical retrace start, CR11 vertical retrace end (bits 3-0; bit 7
  //   protects CR00-CR07 except CR07 bit 4), CR12 vertical display end,
  //   CR0C/CR0D start address, CR0E/CR0F cursor location, CR13 offset.
  std::array<uint8_t, kCrtcCount> crtc{};
  uint8_t crtc_index = 0;

  // Attribute controller: one port (3C0h) alternates between index and data;
  // a read of 3DAh sets it back to index. Index bit 5 is the palette address
  // source (display on). AR00-AR0F palette, AR10 mode control, AR11 overscan,
  // AR12 colour plane enable, AR13 horizontal pixel panning, AR14 colour select.
  std::array<uint8_t, kAttrCount> attr{};
  uint8_t attr_index = 0;
  bool attr_flipflop_data = false;

  // Miscellaneous output (write 3C2h, read 3CCh): bit 0 colour I/O addresses,
  // bits 3-2 dot clock (00 25.175 MHz, 01 28.322 MHz), bits 7-6 sync polarity.
  uint8_t misc = 0x67;
  uint8_t feature = 0;       // feature control (write 3DAh, read 3CAh)
  uint8_t subsystem = 0x01;  // video subsystem enable (3C3h)

  uint8_t memory_map() const { return (gc[6] >> 2) & 3; }

  // Writes a CRTC register as the chip does (write protection of CR00-CR07).
  void write_crtc(uint8_t index, uint8_t value) {
    if (index >= kCrtcCount) return;
    if ((crtc[0x11] & 0x80) && index <= 7) {
      if (index == 7) crtc[7] = (crtc[7] & ~0x10) | (value & 0x10);
      return;
    }
    crtc[index] = value;
  }

  CrtTiming timing() const {
    CrtTiming t;
    unsigned char_width = (seq[1] & 1) ? 8 : 9;
    unsigned htotal = (crtc[0] + 5u) * char_width;
    unsigned hdisp = (crtc[1] + 1u) * char_width;
    double clock_mhz = ((misc >> 2) & 3) == 1 ? 28.322 : 25.175;
    t.line_ns = htotal * 1000.0 / clock_mhz;
    uint8_t ov = crtc[7];
    t.total_lines = crtc[6] + ((ov & 0x01) << 8) + ((ov & 0x20) << 4) + 2;
    t.display_lines = crtc[0x12] + ((ov & 0x02) << 7) + ((ov & 0x40) << 3) + 1;
    t.vsync_start = crtc[0x10] + ((ov & 0x04) << 6) + ((ov & 0x80) << 2);
    // The pulse ends when the line counter's low four bits equal CR11 bits 3-0.
    unsigned end = crtc[0x11] & 0x0F;
    t.vsync_lines = ((end - t.vsync_start) & 0x0F);
    if (t.vsync_lines == 0) t.vsync_lines = 16;
    t.hdisplay_fraction = htotal ? double(hdisp) / htotal : 1.0;
    return t;
  }
};

}  // namespace pcsim
