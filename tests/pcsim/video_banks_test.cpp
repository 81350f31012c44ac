// Bank registers of each family place the 64 KB A000h window in display
// memory: the program's bank routines, replayed, must land on the right
// 64 KB, with the read/write split of the Tseng chips.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "video_fixture.h"

namespace pcsim::video_test {
namespace {

struct BankCase {
  std::string name;
  AdapterConfig config;
  std::function<void(Card&)> select;
  uint32_t read_base, write_base;
};

AdapterConfig vesa_with_granularity(unsigned kb) {
  AdapterConfig c = config_of(AdapterFamily::vesa);
  c.vesa_granularity_kb = kb;
  return c;
}

void set_native_mode(Card& card) {
  const AdapterConfig& c = card.adapter.config();
  if (c.family == AdapterFamily::vesa) {
    ASSERT_EQ(card.int10(0x4F02, 0x0101).ax(), 0x004F);
    return;
  }
  uint8_t mode = c.family == AdapterFamily::trident    ? 0x5D
                 : c.family == AdapterFamily::paradise ? 0x5F
                 : c.family == AdapterFamily::vga      ? 0x03
                                                       : 0x2E;
  card.int10(mode);
  ASSERT_EQ(card.adapter.mode(), mode);
}

void trident_bank(Card& card, uint8_t bank) {
  uint8_t m = card.read_indexed(0x3CE, 0x06);
  card.out_pair(0x3CE, 0x06, m | 0x04);
  card.read_indexed(0x3C4, 0x0B);
  card.out_pair(0x3C4, 0x0E, bank ^ 0x02);
}

void paradise_bank(Card& card, uint8_t bank) {
  card.out_pair(0x3CE, 0x0F, 0x05);
  card.out_pair(0x3CE, 0x09, uint8_t(bank << 4));
}

void vbe_window(Card& card, uint16_t position) { card.int10(0x4F05, 0x0000, 0, position); }

// clang-format off
const BankCase kCases[] = {
    {"et3000_bank1", config_of(AdapterFamily::et3000), [](Card& k) { k.out(0x3CD, 0x49); }, 0x10000, 0x10000},
    {"et3000_bank4", config_of(AdapterFamily::et3000), [](Card& k) { k.out(0x3CD, 0x64); }, 0x40000, 0x40000},
    {"et3000_read2_write1", config_of(AdapterFamily::et3000), [](Card& k) { k.out(0x3CD, 0x51); }, 0x20000, 0x10000},
    {"et3000_128k_segments", config_of(AdapterFamily::et3000), [](Card& k) { k.out(0x3CD, 0x09); }, 0x20000, 0x20000},
    {"et4000_bank1",
     config_of(AdapterFamily::et4000),
     [](Card& k) { k.out(0x3BF, 0x03); k.out(0x3D8, 0xA0); k.out(0x3CD, 0x11); },
     0x10000, 0x10000},
    {"et4000_bank4", config_of(AdapterFamily::et4000), [](Card& k) { k.out(0x3CD, 0x44); }, 0x40000, 0x40000},
    {"et4000_read2_write1", config_of(AdapterFamily::et4000), [](Card& k) { k.out(0x3CD, 0x21); }, 0x20000, 0x10000},
    {"trident_bank1", config_of(AdapterFamily::trident), [](Card& k) { trident_bank(k, 1); }, 0x10000, 0x10000},
    {"trident_bank2", config_of(AdapterFamily::trident), [](Card& k) { trident_bank(k, 2); }, 0x20000, 0x20000},
    {"trident_bank4", config_of(AdapterFamily::trident), [](Card& k) { trident_bank(k, 4); }, 0x40000, 0x40000},
    // Written without the XOR, value 1 selects page 3.
    {"trident_raw_write", config_of(AdapterFamily::trident),
     [](Card& k) { k.read_indexed(0x3C4, 0x0B); k.out_pair(0x3C4, 0x0E, 0x01); }, 0x30000, 0x30000},
    // SR 0Eh written in the old register set is not the bank.
    {"trident_old_set", config_of(AdapterFamily::trident),
     [](Card& k) { k.out_pair(0x3C4, 0x0B, 0); k.out_pair(0x3C4, 0x0E, 0x03); }, 0, 0},
    {"paradise_bank1", config_of(AdapterFamily::paradise), [](Card& k) { paradise_bank(k, 1); }, 0x10000, 0x10000},
    {"paradise_bank4", config_of(AdapterFamily::paradise), [](Card& k) { paradise_bank(k, 4); }, 0x40000, 0x40000},
    {"paradise_locked", config_of(AdapterFamily::paradise),
     [](Card& k) { k.out_pair(0x3CE, 0x0F, 0x00); k.out_pair(0x3CE, 0x09, 0x10); }, 0, 0},
    {"vbe_64k_granularity", vesa_with_granularity(64), [](Card& k) { vbe_window(k, 1); }, 0x10000, 0x10000},
    {"vbe_16k_granularity", vesa_with_granularity(16), [](Card& k) { vbe_window(k, 1); }, 0x4000, 0x4000},
    {"vbe_16k_granularity_pos4", vesa_with_granularity(16), [](Card& k) { vbe_window(k, 4); }, 0x10000, 0x10000},
    {"vbe_4k_granularity", vesa_with_granularity(4), [](Card& k) { vbe_window(k, 1); }, 0x1000, 0x1000},
    {"vbe_past_memory_refused", vesa_with_granularity(64),
     [](Card& k) { vbe_window(k, 2); vbe_window(k, 16); }, 0x20000, 0x20000},
    {"plain_vga_no_bank", config_of(AdapterFamily::vga), [](Card& k) { k.out(0x3CD, 0x11); }, 0, 0},
};
// clang-format on

class Banks : public ::testing::TestWithParam<BankCase> {};

TEST_P(Banks, WindowLandsOnTheSelectedMemory) {
  const BankCase& c = GetParam();
  Card card(c.config);
  set_native_mode(card);
  if (c.config.family == AdapterFamily::vga) {
    // A plain VGA in text mode: open the 64 KB graphics map by hand.
    card.out_pair(0x3CE, 0x06, 0x05);
  }
  c.select(card);
  EXPECT_EQ(card.adapter.read_base(), c.read_base);
  EXPECT_EQ(card.adapter.write_base(), c.write_base);

  // Through the window: a write lands at write base + offset, a read comes
  // from read base + offset.
  const uint32_t offset = 0x1234;
  card.adapter.mem_write(0xA0000 + offset, 0x5A);
  std::vector<uint8_t> mem = card.adapter.vram();
  EXPECT_EQ(mem[c.write_base + offset], 0x5A);
  if (c.read_base != c.write_base) { EXPECT_NE(mem[c.read_base + offset], 0x5A); }
  EXPECT_EQ(card.adapter.mem_read(0xA0000 + offset), mem[c.read_base + offset]);
  // The last byte of the window is the last byte of the bank.
  card.adapter.mem_write(0xAFFFF, 0xA5);
  EXPECT_EQ(card.adapter.vram_byte(c.write_base + 0xFFFF), 0xA5);
}

INSTANTIATE_TEST_SUITE_P(Families, Banks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The memory map field of GR06 decides whether anything shows at A0000h.
TEST(BankWindow, MemoryMapDecidesWhereTheWindowIs) {
  struct MapCase {
    uint8_t gr06;
    uint32_t a000, b800;
  };
  const MapCase cases[] = {
      {0x01, 0x00000, 0x18000},  // A0000h 128 KB: B8000h is offset 18000h
      {0x05, 0x00000, ~0u},      // A0000h 64 KB
      {0x09, ~0u, ~0u},          // B0000h 32 KB
      {0x0D, ~0u, 0x00000},      // B8000h 32 KB
  };
  for (const MapCase& m : cases) {
    Card card(config_of(AdapterFamily::vga));
    card.out_pair(0x3CE, 0x06, m.gr06);
    card.adapter.mem_write(0xA0000, 0x11);
    card.adapter.mem_write(0xB8000, 0x22);
    if (m.a000 != ~0u) {
      EXPECT_EQ(card.adapter.vram_byte(m.a000), 0x11) << int(m.gr06);
      EXPECT_EQ(card.adapter.mem_read(0xA0000), 0x11);
    } else {
      EXPECT_EQ(card.adapter.mem_read(0xA0000), 0xFF) << int(m.gr06);
    }
    if (m.b800 != ~0u) EXPECT_EQ(card.adapter.vram_byte(m.b800), 0x22) << int(m.gr06);
    else EXPECT_EQ(card.adapter.mem_read(0xB8000), 0xFF) << int(m.gr06);
  }
}

// A Trident bank written while GR06 still maps B0000h is not visible at
// A000h; the bank routine's read-modify-write of GR06 keeps the other bits.
TEST(BankWindow, TridentWindowNeedsTheMemoryMap) {
  Card card(config_of(AdapterFamily::trident));
  card.int10(0x5D);
  card.out_pair(0x3CE, 0x06, 0x09);  // B0000h map
  card.read_indexed(0x3C4, 0x0B);
  card.out_pair(0x3C4, 0x0E, 0x01 ^ 0x02);
  card.adapter.mem_write(0xA0000, 0x77);
  EXPECT_EQ(card.adapter.vram_byte(0x10000), 0x00);
  card.out_pair(0x3CE, 0x06, 0x01);  // A0000h 128 KB, graphics
  trident_bank(card, 1);
  EXPECT_EQ(card.read_indexed(0x3CE, 0x06), 0x05);
  card.adapter.mem_write(0xA0000, 0x77);
  EXPECT_EQ(card.adapter.vram_byte(0x10000), 0x77);
}

// A whole 640x480 picture drawn through each family's bank register in the
// column order of the loader ends up linear in display memory.
TEST(BankWindow, PictureDrawnThroughBanksIsLinear) {
  const AdapterFamily families[] = {AdapterFamily::vesa, AdapterFamily::et3000, AdapterFamily::et4000,
                                    AdapterFamily::trident, AdapterFamily::paradise};
  for (AdapterFamily f : families) {
    Card card(config_of(f));
    set_native_mode(card);
    auto select = [&](unsigned b) {
      switch (f) {
        case AdapterFamily::vesa: vbe_window(card, uint16_t(b)); break;
        case AdapterFamily::et3000: card.out(0x3CD, uint8_t(0x40 | ((b & 7) << 3) | (b & 7))); break;
        case AdapterFamily::et4000: card.out(0x3CD, uint8_t(((b & 15) << 4) | (b & 15))); break;
        case AdapterFamily::trident: trident_bank(card, uint8_t(b)); break;
        default: paradise_bank(card, uint8_t(b)); break;
      }
    };
    unsigned current = ~0u;
    for (unsigned x = 0; x < 640; ++x)
      for (unsigned y = 0; y < 480; ++y) {
        uint32_t off = y * 640 + x;
        if ((off >> 16) != current) select(current = off >> 16);
        card.adapter.mem_write(0xA0000 + (off & 0xFFFF), uint8_t(x * 7 + y * 3));
      }
    std::vector<uint8_t> mem = card.adapter.vram();
    unsigned wrong = 0;
    for (unsigned y = 0; y < 480; ++y)
      for (unsigned x = 0; x < 640; ++x) wrong += mem[y * 640 + x] != uint8_t(x * 7 + y * 3);
    EXPECT_EQ(wrong, 0u) << "family " << int(f);
  }
}

}  // namespace
}  // namespace pcsim::video_test
