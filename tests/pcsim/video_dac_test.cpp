// The DAC as the palette code drives it: auto-advancing indices on 3C9h for
// reads and writes, 6-bit values, and the BIOS block functions.
#include <gtest/gtest.h>

#include "video_fixture.h"

namespace pcsim::video_test {
namespace {

TEST(Dac, WritesAdvanceEveryThirdByteAndKeepSixBits) {
  Card card(config_of(AdapterFamily::vga));
  card.out(0x3C8, 10);
  // The second triple has bits above the low six set, so it shows the masking: 44h is stored as
  // 04h, FFh as 3Fh and 80h as 0.
  const uint8_t bytes[] = {1, 2, 3, 0x44, 0xFF, 0x80};
  for (uint8_t b : bytes) card.out(0x3C9, b);
  auto d = card.adapter.dac();
  // The array holds three bytes per entry, so entry 10 starts at 10 * 3 = 30.
  EXPECT_EQ(d[30], 1);
  EXPECT_EQ(d[31], 2);
  EXPECT_EQ(d[32], 3);
  EXPECT_EQ(d[33], 0x04);
  EXPECT_EQ(d[34], 0x3F);
  EXPECT_EQ(d[35], 0x00);
  // Six bytes complete two entries, which moves the write index from 10 to 12.
  EXPECT_EQ(card.in(0x3C8), 12);
}

TEST(Dac, EntryChangesOnlyWithItsThirdByte) {
  Card card(config_of(AdapterFamily::vga));
  std::array<uint8_t, 768> zero{};
  // A known zero palette lets the check after two bytes tell an untouched entry from one already
  // changed.
  card.adapter.set_dac(zero);
  card.out(0x3C8, 5);
  card.out(0x3C9, 9);
  card.out(0x3C9, 9);
  EXPECT_EQ(card.adapter.dac()[15], 0);
  card.out(0x3C9, 9);
  EXPECT_EQ(card.adapter.dac()[15], 9);
  EXPECT_EQ(card.adapter.dac()[17], 9);
}

TEST(Dac, ReadsAdvanceAndWrapFrom255To0) {
  Card card(config_of(AdapterFamily::vga));
  std::array<uint8_t, 768> pal;
  // The mask keeps each value within six bits, so what is read back can equal what was set.
  for (unsigned i = 0; i < 768; ++i) pal[i] = uint8_t((i * 7) & 0x3F);
  card.adapter.set_dac(pal);
  // The fade's reading: 384 bytes from entry 0, then 384 from entry 128.
  card.out(0x3C7, 0x00);
  for (unsigned i = 0; i < 384; ++i) ASSERT_EQ(card.in(0x3C9), pal[i]) << i;
  // Entry 128 begins at byte 128 * 3 = 384, where the second loop starts.
  card.out(0x3C7, 0x80);
  for (unsigned i = 384; i < 768; ++i) ASSERT_EQ(card.in(0x3C9), pal[i]) << i;
  // Past entry 255 the index wraps.
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(card.in(0x3C9), pal[i]);
  // Reading 3C7h gives the DAC state, not the index last written there.
  EXPECT_EQ(card.in(0x3C7) & 3, 3) << "DAC state: read mode";
  card.out(0x3C8, 0);
  EXPECT_EQ(card.in(0x3C7) & 3, 0) << "DAC state: write mode";
}

TEST(Dac, FadeStepWrittenInTwoBurstsLandsWhole) {
  Card card(config_of(AdapterFamily::vga));
  std::array<uint8_t, 768> pal;
  for (unsigned i = 0; i < 768; ++i) pal[i] = uint8_t(63 - (i % 64));
  // The index is set again before the second burst, as an interrupted fade would do; the final
  // comparison covers all 768 bytes.
  card.out(0x3C8, 0x00);
  for (unsigned i = 0; i < 384; ++i) card.out(0x3C9, pal[i]);
  card.out(0x3C8, 0x80);
  for (unsigned i = 384; i < 768; ++i) card.out(0x3C9, pal[i]);
  EXPECT_EQ(card.adapter.dac(), pal);
}

TEST(Dac, BiosBlockFunctionsSetAndReadRegisters) {
  Card card(config_of(AdapterFamily::vesa));
  const uint32_t table = GuestMemory::linear(0x3000, 0x0010);
  for (unsigned i = 0; i < 768; ++i) card.memory.bytes[table + i] = uint8_t((i * 5 + 1) & 0x3F);
  std::array<uint8_t, 768> before = card.adapter.dac();
  // BX is the first register, CX the count and ES:DX the table, here 3000:0010.
  card.int10(0x1012, 0, 256, 0x0010, 0x3000);
  EXPECT_TRUE(card.handled);
  auto d = card.adapter.dac();
  for (unsigned i = 0; i < 768; ++i) ASSERT_EQ(d[i], card.memory.bytes[table + i]) << i;

  // A partial block from register 4 leaves the others alone.
  card.adapter.set_dac(before);
  // Registers 4 and 5 occupy bytes 12 to 17, and the table is read from its start, so byte 12
  // takes table byte 0.
  card.int10(0x1012, 4, 2, 0x0010, 0x3000);
  d = card.adapter.dac();
  for (unsigned i = 0; i < 768; ++i) {
    uint8_t want = (i >= 12 && i < 18) ? card.memory.bytes[table + i - 12] : before[i];
    ASSERT_EQ(d[i], want) << i;
  }

  // 1017h reads them back.
  const uint32_t out = GuestMemory::linear(0x4000, 0);
  card.int10(0x1017, 4, 2, 0x0000, 0x4000);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(card.memory.bytes[out + i], d[12 + i]);
  // 1010h / 1015h: one register.
  BiosRegs r = card.int10(0x1010, 7, 0x2A15, 0x3F00);
  // Red travels in DH, green in CH and blue in CL, so the CX of 2A15h splits into 2Ah and 15h.
  r = card.int10(0x1015, 7);
  EXPECT_EQ(r.dh(), 0x3F);
  EXPECT_EQ(r.ch(), 0x2A);
  EXPECT_EQ(r.cl(), 0x15);
}

TEST(Dac, ModeSetsLoadTheirDefaultPalettes) {
  Card card(config_of(AdapterFamily::vesa));
  card.int10(0x4F02, 0x0101);
  auto d = card.adapter.dac();
  EXPECT_EQ(d[15 * 3], 63);     // white
  EXPECT_EQ(d[1 * 3 + 2], 42);  // blue
  card.int10(0x0003);
  d = card.adapter.dac();
  // Text: EGA colour 3Fh (bright white) at 63, 14h (brown) = 42, 21, 0.
  EXPECT_EQ(d[0x3F * 3], 63);
  EXPECT_EQ(d[0x14 * 3], 42);
  EXPECT_EQ(d[0x14 * 3 + 1], 21);
  EXPECT_EQ(d[0x14 * 3 + 2], 0);
  // The 64 EGA colours fill entries 0 to 63, so entry 64 is the first one past them.
  EXPECT_EQ(d[64 * 3], 0);
}

}  // namespace
}  // namespace pcsim::video_test
