/*
 * Makes a loader EXE by putting a new picture, palette, credits screen and song into a linked
 * template, and reads such parts back out of an EXE. The ELF file of the same link supplies the
 * offsets, and LoaderTemplate::load checks that the EXE and the ELF belong together.
 * write_loader_image then tests the layout rules before it copies, since its copies have fixed
 * sizes. The song comes last in the image, so it alone may change length; the song pointer, the
 * program's size and the MZ page counts are rewritten for it.
 */
#include "loader_image.h"

#include <cstring>

#include "common/elf_file.h"
#include "common/tool_io.h"

namespace kit {
namespace {

constexpr std::uint32_t chunk_bytes = 0xF000;  // 96 rows of 640
constexpr std::uint32_t palette_in_chunk0 = 0xF000;
constexpr std::uint32_t song_header_bytes = 0x28;  // a CMF header
constexpr std::uint32_t driver_minimum = 8;        // the jump and the signature

// Little-endian, as the 8086 reads words: 1234h is stored as 34h 12h. Bits above the low 16 are
// dropped.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}

// Paragraphs of 16 bytes, rounded up, plus 10h for the program segment prefix that DOS puts before
// the image: an image end of 1234h gives 124h + 10h = 134h.
std::uint32_t program_paragraphs_for(std::uint32_t image_end) { return 0x10 + ((image_end + 15) >> 4); }

// The part goes into the LayoutError, so that the caller can tell which asset, or the program
// itself, breaks the rule.
void require(bool ok, LoaderPart part, const std::string& rule, const std::string& detail = "") {
  if (!ok) throw LayoutError(part, "layout: " + rule + (detail.empty() ? "" : " (" + detail + ")"));
}

// The rules of loader.ld, on the template's link and on the assets that take
// the place of its own.
void check_layout(const LoaderLayout& l, const LoaderAssets& a) {
  using P = LoaderPart;
  require(l.program_end <= 0x10000, P::program, "code, data, BSS and stack must fit one 64 KB segment");
  bool chunks_at_zero = true;
  for (auto s : l.chunk_symbols) chunks_at_zero = chunks_at_zero && s == 0;
  require(chunks_at_zero, P::program, "every picture_chunk must begin at offset 0 of its own segment");
  require(l.palette_symbol == palette_in_chunk0, P::program,
          "picture_palette must lie at F000h of chunk 0's segment (chunk 0 is 61,440 bytes)");
  // The picture is cut into five chunks of 61,440 bytes: whatever it lacks
  // or has too much shows in the last one.
  std::size_t first_four = 4 * std::size_t(chunk_bytes);
  // A picture of 300,000 bytes leaves 54,240 here and one of 307,200 leaves 61,440. Shorter than
  // four chunks gives 0, where a plain subtraction would wrap round.
  std::size_t last_chunk = a.picture.size() > first_four ? a.picture.size() - first_four : 0;
  // F000h bytes of picture and 300h of palette make F300h, which is F30h paragraphs.
  require(l.chunk_offsets[1] - l.chunk_offsets[0] == chunk_bytes + palette_bytes, P::program,
          "picture_chunk 1 must begin F30h paragraphs after chunk 0");
  require(a.palette.size() == palette_bytes, P::palette,
          "chunk 0 and picture_palette must fill F30h paragraphs (palette is 768 bytes)",
          "the palette has " + tools::with_commas(a.palette.size()) + " bytes");
  require(l.chunk_offsets[2] - l.chunk_offsets[1] == chunk_bytes &&
              l.chunk_offsets[3] - l.chunk_offsets[2] == chunk_bytes &&
              l.chunk_offsets[4] - l.chunk_offsets[3] == chunk_bytes,
          P::program, "picture_chunks 1 to 4 must lie F00h paragraphs apart (61,440 bytes each)");
  // This fixes the whole picture at 307,200 bytes, which the five copies in write_loader_image
  // rely on.
  require(last_chunk == chunk_bytes, P::picture, "picture_chunk 4 must be 61,440 bytes",
          "the picture has " + tools::with_commas(a.picture.size()) + " bytes, 5 chunks of 61,440 make " +
              tools::with_commas(picture_bytes));
  require(l.credits_symbol == 0 && a.credits.size() == credits_bytes, P::credits,
          "credits_screen must be 4,000 bytes at offset 0 of its own segment",
          "the screen has " + tools::with_commas(a.credits.size()) + " bytes");
  require(l.driver_symbol == 0, P::driver, "fm_driver_image must begin at offset 0 of its own segment");
  require(l.driver_size >= driver_minimum, P::driver,
          "fm_driver_image must hold at least the jump and the signature");
  require(l.song_in_driver == l.driver_end_in_driver, P::driver, "song must follow fm_driver_image with no gap");
  require(a.song.size() >= song_header_bytes, P::song, "song must hold at least a CMF header",
          "the song has " + tools::with_commas(a.song.size()) + " bytes");
  // The song is reached through one segment, so its last byte must lie within 64 KB of that
  // segment's start.
  require(l.song_ptr_offset() + a.song.size() <= 0x10000, P::song,
          "song_ptr offset plus the song's size must not exceed 65,536",
          "the song has " + tools::with_commas(a.song.size()) + " bytes at offset " +
              std::to_string(l.song_ptr_offset()) + ": at most " + tools::with_commas(l.largest_song()) + " fit");
}

}  // namespace

LoaderLayout read_loader_layout(const std::string& elf_path) {
  tools::ElfFile elf = tools::ElfFile::read(elf_path);
  // A missing symbol stops the reading here, so no field of the layout is left at a made-up value.
  auto s = [&](const std::string& name) {
    auto value = elf.symbol(name);
    if (!value) tools::fail(elf_path + ": no symbol " + name + " (not the loader's ELF)");
    return *value;
  };
  LoaderLayout l;
  l.program_end = s("__program_end");
  for (int k = 0; k < 5; ++k) {
    std::string chunk = "picture_chunk" + std::to_string(k);
    // The _para symbols count paragraphs; times 16 they are byte offsets from the start of the
    // image, after the MZ header.
    l.chunk_offsets[k] = s(chunk + "_para") * 16;
    l.chunk_symbols[k] = s(chunk);
  }
  l.palette_symbol = s("picture_palette");
  l.credits_offset = s("credits_screen_para") * 16;
  l.credits_symbol = s("credits_screen");
  l.driver_offset = s("fm_driver_image_para") * 16;
  l.driver_symbol = s("fm_driver_image");
  l.driver_size = s("fm_driver_image_size");
  l.song_in_driver = s("song");
  l.driver_end_in_driver = s("fm_driver_image_end");
  l.song_ptr_at = s("song_ptr");
  l.program_paragraphs_at = s("program_paragraphs_word");
  l.program_paragraphs = s("__program_paragraphs");
  l.image_end = s("__image_end");
  return l;
}

LoaderTemplate LoaderTemplate::load(const std::string& exe_path, const std::string& elf_path) {
  LoaderTemplate t{tools::read_file(exe_path, tools::dos_program_input), read_loader_layout(elf_path)};
  const Bytes& exe = t.exe;
  const LoaderLayout& l = t.layout;
  auto mismatch = [&](const std::string& what) {
    tools::fail(exe_path + ": " + what + " (not the MZ file written from " + elf_path + ")");
  };
  // The size is tested first, so that the header fields read below exist.
  if (exe.size() < mz_header_bytes || exe[0] != 'M' || exe[1] != 'Z') tools::fail(exe_path + ": not an MZ file");
  // The word at 8 is the header's size in paragraphs and the word at 6 the number of relocations.
  // There must be none: the start-up adds the load segment itself.
  if (tools::le16(exe, 8) * 16u != mz_header_bytes || tools::le16(exe, 6) != 0) mismatch("another header layout");
  if (exe.size() != mz_header_bytes + l.image_end) mismatch("the image ends elsewhere");
  // The position is tested before the word is read. The word in the EXE must equal the link's own
  // value, which tells apart two builds whose images have the same length.
  if (l.program_paragraphs_at + 2 > l.program_end ||
      tools::le16(exe, mz_header_bytes + l.program_paragraphs_at) != l.program_paragraphs)
    mismatch("the start-up keeps another size");
  // song_ptr takes 4 bytes, an offset word and a segment word.
  if (l.song_ptr_at + 4 > l.program_end || l.song_offset() > l.image_end) mismatch("the song lies elsewhere");
  return t;
}

Bytes write_loader_image(const LoaderTemplate& base, const LoaderAssets& assets) {
  const LoaderLayout& l = base.layout;
  // Before any copy: the sizes below are constants, and a shorter asset would be read past its
  // end.
  check_layout(l, assets);

  // The template up to its song, then the new song: the image's new end.
  Bytes exe(base.exe.begin(), base.exe.begin() + mz_header_bytes + l.song_offset());
  exe.insert(exe.end(), assets.song.begin(), assets.song.end());
  // Taken after the insert, which may move the buffer.
  std::uint8_t* image = exe.data() + mz_header_bytes;
  for (int k = 0; k < 5; ++k)
    std::memcpy(image + l.chunk_offsets[k], assets.picture.data() + std::size_t(k) * chunk_bytes, chunk_bytes);
  // The palette fills the 768 bytes between the end of chunk 0 and the start of chunk 1.
  std::memcpy(image + l.chunk_offsets[0] + palette_in_chunk0, assets.palette.data(), palette_bytes);
  std::memcpy(image + l.credits_offset, assets.credits.data(), credits_bytes);

  // Counted from the start of the image, while file_size below includes the MZ header.
  std::uint32_t image_end = l.song_offset() + std::uint32_t(assets.song.size());
  // song_ptr: the paragraph just below the song and the offset in it, as the
  // link sets it (the start-up adds the load segment).
  put16(exe, mz_header_bytes + l.song_ptr_at, l.song_ptr_offset());
  put16(exe, mz_header_bytes + l.song_ptr_at + 2, (l.driver_offset >> 4) + (l.song_in_driver >> 4));
  put16(exe, mz_header_bytes + l.program_paragraphs_at, program_paragraphs_for(image_end));
  std::size_t file_size = exe.size();
  // For 1,000 bytes the words are 488 and 2. For 1,024 they are 0 and 2, where 0 means that the
  // last page is full.
  put16(exe, 2, file_size % 512);          // bytes in the last 512-byte page
  put16(exe, 4, (file_size + 511) / 512);  // pages
  return exe;
}

// The reverse of write_loader_image, for an EXE with the same layout. The song has no stored
// length here: it is whatever runs from its offset to the end of the file, and is empty when the
// file ends there.
LoaderAssets read_loader_assets(const Bytes& exe, const LoaderLayout& l) {
  if (exe.size() < mz_header_bytes + l.song_offset()) tools::fail("loader EXE: shorter than its song's offset");
  const std::uint8_t* image = exe.data() + mz_header_bytes;
  LoaderAssets a;
  for (int k = 0; k < 5; ++k)
    a.picture.insert(a.picture.end(), image + l.chunk_offsets[k], image + l.chunk_offsets[k] + chunk_bytes);
  const std::uint8_t* palette = image + l.chunk_offsets[0] + palette_in_chunk0;
  a.palette.assign(palette, palette + palette_bytes);
  a.credits.assign(image + l.credits_offset, image + l.credits_offset + credits_bytes);
  a.song.assign(image + l.song_offset(), exe.data() + exe.size());
  return a;
}

}  // namespace kit
