// The loader image writer: the EXE it makes read back byte by byte against
// the template's link (where every asset lies, the song's end, the MZ
// header, song_ptr, the paragraphs the start-up keeps), and each layout rule
// of loader.ld broken once.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "../../tools/subprocess.h"
#include "../loader_fixture.h"

namespace kittest {
namespace {

using kit::Bytes;

std::uint16_t word(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }

// The link's own assets in: the same bytes out, so the writer puts each one
// exactly where the linker script does.
TEST(LoaderImage, OwnAssetsGiveTheLinkedLoaderBackByteForByte) {
  const auto& t = linked_template();
  kit::LoaderAssets a{asset_file("picture.bin"), asset_file("palette.bin"), asset_file("credits.bin"),
                      asset_file("song.cmf")};
  Bytes exe = kit::write_loader_image(t, a);
  ASSERT_EQ(exe.size(), t.exe.size());
  EXPECT_TRUE(exe == t.exe);
}

struct SongCase {
  const char* name;
  Bytes song;
};

TEST(LoaderImage, AssetsLieWhereTheLinkPutsThemAndTheSongSetsTheEnd) {
  const auto& t = linked_template();
  const auto& l = t.layout;
  const std::size_t header = kit::mz_header_bytes;
  std::cout << "largest song that fits: " << l.largest_song() << " bytes (song_ptr offset " << l.song_ptr_offset()
            << ")\n";
  Bytes header_only = short_song();
  header_only.resize(0x28);
  std::vector<SongCase> cases = {
      {"the least the rules allow: a CMF header", header_only},
      {"six notes", short_song()},
      {"the largest song that fits", song_of_size(l.largest_song())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.song.empty());
    auto assets = pattern_assets(c.song);
    Bytes exe = kit::write_loader_image(t, assets);

    // The five chunks F30h, then F00h paragraphs apart; the palette at
    // F000h in chunk 0's segment; each in its own place in the file.
    ASSERT_EQ(l.chunk_offsets[0] % 16, 0u);
    for (int k = 0; k < 5; ++k) {
      std::uint32_t expected = l.chunk_offsets[0] + (k ? 0xF300 + (k - 1) * 0xF000u : 0);
      ASSERT_EQ(l.chunk_offsets[k], expected) << "chunk " << k;
      EXPECT_TRUE(std::equal(assets.picture.begin() + k * 0xF000, assets.picture.begin() + (k + 1) * 0xF000,
                             exe.begin() + header + expected))
          << "chunk " << k;
    }
    EXPECT_TRUE(std::equal(assets.palette.begin(), assets.palette.end(),
                           exe.begin() + header + l.chunk_offsets[0] + 0xF000));
    EXPECT_EQ(l.credits_offset, l.chunk_offsets[4] + 0xF000);
    EXPECT_TRUE(std::equal(assets.credits.begin(), assets.credits.end(), exe.begin() + header + l.credits_offset));

    // The driver image as linked, then the song with no gap, then the end.
    EXPECT_EQ(l.driver_offset, (l.credits_offset + 4000 + 15) / 16 * 16);
    EXPECT_TRUE(std::equal(t.exe.begin() + header + l.driver_offset,
                           t.exe.begin() + header + l.driver_offset + l.driver_size,
                           exe.begin() + header + l.driver_offset));
    EXPECT_EQ(l.song_offset(), l.driver_offset + l.driver_size);
    ASSERT_EQ(exe.size(), header + l.song_offset() + c.song.size());
    EXPECT_TRUE(std::equal(c.song.begin(), c.song.end(), exe.begin() + header + l.song_offset()));

    // The program segment as linked but for the two words that depend on
    // where the song lies and where the image ends.
    for (std::uint32_t at = 0; at < l.chunk_offsets[0]; ++at) {
      bool patched = (at >= l.song_ptr_at && at < l.song_ptr_at + 4) ||
                     (at >= l.program_paragraphs_at && at < l.program_paragraphs_at + 2);
      if (!patched && exe[header + at] != t.exe[header + at]) {
        ADD_FAILURE() << "program byte " << at << " changed";
        break;
      }
    }
    // song_ptr: the paragraph just below the song, an offset below 16.
    std::uint16_t ptr_offset = word(exe, header + l.song_ptr_at), ptr_para = word(exe, header + l.song_ptr_at + 2);
    EXPECT_LT(ptr_offset, 16);
    EXPECT_EQ(ptr_para * 16u + ptr_offset, l.song_offset());
    EXPECT_LE(ptr_offset + c.song.size(), 0x10000u);
    // INT 21h 4Ah keeps the PSP and the whole image.
    std::size_t image = exe.size() - header;
    EXPECT_EQ(word(exe, header + l.program_paragraphs_at), 0x10 + (image + 15) / 16);

    // MZ header: file size in pages and the bytes of the last one; no
    // relocations; two header paragraphs; nothing beyond the image.
    std::size_t last = word(exe, 2), pages = word(exe, 4);
    EXPECT_EQ((last ? pages - 1 : pages) * 512 + last, exe.size());
    EXPECT_EQ(word(exe, 6), 0);
    EXPECT_EQ(word(exe, 8), 2);
    EXPECT_EQ(word(exe, 10), 0);
    EXPECT_TRUE(std::equal(exe.begin() + 12, exe.begin() + header, t.exe.begin() + 12));

    // And the reader of a built loader gives the same assets back.
    auto back = kit::read_loader_assets(exe, l);
    EXPECT_TRUE(back.picture == assets.picture && back.palette == assets.palette &&
                back.credits == assets.credits && back.song == assets.song);
  }
}

std::string linker_script() {
  std::ifstream in(LOADER_LD);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RuleCase {
  const char* name;
  void (*breaks)(kit::LoaderLayout&, kit::LoaderAssets&);
  kit::LoaderPart part;
  const char* words;  // as loader.ld's ASSERT says it
};

TEST(LoaderImage, EveryLayoutRuleOfTheLinkerScriptIsCheckedInItsWords) {
  using P = kit::LoaderPart;
  const RuleCase cases[] = {
      {"picture one byte long", [](auto&, auto& a) { a.picture.push_back(0); }, P::picture,
       "picture_chunk 4 must be 61,440 bytes"},
      {"picture one byte short", [](auto&, auto& a) { a.picture.pop_back(); }, P::picture,
       "picture_chunk 4 must be 61,440 bytes"},
      {"palette one byte long", [](auto&, auto& a) { a.palette.push_back(0); }, P::palette,
       "chunk 0 and picture_palette must fill F30h paragraphs (palette is 768 bytes)"},
      {"credits one byte long", [](auto&, auto& a) { a.credits.push_back(0); }, P::credits,
       "credits_screen must be 4,000 bytes at offset 0 of its own segment"},
      {"song shorter than a CMF header", [](auto&, auto& a) { a.song.resize(0x27); }, P::song,
       "song must hold at least a CMF header"},
      {"song one byte beyond 64 KB", [](auto& l, auto& a) { a.song = song_of_size(l.largest_song() + 1); },
       P::song, "song_ptr offset plus the song's size must not exceed 65,536"},
      {"code segment over 64 KB", [](auto& l, auto&) { l.program_end = 0x10001; }, P::program,
       "code, data, BSS and stack must fit one 64 KB segment"},
      {"palette elsewhere in chunk 0", [](auto& l, auto&) { l.palette_symbol = 0xF010; }, P::program,
       "picture_palette must lie at F000h of chunk 0's segment (chunk 0 is 61,440 bytes)"},
      {"chunks one paragraph further apart", [](auto& l, auto&) { l.chunk_offsets[3] += 16; }, P::program,
       "picture_chunks 1 to 4 must lie F00h paragraphs apart (61,440 bytes each)"},
      {"a gap after the driver", [](auto& l, auto&) { l.song_in_driver += 16; }, P::driver,
       "song must follow fm_driver_image with no gap"},
      {"a driver of four bytes", [](auto& l, auto&) { l.driver_size = 4; }, P::driver,
       "fm_driver_image must hold at least the jump and the signature"},
  };
  const std::string script = linker_script();
  ASSERT_FALSE(script.empty()) << LOADER_LD;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(script.find(std::string("\"layout: ") + c.words), std::string::npos) << "not loader.ld's words";
    kit::LoaderTemplate t = linked_template();
    auto assets = pattern_assets(short_song());
    c.breaks(t.layout, assets);
    try {
      kit::write_loader_image(t, assets);
      ADD_FAILURE() << "written anyway";
    } catch (const kit::LayoutError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string("layout: ") + c.words, 0), 0u) << e.what();
      EXPECT_EQ(e.part(), c.part) << e.what();
    }
  }
}

