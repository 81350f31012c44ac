// song_playing on the emulated PC, called by itself: what it answers and
// leaves in music_status for each value the driver can have written, and
// that the caller's interrupt flag comes back as it went in.
#include "loader_harness.h"

namespace loader_test {
namespace {

struct StatusCase {
  const char* name;
  uint8_t status;  // what the driver left in music_status
  uint16_t result;
  uint8_t left;  // music_status afterwards
};

TEST(SongPlaying, AnswersAndRearmsTheStatusByte) {
  const StatusCase cases[] = {
      {"ended: 0 stays 0", 0x00, 0x0000, 0x00}, {"playing: FFh stays FFh", 0xFF, 0x00FF, 0xFF},
      {"marker 1", 0x01, 0x0001, 0xFF},         {"marker 42", 0x42, 0x0042, 0xFF},
      {"marker 127", 0x7F, 0x007F, 0xFF},
  };
  auto m = boot_to_main(config_for(AdapterFamily::vesa));
  const uint32_t status = m->linear_of("sound_state", 0);
  for (const auto& c : cases) {
    for (bool interrupts : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (interrupts ? ", interrupts on" : ", interrupts off"));
      m->poke8(status, c.status);
      m->set_interrupt_flag(interrupts);
      EXPECT_EQ(m->call("song_playing", {}) & 0xFFFF, c.result);
      EXPECT_EQ(m->peek8(status), c.left);
      EXPECT_EQ(m->interrupt_flag(), interrupts);
    }
  }
}

}  // namespace
}  // namespace loader_test
