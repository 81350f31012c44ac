// A loader EXE made from the linked one (the template) and a person's assets.
//
// The link of loader/ makes an MZ file and its ELF. The code, data and BSS
// of the program come first; then five picture chunks, each at offset 0 of
// its own paragraph-aligned segment (the palette at F000h of chunk 0's
// segment), the credits screen, the FM driver image and, right after it with
// no gap, the song. Everything but the song has a fixed size, so a new loader
// is the template with the picture, palette and credits written over theirs
// and the template's song replaced by the new one: only the image's end
// moves, and with it the MZ header's size fields and the paragraphs the
// start-up keeps (its INT 21h 4Ah), patched at program_paragraphs_word.
// Nothing else in the program depends on the song's size.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "assets.h"
#include "common/tool_io.h"

namespace kit {

// Which part of the loader a layout rule is about, so that the command can
// name the person's file that breaks it.
enum class LoaderPart { program, picture, palette, credits, driver, song };

// A broken layout rule: "layout: ...", in the words of loader.ld's ASSERTs.
class LayoutError : public tools::Failure {
 public:
  LayoutError(LoaderPart part, const std::string& message) : tools::Failure(message), part_(part) {}
  LoaderPart part() const { return part_; }

 private:
  LoaderPart part_;
};

// Where one link put everything, from the ELF's symbols. Offsets count from
// the start of the load image (the MZ file after its header).
struct LoaderLayout {
  std::uint32_t program_end = 0;                 // __program_end: code, data, BSS, stack
  std::array<std::uint32_t, 5> chunk_offsets{};  // picture_chunkN_para * 16
  std::array<std::uint32_t, 5> chunk_symbols{};  // picture_chunkN: offsets in their segments
  std::uint32_t palette_symbol = 0;              // picture_palette in chunk 0's segment
  std::uint32_t credits_offset = 0, credits_symbol = 0;
  std::uint32_t driver_offset = 0, driver_symbol = 0, driver_size = 0;
  std::uint32_t song_in_driver = 0;         // `song` in the driver's segment
  std::uint32_t driver_end_in_driver = 0;   // fm_driver_image_end there
  std::uint32_t song_ptr_at = 0;            // song_ptr in the program segment
  std::uint32_t program_paragraphs_at = 0;  // the start-up's immediate word
  std::uint32_t program_paragraphs = 0;     // its value in this link
  std::uint32_t image_end = 0;              // __image_end of this link

  // The song's place in the image, and the most bytes it may have.
  std::uint32_t song_offset() const { return driver_offset + song_in_driver; }
  std::uint32_t song_ptr_offset() const { return song_in_driver & 15; }
  std::uint32_t largest_song() const { return 0x10000 - song_ptr_offset(); }
};

// Throws tools::Failure ("file: problem") for a file that is not the
// loader's ELF (a symbol missing, not a 32-bit i386 ELF).
LoaderLayout read_loader_layout(const std::string& elf_path);

// The linked loader: its MZ file and the layout of that same link.
struct LoaderTemplate {
  Bytes exe;
  LoaderLayout layout;
  // Checks that the EXE is an MZ file the ELF describes (sizes, the
  // start-up's word); a tools::Failure naming the file otherwise.
  static LoaderTemplate load(const std::string& exe_path, const std::string& elf_path);
};

// The first 32 bytes of the EXE: mzwrite's header, two paragraphs.
constexpr std::size_t mz_header_bytes = 32;

// The new loader's EXE. Checks every layout rule of loader.ld on the
// template and the assets first: a LayoutError naming the rule.
Bytes write_loader_image(const LoaderTemplate& base, const LoaderAssets& assets);

// The assets a loader carries, read back from its EXE with the layout of its
// link (the song up to the image's end).
LoaderAssets read_loader_assets(const Bytes& exe, const LoaderLayout& layout);

}  // namespace kit