TEST(LoaderImage, TemplateMustBeTheMzFileOfItsElf) {
  tooltest::ScratchDir dir;
  Bytes exe = linked_template().exe;
  dir.write("short.exe", Bytes(exe.begin(), exe.end() - 1));
  dir.write("not_mz.exe", Bytes(exe.size(), 0));
  Bytes other_paragraphs = exe;
  other_paragraphs[kit::mz_header_bytes + linked_template().layout.program_paragraphs_at] ^= 1;
  dir.write("other_start.exe", other_paragraphs);
  struct {
    std::string exe, elf, words;
  } cases[] = {
      {dir.path("short.exe"), LOADER_TEMPLATE_ELF, "the image ends elsewhere"},
      {dir.path("not_mz.exe"), LOADER_TEMPLATE_ELF, "not an MZ file"},
      {dir.path("other_start.exe"), LOADER_TEMPLATE_ELF, "the start-up keeps another size"},
      {LOADER_TEMPLATE_EXE, FMDRIVER_ELF, "no symbol"},
      {LOADER_TEMPLATE_EXE, LOADER_TEMPLATE_EXE, "not a 32-bit i386 ELF file"},
      {LOADER_TEMPLATE_EXE, dir.path("missing.elf"), "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe + " with " + c.elf);
    try {
      kit::LoaderTemplate::load(c.exe, c.elf);
      ADD_FAILURE() << "accepted";
    } catch (const tools::Failure& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.words), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace kittest
