// Shared helpers of the LOADER.EXE tests: boot the shipped binary on the
// emulated PC, read the stored assets, pick out what the program did.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../pcsim/machine.h"
#include "../../pcsim/show_phases.h"
#include "../../svga/svga_state_offsets.h"

namespace loader_test {

using pcsim::AdapterFamily;
using pcsim::Machine;
using pcsim::MachineConfig;

inline std::vector<uint8_t> read_asset(const std::string& name) {
  std::ifstream in(std::string(ASSET_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing asset " << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline const std::vector<uint8_t>& stored_picture() {
  static const auto v = read_asset("picture.bin");
  return v;
}
inline const std::vector<uint8_t>& stored_palette() {
  static const auto v = read_asset("palette.bin");
  return v;
}
inline const std::vector<uint8_t>& stored_credits() {
  static const auto v = read_asset("credits.bin");
  return v;
}

// The phases of a run, each begun by the first entry into its function.
using pcsim::show_phases;
inline int phase_index(const std::string& name) {
  auto phases = show_phases();
  for (size_t i = 0; i < phases.size(); ++i)
    if (phases[i].first == name) return static_cast<int>(i);
  ADD_FAILURE() << "no phase " << name;
  return -1;
}

inline MachineConfig config_for(AdapterFamily family) {
  MachineConfig c;
  c.adapter.family = family;
  c.phases = show_phases();
  return c;
}

// One Esc press and release, when the wait for a key begins.
inline pcsim::KeyEvent esc_at_wait(uint64_t delay_us = 0) {
  pcsim::KeyEvent e;
  e.on_symbol = "key_available";
  e.delay_us = delay_us;
  e.bytes = {0x01, 0x81};
  return e;
}

// The show with music: `family`'s adapter, a Sound Blaster at 220h, and Esc
// `esc_us` after the wait for a key begins.
inline MachineConfig music_config(AdapterFamily family, uint64_t esc_us) {
  MachineConfig c = config_for(family);
  c.sound.kind = pcsim::SoundConfig::Kind::sound_blaster;
  c.sound.base = 0x220;
  c.keys = {esc_at_wait(esc_us)};
  return c;
}

inline std::unique_ptr<Machine> boot(const MachineConfig& config) {
  auto m = std::make_unique<Machine>(config);
  m->load(LOADER_EXE, LOADER_ELF);
  return m;
}

// Boots and runs the start-up up to the main routine, so that single
// functions can be called with the program's data in place.
inline std::unique_ptr<Machine> boot_to_main(const MachineConfig& config) {
  auto m = boot(config);
  EXPECT_EQ(m->run_until("main"), pcsim::StopReason::breakpoint);
  return m;
}

// Fields of the display record (offsets in svga_state).
namespace svga_field {
constexpr uint32_t bank_routine = SVGA_STATE_BANK_ROUTINE, current_bank = SVGA_STATE_CURRENT_BANK,
                   svga_present = SVGA_STATE_SVGA_PRESENT, is_tseng = SVGA_STATE_IS_TSENG,
                   is_et4000 = SVGA_STATE_IS_ET4000, is_paradise = SVGA_STATE_IS_PARADISE,
                   is_trident = SVGA_STATE_IS_TRIDENT, is_vesa = SVGA_STATE_IS_VESA,
                   screen_width = SVGA_STATE_SCREEN_WIDTH, screen_height = SVGA_STATE_SCREEN_HEIGHT;
}
inline uint16_t svga_word(Machine& m, uint32_t field) { return m.peek16(m.linear_of("svga_state", field)); }
inline uint32_t svga_bank_routine(Machine& m) {
  return m.peek16(m.linear_of("svga_state", svga_field::bank_routine)) |
         (uint32_t(m.peek16(m.linear_of("svga_state", svga_field::bank_routine + 2))) << 16);
}
inline uint16_t program_word(Machine& m, const std::string& symbol) { return m.peek16(m.linear_of(symbol)); }

inline std::vector<uint8_t> vram_picture(Machine& m) {
  auto vram = m.video_ram();
  vram.resize(640 * 480);
  return vram;
}

// The values that the bank routine of `family` wrote in phase `phase` (or in
// any phase), in order: the bank register for Tseng, Trident, Paradise; DX of
// 4F05h for VESA.
constexpr int any_phase = -100;
inline std::vector<uint16_t> bank_writes(const Machine& m, AdapterFamily family, int phase = any_phase) {
  std::vector<uint16_t> values;
  if (family == AdapterFamily::vesa || family == AdapterFamily::vga) {
    for (const auto& call : m.service_log())
      if ((phase == any_phase || call.phase == phase) && call.vector == 0x10 && call.in.ax() == 0x4F05 &&
          call.in.bh() == 0)
        values.push_back(call.in.dx());
    return values;
  }
  for (const auto& a : m.port_log()) {
    if (!a.write || (phase != any_phase && a.phase != phase)) continue;
    switch (family) {
      case AdapterFamily::et3000:
      case AdapterFamily::et4000:
        if (a.port == 0x3CD && a.width == 1) values.push_back(a.value);
        break;
      case AdapterFamily::trident:
        if (a.port == 0x3C4 && a.width == 2 && (a.value & 0xFF) == 0x0E) values.push_back(a.value >> 8);
        break;
      case AdapterFamily::paradise:
        if (a.port == 0x3CE && a.width == 2 && (a.value & 0xFF) == 0x09) values.push_back(a.value >> 8);
        break;
      default: break;
    }
  }
  return values;
}

// BIOS mode sets (INT 10h AH = 00h, and VBE 4F02h as 100h + mode) in order.
inline std::vector<uint16_t> mode_sets(const Machine& m) {
  std::vector<uint16_t> modes;
  for (const auto& call : m.service_log()) {
    if (call.vector != 0x10) continue;
    if (call.in.ah() == 0x00) modes.push_back(call.in.al());
    if (call.in.ax() == 0x4F02) modes.push_back(call.in.bx());
  }
  return modes;
}

inline const pcsim::PhaseMark* mark(const Machine& m, const std::string& phase) {
  for (const auto& p : m.phase_marks())
    if (p.name == phase) return &p;
  return nullptr;
}

constexpr double kPitHz = 1193182.0;

// Programming of PIT channel 0 in the port log: the mode byte to 43h, then
// the divisor, low and high byte, to 40h (the count starts at the high one).
struct PitLoad {
  uint64_t time_ns;
  uint32_t divisor;  // 1..65536
};
inline std::vector<PitLoad> pit_loads(const Machine& m) {
  std::vector<PitLoad> loads;
  const auto& log = m.port_log();
  for (size_t i = 0; i + 2 < log.size(); ++i) {
    if (!log[i].write || log[i].port != 0x43 || (log[i].value & 0xF0) != 0x30) continue;
    const auto &low = log[i + 1], &high = log[i + 2];
    if (!low.write || low.port != 0x40 || !high.write || high.port != 0x40) continue;
    uint32_t d = (low.value & 0xFF) | (high.value & 0xFF) << 8;
    loads.push_back({high.time_ns, d ? d : 65536});
  }
  return loads;
}

// The BIOS tick count at 0040:006C.
inline uint32_t bios_ticks(Machine& m) { return m.peek16(0x46C) | uint32_t(m.peek16(0x46E)) << 16; }

}  // namespace loader_test
