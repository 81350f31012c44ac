#include "video_adapter.h"

#include <cmath>
#include <cstring>

#include "chipset.h"
#include "palettes.h"
#include "video_bios.h"

namespace pcsim {
namespace {

// Register sets the BIOS loads. Text: IBM mode 03h (720x400, 28.322 MHz,
// 9-dot characters, 70 Hz). Graphics: 640x480 at 25.175 MHz (60 Hz) with
// the 256-colour packed-pixel setup the Super VGA BIOSes use.
struct ModeRegisters {
  uint8_t misc;
  std::array<uint8_t, VgaRegisters::kSeqCount> seq;
  std::array<uint8_t, VgaRegisters::kCrtcCount> crtc;
  std::array<uint8_t, VgaRegisters::kGcCount> gc;
  std::array<uint8_t, VgaRegisters::kAttrCount> attr;
};

constexpr ModeRegisters kText80x25 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

constexpr ModeRegisters k640x480x256 = {
    0xE3,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x50, 0x40, 0xE7, 0x04, 0xE3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

void load_registers(VgaRegisters& r, const ModeRegisters& m) {
  r.misc = m.misc;
  r.seq = m.seq;
  r.crtc = m.crtc;
  r.gc = m.gc;
  r.attr = m.attr;
}

}  // namespace

VideoAdapter::VideoAdapter(const AdapterConfig& config, const Clock& clock)
    : config_(config), clock_(clock), chipset_(make_chipset(config)) {
  unsigned kb = config.vram_kb >= 1024 ? 1024 : config.vram_kb >= 512 ? 512 : 256;
  vram_.assign(kb * 1024, 0);
  vram_mask_ = kb * 1024 - 1;
  bios_ = std::make_unique<VideoBios>(*this);
  // Power-on: the BIOS's POST leaves 80x25 colour text, cleared, with the
  // text palette. The chipset keeps its own power-on state (no mode-set
  // reset), so knobs such as the initial PR0A survive.
  load_registers(vga_, kText80x25);
  set_text_palette(dac_);
  for (uint32_t i = 0; i < 0x8000; i += 2) {
    vram_[i] = 0x20;
    vram_[i + 1] = 0x07;
  }
  update_window();
}

VideoAdapter::~VideoAdapter() = default;

bool VideoAdapter::claims(uint16_t port) const {
  if (chipset_->claims(port)) return true;
  if (port >= 0x3C0 && port <= 0x3CF) return port != 0x3CD;
  return port == 0x3D4 || port == 0x3D5 || port == 0x3DA;
}

uint8_t VideoAdapter::in8(uint16_t port) {
  if (chipset_->claims(port)) return chipset_->in8(port);
  uint8_t v = 0;
  switch (port) {
    case 0x3C0: return vga_.attr_index;
    case 0x3C1: {
      uint8_t i = vga_.attr_index & 0x1F;
      return i < VgaRegisters::kAttrCount ? vga_.attr[i] : 0;
    }
    case 0x3C2: return 0x10;  // input status 0: switch sense high, no CRT interrupt
    case 0x3C3: return vga_.subsystem;
    case 0x3C4: return vga_.seq_index;
    case 0x3C5:
      if (chipset_->read_seq(vga_.seq_index, v)) return v;
      return vga_.seq_index < VgaRegisters::kSeqCount ? vga_.seq[vga_.seq_index] : 0;
    case 0x3C6: return dac_.mask();
    case 0x3C7: return dac_.read_state();
    case 0x3C8: return dac_.read_write_index();
    case 0x3C9: return dac_.read_data();
    case 0x3CA: return vga_.feature;
    case 0x3CC: return vga_.misc;
    case 0x3CE: return vga_.gc_index;
    case 0x3CF:
      if (chipset_->read_gc(vga_.gc_index, v)) return v;
      return vga_.gc_index < VgaRegisters::kGcCount ? vga_.gc[vga_.gc_index] : 0;
    case 0x3D4: return vga_.crtc_index;
    case 0x3D5:
      if (chipset_->read_crtc(vga_.crtc_index, v)) return v;
      return vga_.crtc_index < VgaRegisters::kCrtcCount ? vga_.crtc[vga_.crtc_index] : 0;
    case 0x3DA: {
      uint8_t s = input_status1_at(clock_.now_ns());
      bool retrace = s & 0x08;
      if (last_retrace_bit_ && !retrace) ++retrace_edges_;
      last_retrace_bit_ = retrace;
      vga_.attr_flipflop_data = false;
      return s;
    }
    default: return 0xFF;
  }
}

void VideoAdapter::out8(uint16_t port, uint8_t value) {
  if (chipset_->claims(port)) {
    chipset_->out8(port, value);
    update_window();
    return;
  }
  switch (port) {
    case 0x3C0:
      if (!vga_.attr_flipflop_data) {
        vga_.attr_index = value & 0x3F;
      } else if ((vga_.attr_index & 0x1F) < VgaRegisters::kAttrCount) {
        vga_.attr[vga_.attr_index & 0x1F] = value;
      }
      vga_.attr_flipflop_data = !vga_.attr_flipflop_data;
      break;
    case 0x3C2: vga_.misc = value; break;
    case 0x3C3: vga_.subsystem = value; break;
    case 0x3C4: vga_.seq_index = value; break;
    case 0x3C5:
      if (!chipset_->write_seq(vga_.seq_index, value) && vga_.seq_index < VgaRegisters::kSeqCount)
        vga_.seq[vga_.seq_index] = value;
      break;
    case 0x3C6: dac_.write_mask(value); break;
    case 0x3C7: dac_.write_read_index(value); break;
    case 0x3C8: dac_.write_write_index(value); break;
    case 0x3C9: dac_.write_data(value); break;
    case 0x3CE: vga_.gc_index = value; break;
    case 0x3CF:
      if (!chipset_->write_gc(vga_.gc_index, value) && vga_.gc_index < VgaRegisters::kGcCount)
        vga_.gc[vga_.gc_index] = value;
      break;
    case 0x3D4: vga_.crtc_index = value; break;
    case 0x3D5:
      if (!chipset_->write_crtc(vga_.crtc_index, value)) vga_.write_crtc(vga_.crtc_index, value);
      break;
    case 0x3DA: vga_.feature = value; break;
    default: return;
  }
  update_window();
}

// Only input status 1 makes a promise: it holds until the value changes.
// The value can only change at a display-enable edge or a line end; the
// search steps from one to the next (at most a frame ahead), in positions
// within the frame so that the arithmetic stays exact to well below a
// nanosecond, and brackets each change by reading the value 3 ns before and
// after the boundary. Its other effects, the attribute flip-flop reset and
// the retrace edge count, repeat nothing while the value holds.
uint64_t VideoAdapter::stable_until_ns(uint16_t port) const {
  if (port != 0x3DA || chipset_->claims(port)) return 0;
  CrtTiming t = vga_.timing();
  const double frame = t.frame_ns();
  if (frame <= 0 || t.line_ns <= 0) return 0;
  const uint64_t now = clock_.now_ns();
  const uint8_t value = input_status1_at(now);
  const double edge = t.hdisplay_fraction * t.line_ns;
  const double start = std::fmod(double(now), frame);
  double pos = start;
  for (unsigned step = 0; step < 2 * t.total_lines + 2; ++step) {
    double line_start = std::floor(pos / t.line_ns) * t.line_ns;
    double next = pos - line_start < edge ? line_start + edge : line_start + t.line_ns;
    uint64_t boundary = now + uint64_t(std::ceil(next - start));
    if (input_status1_at(boundary + 3) != value) {
      if (boundary < now + 6 || input_status1_at(boundary - 3) != value) return 0;
      return boundary - 3;
    }
    pos = next + 4;
  }
  return 0;
}

uint8_t VideoAdapter::input_status1_at(uint64_t ns) const {
  // Input status 1 (3DAh): bit 3 vertical retrace (the sync pulse the CRTC
  // programs: 2 lines, about 64 us, in both BIOS modes), bit 0 display
  // disabled (horizontal or vertical blanking). Frame 0 starts with the first
  // displayed line at emulated time 0.
  CrtTiming t = vga_.timing();
  double frame = t.frame_ns();
  if (frame <= 0) return 0;
  double in_frame = std::fmod(double(ns), frame);
  unsigned line = unsigned(in_frame / t.line_ns);
  double in_line = in_frame - line * t.line_ns;
  uint8_t s = 0;
  if (line >= t.vsync_start && line < t.vsync_start + t.vsync_lines) s |= 0x08;
  if (line >= t.display_lines || in_line >= t.hdisplay_fraction * t.line_ns) s |= 0x01;
  return s;
}

void VideoAdapter::update_window() {
  static constexpr uint32_t kStart[4] = {0xA0000, 0xA0000, 0xB0000, 0xB8000};
  static constexpr uint32_t kSize[4] = {0x20000, 0x10000, 0x8000, 0x8000};
  uint8_t map = vga_.memory_map();
  window_start_ = kStart[map];
  window_size_ = kSize[map];
  Chipset::Banks b = chipset_->banks(map);
  read_base_ = b.read;
  write_base_ = b.write;
}

bool VideoAdapter::program_mode(uint16_t mode, bool keep_memory) {
  bool text = mode == 0x03;
  bool svga = (mode == 0x101 && chipset_->has_vbe()) || (mode != 0 && mode == chipset_->native_640x480x256_mode());
  if (!text && !svga) return false;
  load_registers(vga_, text ? kText80x25 : k640x480x256);
  vga_.attr_flipflop_data = false;
  if (text) {
    set_text_palette(dac_);
    if (!keep_memory)
      for (uint32_t i = 0; i < 0x8000; i += 2) {
        vram_[i] = 0x20;
        vram_[i + 1] = 0x07;
      }
  } else {
    set_default_256_palette(dac_);
    if (!keep_memory) std::memset(vram_.data(), 0, vram_.size());
  }
  dac_.write_mask(0xFF);
  chipset_->on_mode_set(mode);
  mode_ = mode;
  text_mode_ = text;
  update_window();
  return true;
}

bool VideoAdapter::int10(BiosRegs& regs, GuestMemory& mem) {
  bool handled = bios_->handle_10(regs, mem);
  update_window();
  return handled;
}

void VideoAdapter::init_bios_data(GuestMemory& mem) { bios_->write_mode_bda(mem); }

std::array<uint8_t, 768> VideoAdapter::dac() const { return dac_.table(); }
void VideoAdapter::set_dac(const std::array<uint8_t, 768>& values) { dac_.set_table(values); }
std::vector<uint8_t> VideoAdapter::vram() const { return vram_; }
std::vector<uint8_t> VideoAdapter::text_screen() const {
  return std::vector<uint8_t>(vram_.begin(), vram_.begin() + 4000);
}

}  // namespace pcsim
