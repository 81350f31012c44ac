// The video BIOS: mode sets per family, the text services DOS and the
// credits rely on, and the VBE functions.
#include <gtest/gtest.h>

#include <string>

#include "video_fixture.h"

namespace pcsim::video_test {
namespace {

// Reads straight from display memory, so the result doesn't depend on the memory map. A row is 160
// bytes, so row 1, column 0 starts at byte 160. The character is the low byte and the attribute
// the high one: 0741h is a grey 'A' on black.
uint16_t cell_word(Card& card, unsigned row, unsigned col) {
  uint32_t at = (row * 80 + col) * 2;
  return uint16_t(card.adapter.vram_byte(at) | (card.adapter.vram_byte(at + 1) << 8));
}

TEST(ModeSet, TextModeClearsTheScreenToBlankGreyOnBlack) {
  Card card(config_of(AdapterFamily::et4000));
  card.int10(0x002E);
  // Fill the first 64 KB with a non-blank value, so that the blanks found later can only come from
  // the mode set and not from fresh memory.
  for (uint32_t i = 0; i < 0x10000; ++i) card.adapter.mem_write(0xA0000 + i, 0x99);
  card.int10(0x0003);
  EXPECT_EQ(card.adapter.mode(), 0x03);
  EXPECT_TRUE(card.adapter.text_mode());
  std::vector<uint8_t> text = card.adapter.text_screen();
  ASSERT_EQ(text.size(), 4000u);
  for (unsigned i = 0; i < 4000; i += 2) {
    ASSERT_EQ(text[i], 0x20) << i;
    ASSERT_EQ(text[i + 1], 0x07) << i;
  }
  // Beyond page 0 too (the whole 32 KB text window).
  EXPECT_EQ(card.adapter.mem_read(0xBFFFE), 0x20);
  EXPECT_EQ(card.adapter.mem_read(0xBFFFF), 0x07);
  // In the BIOS data area, 449h holds the mode, 450h the cursor of page 0 and 463h the CRTC port,
  // which is 3D4h in colour modes.
  EXPECT_EQ(card.memory.read8(0x449), 0x03);
  EXPECT_EQ(card.memory.read16(0x450), 0x0000) << "cursor home";
  EXPECT_EQ(card.memory.read16(0x463), 0x3D4);
}

TEST(ModeSet, BitSevenKeepsDisplayMemory) {
  Card card(config_of(AdapterFamily::vga));
  card.adapter.mem_write(0xB8000, 'X');
  // 83h is mode 03h with bit 7 set. The plain 03h that follows must clear the same cell, which
  // shows that bit 7 alone saved it.
  card.int10(0x0083);
  EXPECT_EQ(card.adapter.mem_read(0xB8000), 'X');
  card.int10(0x0003);
  EXPECT_EQ(card.adapter.mem_read(0xB8000), 0x20);
}

struct ModeCase {
  const char* name;
  AdapterFamily family;
  uint16_t mode;
  bool accepted;
};

const ModeCase kModes[] = {
    {"tseng3_2e", AdapterFamily::et3000, 0x2E, true},    {"tseng4_2e", AdapterFamily::et4000, 0x2E, true},
    {"trident_5d", AdapterFamily::trident, 0x5D, true},  {"paradise_5f", AdapterFamily::paradise, 0x5F, true},
    {"vesa_2e", AdapterFamily::vesa, 0x2E, false},       {"vesa_5f", AdapterFamily::vesa, 0x5F, false},
    {"vga_5d", AdapterFamily::vga, 0x5D, false},         {"paradise_2e", AdapterFamily::paradise, 0x2E, false},
    {"trident_5f", AdapterFamily::trident, 0x5F, false}, {"et4000_5d", AdapterFamily::et4000, 0x5D, false},
};

class NativeModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NativeModes, OnlyTheFamilysOwnModeIsSet) {
  const ModeCase& c = GetParam();
  Card card(config_of(c.family));
  card.int10(c.mode);
  EXPECT_TRUE(card.handled);
  // A refused mode leaves the card in text mode 03h, yet the call still counts as handled.
  EXPECT_EQ(card.adapter.mode(), c.accepted ? c.mode : 0x03);
  EXPECT_EQ(card.adapter.text_mode(), !c.accepted);
  // The 256-colour modes map the 64 KB window at A0000h.
  EXPECT_EQ(card.adapter.regs().memory_map(), c.accepted ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(Families, NativeModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return info.param.name; });

// The BIOS mode set puts the bank back to 0.
TEST(ModeSet, ResetsTheBankRegister) {
  Card tseng(config_of(AdapterFamily::et4000));
  tseng.out(0x3CD, 0x33);
  tseng.int10(0x2E);
  EXPECT_EQ(tseng.in(0x3CD), 0x00);

  Card et3(config_of(AdapterFamily::et3000));
  et3.out(0x3CD, 0x5B);
  et3.int10(0x2E);
  // 5Bh selects bank 3 for both reading and writing. The reset clears both three-bit fields but
  // keeps 40h, the 64 KB segment setting.
  EXPECT_EQ(et3.in(0x3CD), 0x40);

  Card paradise(config_of(AdapterFamily::paradise));
  // Index 0Fh must hold 05h before the bank write. While locked, the 30h would be ignored and the
  // check for 0 would prove nothing.
  paradise.out_pair(0x3CE, 0x0F, 0x05);
  paradise.out_pair(0x3CE, 0x09, 0x30);
  paradise.int10(0x5F);
  EXPECT_EQ(paradise.read_indexed(0x3CE, 0x09), 0x00);

  Card trident(config_of(AdapterFamily::trident));
  // Reading index 0Bh selects the new register set, in which 0Eh is the bank. Bit 1 is inverted on
  // writing, so 06h selects page 4.
  trident.read_indexed(0x3C4, 0x0B);
  trident.out_pair(0x3C4, 0x0E, 0x06);
  trident.int10(0x5D);
  EXPECT_EQ(trident.adapter.write_base(), 0u);

  Card vesa(config_of(AdapterFamily::vesa));
  vesa.int10(0x4F02, 0x0101);
  vesa.int10(0x4F05, 0, 0, 3);
  vesa.int10(0x4F02, 0x0101);
  // BH = 1 asks for the window position instead of setting it; the second mode set must have moved
  // it from 3 back to 0.
  EXPECT_EQ(vesa.int10(0x4F05, 0x0100).dx(), 0);
}

TEST(ModeSet, VbeSetsMode101AndRefusesOthers) {
  Card card(config_of(AdapterFamily::vesa));
  // AL = 4Fh says the VBE function exists, and AH = 01h that it failed. Success is 004Fh.
  EXPECT_EQ(card.int10(0x4F02, 0x0100).ax(), 0x014F);
  EXPECT_EQ(card.adapter.mode(), 0x03);
  EXPECT_EQ(card.int10(0x4F02, 0x4101).ax(), 0x014F) << "no linear frame buffer";
  EXPECT_EQ(card.int10(0x4F02, 0x0101).ax(), 0x004F);
  EXPECT_EQ(card.adapter.mode(), 0x101);
  EXPECT_EQ(card.int10(0x4F03).bx(), 0x101);

  Card paradise(config_of(AdapterFamily::paradise));
  // Without a VBE the call returns AX unchanged, which is how a caller tells a missing VBE from a
  // failed call.
  EXPECT_EQ(paradise.int10(0x4F02, 0x0101).ax(), 0x4F02) << "no VBE on a plain Paradise";
  EXPECT_EQ(paradise.adapter.mode(), 0x03);
  AdapterConfig pv = config_of(AdapterFamily::paradise);
  pv.paradise_also_vesa = true;
  Card both(pv);
  EXPECT_EQ(both.int10(0x4F02, 0x0101).ax(), 0x004F);
  EXPECT_EQ(both.int10(0x4F05, 0, 0, 2).ax(), 0x004F);
  // The bank sits in the high nibble, so window position 2 reads back as 20h.
  EXPECT_EQ(both.read_indexed(0x3CE, 0x09), 0x20) << "the VBE moves PR0A";
}

struct GranularityCase {
  unsigned kb;
};

TEST(Vbe, ModeInfoReportsTheWindow) {
  for (unsigned kb : {4u, 16u, 64u}) {
    AdapterConfig c = config_of(AdapterFamily::vesa);
    c.vesa_granularity_kb = kb;
    Card card(c);
    // CX is the mode and ES:DI the buffer: 2000h:0000h is linear address 20000h.
    BiosRegs r = card.int10(0x4F01, 0, 0x0101, 0, 0x2000, 0);
    EXPECT_EQ(r.ax(), 0x004F);
    const uint32_t at = 0x20000;
    EXPECT_TRUE(card.memory.read16(at) & 0x01) << "mode supported";
    EXPECT_EQ(card.memory.read8(at + 2) & 0x07, 0x07) << "window A readable, writable";
    // Granularity and window size are both in KB. Only the granularity varies between the rounds;
    // the window stays 64 KB.
    EXPECT_EQ(card.memory.read16(at + 4), kb);
    EXPECT_EQ(card.memory.read16(at + 6), 64);
    EXPECT_EQ(card.memory.read16(at + 8), 0xA000);
    EXPECT_EQ(card.memory.read16(at + 0x10), 640);
    EXPECT_EQ(card.memory.read16(at + 0x12), 640);
    EXPECT_EQ(card.memory.read16(at + 0x14), 480);
    EXPECT_EQ(card.memory.read8(at + 0x19), 8);
    EXPECT_EQ(card.memory.read8(at + 0x1B), 4);
    EXPECT_EQ(card.int10(0x4F01, 0, 0x0103, 0, 0x2000, 0).ax(), 0x014F);
  }
}

TEST(TextServices, PowerOnStateIsClearedTextWithItsBiosData) {
  Card card(config_of(AdapterFamily::paradise));
  card.adapter.init_bios_data(card.memory);
  EXPECT_EQ(card.memory.read8(0x449), 0x03);
  EXPECT_EQ(card.memory.read16(0x44A), 80);
  // 484h holds the number of rows less one, so 25 rows give 24.
  EXPECT_EQ(card.memory.read8(0x484), 24);
  EXPECT_EQ(card.memory.read16(0x463), 0x3D4);
  EXPECT_EQ(card.int10(0x0F00).al(), 0x03);
  EXPECT_EQ(card.adapter.mem_read(0xB8000), 0x20);
  EXPECT_EQ(card.adapter.mem_read(0xB8001), 0x07);
}

TEST(TextServices, CursorLivesInTheBiosDataArea) {
  Card card(config_of(AdapterFamily::vga));
  card.int10(0x0003);
  card.int10(0x0200, 0x0000, 0, 0x1700);
  EXPECT_EQ(card.memory.read16(0x450), 0x1700);
  EXPECT_EQ(card.int10(0x0300).dx(), 0x1700);
  // The CRTC cursor address counts character cells, not bytes: row 23, column 0 is 23 * 80 = 1840.
  EXPECT_EQ(card.adapter.regs().crtc[0x0E] << 8 | card.adapter.regs().crtc[0x0F], 23 * 80);
  BiosRegs r = card.int10(0x0F00);
  EXPECT_EQ(r.al(), 0x03);
  EXPECT_EQ(r.ah(), 80);
  EXPECT_EQ(r.bh(), 0);
}

void teletype(Card& card, const std::string& s) {
  // The cast to uint8_t stops a negative char from being sign-extended over the function number
  // 0Eh in AH.
  for (char ch : s) card.int10(uint16_t(0x0E00 | uint8_t(ch)));
}

TEST(TextServices, TeletypeHandlesLineEndsAndBackspace) {
  Card card(config_of(AdapterFamily::vga));
  card.int10(0x0003);
  // The literal is split because "\x08C" would be read as one hex escape. Backspace only moves the
  // cursor left, the line feed keeps the column until the carriage return, and the bell neither
  // prints nor moves, so the cursor ends at row 1, column 2.
  teletype(card,
           "AB\x08"
           "C\n\rxy\a");
  EXPECT_EQ(cell_word(card, 0, 0), 0x0741);
  EXPECT_EQ(cell_word(card, 0, 1), 0x0743) << "backspace then C overwrites B";
  EXPECT_EQ(cell_word(card, 1, 0), 0x0778);
  EXPECT_EQ(cell_word(card, 1, 1), 0x0779);
  EXPECT_EQ(card.memory.read16(0x450), 0x0102);
}

TEST(TextServices, TeletypeScrollsAtTheBottom) {
  Card card(config_of(AdapterFamily::vga));
  card.int10(0x0003);
  card.adapter.mem_write(0xB8000 + 160, 'T');  // row 1
  card.int10(0x0200, 0, 0, 0x184F);            // row 24, column 79
  teletype(card, "Z");                         // wraps: scrolls one row
  EXPECT_EQ(cell_word(card, 0, 0) & 0xFF, 'T');
  // Z was written at row 24, column 79, and moved up with the rest when the cursor wrapped.
  EXPECT_EQ(cell_word(card, 23, 79) & 0xFF, 'Z');
  EXPECT_EQ(cell_word(card, 24, 0), 0x0720);
  EXPECT_EQ(card.memory.read16(0x450), 0x1800);
  // A line feed on the bottom row scrolls as well, taking Z from row 23 to row 22.
  teletype(card, "\n");
  EXPECT_EQ(cell_word(card, 22, 79) & 0xFF, 'Z');
}

TEST(TextServices, ScrollAndWriteFunctions) {
  Card card(config_of(AdapterFamily::vga));
  card.int10(0x0003);
  card.int10(0x0200, 0, 0, 0x0203);
  card.int10(0x0941, 0x001E, 3);  // three 'A' in yellow on blue
  EXPECT_EQ(cell_word(card, 2, 3), 0x1E41);
  EXPECT_EQ(cell_word(card, 2, 5), 0x1E41);
  EXPECT_EQ(cell_word(card, 2, 6), 0x0720);
  // Function 09h leaves the cursor where it was, so 08h reads back the first 'A' at row 2, column
  // 3, with its attribute in AH.
  EXPECT_EQ(card.int10(0x0800).ax(), 0x1E41);
  // CX and DX are the top left and bottom right corners, row in the high byte: 184Fh is row 24,
  // column 79. BH is the attribute of the blank row.
  card.int10(0x0601, 0x4F00, 0x0000, 0x184F);  // up one line, blank in 4Fh
  EXPECT_EQ(cell_word(card, 1, 3), 0x1E41);
  EXPECT_EQ(cell_word(card, 24, 0), 0x4F20);
  // A count of 0 in AL blanks the whole window instead of scrolling by nothing.
  card.int10(0x0600, 0x0700, 0x0000, 0x184F);  // clear
  EXPECT_EQ(cell_word(card, 1, 3), 0x0720);
}

TEST(TextServices, UnknownFunctionsAreNotClaimed) {
  Card card(config_of(AdapterFamily::vga));
  card.int10(0x1130);
  EXPECT_FALSE(card.handled);
  // The flag follows the latest call, so it turns true again after the unclaimed one.
  card.int10(0x1A00);
  EXPECT_TRUE(card.handled);
}

}  // namespace
}  // namespace pcsim::video_test
