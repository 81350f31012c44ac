// The adapter probes a DOS program runs before it sets a mode, answered by
// each card as the DOSBox cards answer them (our ET3000 keeps bit 7 of 3CDh,
// as the real chip does), plus the fault knobs.
#include <gtest/gtest.h>

#include <string>

#include "video_fixture.h"

namespace pcsim::video_test {
namespace {

struct ProbeAnswers {
  uint8_t gc09_first;
  bool paradise_banks_work;
  uint8_t gc0b_size;  // GC 0Bh AND C0h, after the unlock
  uint16_t vbe_ax;    // AX after INT 10h AX=4F00h
  uint8_t sr0b;
  bool crtc33_holds;  // 0Ah then 05h in the low nibble
  uint8_t seg_start, seg_after_aa, seg_after_55;
};

// The Paradise bank probe: two 4 KB banks through GC 09h, both patterns,
// each select followed by the probe byte at B800:0000.
bool paradise_probe(Card& card, uint16_t pattern) {
  constexpr uint32_t probe = 0xB8000;
  auto select = [&](uint8_t v) { card.out_pair(0x3CE, 0x09, v); };
  uint8_t lo = pattern & 0xFF, hi = pattern >> 8;
  select(1);
  uint8_t old_a = card.adapter.mem_read(probe);
  card.adapter.mem_write(probe, lo);
  select(0);
  uint8_t old_b = card.adapter.mem_read(probe);
  card.adapter.mem_write(probe, hi);
  select(1);
  uint8_t xa = card.adapter.mem_read(probe) ^ lo;
  select(0);
  uint8_t xb = card.adapter.mem_read(probe) ^ hi;
  select(0);
  card.adapter.mem_write(probe, old_b);
  select(1);
  card.adapter.mem_write(probe, old_a);
  select(0);
  return xa == 0 && xb == 0;
}

ProbeAnswers probe(const AdapterConfig& config) {
  ProbeAnswers a{};
  {
    Card card(config);
    a.gc09_first = card.read_indexed(0x3CE, 0x09);
    const uint8_t before[2] = {card.adapter.vram_byte(0x0000), card.adapter.vram_byte(0x1000)};
    card.out_pair(0x3CE, 0x0F, 0x05);
    a.paradise_banks_work = paradise_probe(card, 0x1234) && paradise_probe(card, 0x4321);
    EXPECT_EQ(card.adapter.vram_byte(0x0000), before[0]) << "the probe restores the screen";
    EXPECT_EQ(card.adapter.vram_byte(0x1000), before[1]) << "the probe restores the screen";
    a.gc0b_size = card.read_indexed(0x3CE, 0x0B) & 0xC0;
  }
  {
    Card card(config);
    a.vbe_ax = card.int10(0x4F00, 0, 0, 0, 0x2000, 0x0100).ax();
  }
  {
    Card card(config);
    a.sr0b = card.read_indexed(0x3C4, 0x0B);
  }
  {
    Card card(config);
    card.out_pair(0x3D4, 0x33, 0x0A);
    bool first = (card.read_indexed(0x3D4, 0x33) & 0x0F) == 0x0A;
    card.out_pair(0x3D4, 0x33, 0x05);
    bool second = (card.read_indexed(0x3D4, 0x33) & 0x0F) == 0x05;
    a.crtc33_holds = first && second;
  }
  {
    Card card(config);
    a.seg_start = card.in(0x3CD);
    card.out(0x3CD, 0xAA);
    a.seg_after_aa = card.in(0x3CD);
    card.out(0x3CD, 0x55);
    a.seg_after_55 = card.in(0x3CD);
  }
  return a;
}

struct DetectionCase {
  std::string name;
  AdapterConfig config;
  ProbeAnswers expected;
};

AdapterConfig with(AdapterFamily f, void (*tweak)(AdapterConfig&) = nullptr) {
  AdapterConfig c = config_of(f);
  if (tweak) tweak(c);
  return c;
}

const DetectionCase kCases[] = {
    // The healthy cards: the rows DOSBox's adapters answer (Trident: not in
    // DOSBox; a TVGA reports its version in SR 0Bh).
    {"vesa", with(AdapterFamily::vesa), {0x00, false, 0x00, 0x004F, 0x00, false, 0xFF, 0xFF, 0xFF}},
    {"et4000", with(AdapterFamily::et4000), {0x00, false, 0x00, 0x4F00, 0x00, true, 0x00, 0xAA, 0x55}},
    {"et3000", with(AdapterFamily::et3000), {0x00, false, 0x00, 0x4F00, 0x00, false, 0x40, 0xAA, 0x55}},
    {"paradise", with(AdapterFamily::paradise), {0x00, true, 0x80, 0x4F00, 0x00, false, 0xFF, 0xFF, 0xFF}},
    {"vga", with(AdapterFamily::vga), {0x00, false, 0x00, 0x4F00, 0x00, false, 0xFF, 0xFF, 0xFF}},
    {"trident", with(AdapterFamily::trident), {0x00, false, 0x00, 0x4F00, 0x03, false, 0xFF, 0xFF, 0xFF}},
    // Knobs.
    {"paradise_gc09_nonzero",
     with(AdapterFamily::paradise, [](AdapterConfig& c) { c.paradise_gc09_initial = 0x10; }),
     {0x10, true, 0x80, 0x4F00, 0x00, false, 0xFF, 0xFF, 0xFF}},
    {"paradise_256k",
     with(AdapterFamily::paradise, [](AdapterConfig& c) { c.paradise_memory_bits = 0x40; }),
     {0x00, true, 0x40, 0x4F00, 0x00, false, 0xFF, 0xFF, 0xFF}},
    {"paradise_1m",
     with(AdapterFamily::paradise, [](AdapterConfig& c) { c.paradise_memory_bits = 0xC0; }),
     {0x00, true, 0xC0, 0x4F00, 0x00, false, 0xFF, 0xFF, 0xFF}},
    {"paradise_with_vbe",
     with(AdapterFamily::paradise, [](AdapterConfig& c) { c.paradise_also_vesa = true; }),
     {0x00, true, 0x80, 0x004F, 0x00, false, 0xFF, 0xFF, 0xFF}},
    {"vesa_refuses",
     with(AdapterFamily::vesa, [](AdapterConfig& c) { c.vesa_answers_014f = true; }),
     {0x00, false, 0x00, 0x014F, 0x00, false, 0xFF, 0xFF, 0xFF}},
    {"trident_version_10",
     with(AdapterFamily::trident, [](AdapterConfig& c) { c.trident_version = 0x10; }),
     {0x00, false, 0x00, 0x4F00, 0x10, false, 0xFF, 0xFF, 0xFF}},
    {"et4000_crtc33_low_bits_only",
     with(AdapterFamily::et4000, [](AdapterConfig& c) { c.et4000_crtc33_mask = 0x0A; }),
     {0x00, false, 0x00, 0x4F00, 0x00, false, 0x00, 0xAA, 0x55}},
    {"et4000_3cd_keeps_aa_not_55",
     with(AdapterFamily::et4000, [](AdapterConfig& c) { c.tseng_3cd_mask = 0xAA; }),
     {0x00, false, 0x00, 0x4F00, 0x00, true, 0x00, 0xAA, 0x00}},
    {"et3000_3cd_keeps_aa_not_55",
     with(AdapterFamily::et3000, [](AdapterConfig& c) { c.tseng_3cd_mask = 0xAA; }),
     {0x00, false, 0x00, 0x4F00, 0x00, false, 0x00, 0xAA, 0x00}},
};

class Detection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, ProbesAnswerAsTheCardDoes) {
  const DetectionCase& c = GetParam();
  ProbeAnswers a = probe(c.config);
  const ProbeAnswers& e = c.expected;
  EXPECT_EQ(a.gc09_first, e.gc09_first);
  EXPECT_EQ(a.paradise_banks_work, e.paradise_banks_work);
  EXPECT_EQ(a.gc0b_size, e.gc0b_size);
  EXPECT_EQ(a.vbe_ax, e.vbe_ax);
  EXPECT_EQ(a.sr0b, e.sr0b);
  EXPECT_EQ(a.crtc33_holds, e.crtc33_holds);
  EXPECT_EQ(a.seg_start, e.seg_start);
  EXPECT_EQ(a.seg_after_aa, e.seg_after_aa);
  EXPECT_EQ(a.seg_after_55, e.seg_after_55);
}

INSTANTIATE_TEST_SUITE_P(Cards, Detection, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The Paradise probe reads back the low byte in bank 1 and the high byte in
// bank 0 (34h/12h, 21h/43h); on a card whose GC 09h does nothing, step 3
// sees the high byte.
TEST(DetectionDetail, ParadiseBanksShowDifferentBytesFourKilobytesApart) {
  Card card(config_of(AdapterFamily::paradise));
  card.out_pair(0x3CE, 0x0F, 0x05);
  card.out_pair(0x3CE, 0x09, 1);
  card.adapter.mem_write(0xB8000, 0x34);
  card.out_pair(0x3CE, 0x09, 0);
  card.adapter.mem_write(0xB8000, 0x12);
  EXPECT_EQ(card.adapter.vram_byte(0x1000), 0x34);
  EXPECT_EQ(card.adapter.vram_byte(0x0000), 0x12);
  card.out_pair(0x3CE, 0x09, 1);
  EXPECT_EQ(card.adapter.mem_read(0xB8000), 0x34);

  Card plain(config_of(AdapterFamily::vga));
  plain.out_pair(0x3CE, 0x09, 1);
  plain.adapter.mem_write(0xB8000, 0x34);
  plain.out_pair(0x3CE, 0x09, 0);
  plain.adapter.mem_write(0xB8000, 0x12);
  plain.out_pair(0x3CE, 0x09, 1);
  EXPECT_EQ(plain.adapter.mem_read(0xB8000), 0x12);
}

TEST(DetectionDetail, ParadiseRegistersIgnoreWritesUntilUnlocked) {
  Card card(config_of(AdapterFamily::paradise));
  card.out_pair(0x3CE, 0x09, 0x22);
  EXPECT_EQ(card.read_indexed(0x3CE, 0x09), 0x00);
  card.out_pair(0x3CE, 0x0F, 0x05);
  EXPECT_EQ(card.read_indexed(0x3CE, 0x0F), 0x05);
  card.out_pair(0x3CE, 0x09, 0x22);
  EXPECT_EQ(card.read_indexed(0x3CE, 0x09), 0x22);
  // The memory size straps are read-only.
  card.out_pair(0x3CE, 0x0B, 0x00);
  EXPECT_EQ(card.read_indexed(0x3CE, 0x0B) & 0xC0, 0x80);
}

// A VBE 4F00h without "VBE2" in the buffer fills the 256-byte block only.
TEST(DetectionDetail, VbeInfoBlockFitsTheCallersBuffer) {
  Card card(config_of(AdapterFamily::vesa));
  const uint32_t buf = 0x20100;
  for (unsigned i = 0; i < 512; ++i) card.memory.bytes[buf + i] = 0xCC;
  BiosRegs r = card.int10(0x4F00, 0, 0, 0, 0x2000, 0x0100);
  EXPECT_EQ(r.ax(), 0x004F);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&card.memory.bytes[buf]), 4), "VESA");
  EXPECT_EQ(card.memory.read16(buf + 4), 0x0200);
  EXPECT_EQ(card.memory.read16(buf + 0x12), 16);  // 1 MB in 64 KB units
  uint32_t modes = GuestMemory::linear(card.memory.read16(buf + 0x10), card.memory.read16(buf + 0x0E));
  EXPECT_EQ(card.memory.read16(modes), 0x0101);
  EXPECT_EQ(card.memory.read16(modes + 2), 0xFFFF);
  EXPECT_EQ(card.memory.bytes[buf + 256], 0xCC);

  Card none(config_of(AdapterFamily::et4000));
  for (unsigned i = 0; i < 256; ++i) none.memory.bytes[buf + i] = 0xCC;
  r = none.int10(0x4F00, 0, 0, 0, 0x2000, 0x0100);
  EXPECT_EQ(r.ax(), 0x4F00);
  EXPECT_EQ(none.memory.bytes[buf], 0xCC);
}

