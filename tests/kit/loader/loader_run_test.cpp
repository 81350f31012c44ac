// A loader written from other assets, run on the emulated PC: it shows
// exactly that picture and palette, plays that song's notes and scrolls in
// that credits screen, with the code and ELF symbols of the build's link.
#include <gtest/gtest.h>

#include <cmath>

#include "../../../pcsim/sound/opl_notes.h"
#include "../../loader/loader_harness.h"
#include "../../tools/subprocess.h"
#include "../loader_fixture.h"

namespace kittest {
namespace {

// A VESA card and a Sound Blaster at 220h; Esc this long into the wait.
pcsim::MachineConfig vesa_with_sound_blaster(uint64_t esc_us) {
  return loader_test::music_config(loader_test::AdapterFamily::vesa, esc_us);
}

TEST(LoaderRun, ShowsPlaysAndScrollsTheAssetsItWasWrittenWith) {
  auto assets = pattern_assets(short_song());
  tooltest::ScratchDir dir;
  dir.write("KIT.EXE", kit::write_loader_image(linked_template(), assets));

  // The six notes take 1.5 s from the song's start, before the draw ends.
  pcsim::Machine m(vesa_with_sound_blaster(1'000'000));
  m.load(dir.path("KIT.EXE"), LOADER_TEMPLATE_ELF);

  ASSERT_EQ(m.run_until("key_available"), pcsim::StopReason::breakpoint) << m.fault_description();
  EXPECT_TRUE(loader_test::vram_picture(m) == assets.picture) << "the screen is not the picture";
  auto dac = m.dac();
  EXPECT_TRUE(std::equal(dac.begin(), dac.end(), assets.palette.begin())) << "the DAC is not the palette";

  m.run();
  ASSERT_EQ(m.exit_code(), 0) << m.fault_description();
  // The scroll ends with row 0 blank and rows 1-24 the screen's rows 0-23.
  auto screen = m.text_screen();
  EXPECT_TRUE(std::equal(assets.credits.begin(), assets.credits.begin() + 3840, screen.begin() + 160))
      << "the text screen is not the credits";

  // The song's note-ons, in order, as the chip's key-ons (the song repeats
  // while the loader waits: its first six notes are these).
  std::vector<int> played;
  for (const auto& n : pcsim::decode_opl_notes(m.opl_writes()))
    if (!n.is_drum()) played.push_back(int(std::lround(n.pitch)));
  ASSERT_GE(played.size(), std::size(short_song_keys)) << "too few notes";
  for (std::size_t i = 0; i < std::size(short_song_keys); ++i)
    EXPECT_EQ(played[i], short_song_keys[i]) << "note " << i;
}

}  // namespace
}  // namespace kittest

namespace kittest {
namespace {

// The fastest song clock the kit writes, and a song that ends at once and is
// restarted over and over while the loader waits: timer interrupts come
// every few hundred instructions, so sooner or later one falls due right
// after the driver's stack switch loads SS. A 386 holds it back for one
// instruction, until SP is loaded too; taken in between, it pushes onto the
// wrong stack.
TEST(LoaderRun, AFastSongClockRunsToTheCredits) {
  fmtest::CmfBuilder b(32767);
  b.instrument(fmtest::kOrgan).program(0, 0, 0).note(1, 2, 0, 69);
  auto assets = pattern_assets(b.build());
  tooltest::ScratchDir dir;
  dir.write("FAST.EXE", kit::write_loader_image(linked_template(), assets));

  pcsim::Machine m(vesa_with_sound_blaster(2'000'000));
  m.load(dir.path("FAST.EXE"), LOADER_TEMPLATE_ELF);
  ASSERT_EQ(m.run(), pcsim::StopReason::exited) << m.fault_description();
  EXPECT_EQ(m.exit_code(), 0);
  EXPECT_TRUE(std::equal(assets.credits.begin(), assets.credits.begin() + 3840, m.text_screen().begin() + 160))
      << "the text screen is not the credits";
  for (uint8_t vector : {0x08, 0x09})
    EXPECT_EQ(m.vector(vector), m.vector_at_start(vector)) << "INT " << int(vector);
}

}  // namespace
}  // namespace kittest