// Reading SR 0Bh selects the new register set, in which SR 0Eh is the bank;
// writing SR 0Bh goes back to the old set, whose SR 0Eh is another register.
TEST(DetectionDetail, TridentVersionRegisterSwitchesRegisterSets) {
  Card card(config_of(AdapterFamily::trident));
  card.read_indexed(0x3C4, 0x0B);
  card.out_pair(0x3C4, 0x0E, 0x01 ^ 0x02);
  EXPECT_EQ(card.read_indexed(0x3C4, 0x0E), 0x01);
  card.out_pair(0x3C4, 0x0B, 0x00);
  card.out_pair(0x3C4, 0x0E, 0x77);
  EXPECT_EQ(card.read_indexed(0x3C4, 0x0E), 0x77);
  card.read_indexed(0x3C4, 0x0B);
  EXPECT_EQ(card.read_indexed(0x3C4, 0x0E), 0x01);
}

// The ET4000 key: closed, CRTC 33h keeps its value; 03h to 3BFh then A0h to
// 3D8h opens it again.
TEST(DetectionDetail, Et4000KeyGuardsExtendedRegisters) {
  Card card(config_of(AdapterFamily::et4000));
  card.out_pair(0x3D4, 0x33, 0x03);
  card.out(0x3D8, 0x29);  // closes
  card.out_pair(0x3D4, 0x33, 0x0C);
  EXPECT_EQ(card.read_indexed(0x3D4, 0x33), 0x03);
  card.out(0x3BF, 0x03);
  card.out(0x3D8, 0xA0);
  card.out_pair(0x3D4, 0x33, 0x0C);
  EXPECT_EQ(card.read_indexed(0x3D4, 0x33), 0x0C);
}

}  // namespace
}  // namespace pcsim::video_test
