// The host build's hooks: the sequencer writes into a recorder and reads a
// 1 MB memory image, so the same source that runs in the driver runs here.
#include "host_player.h"

#include <stdexcept>

#include "../interface.h"
#include "../sequencer.h"

namespace {

// State of the single live player. The hooks are plain C functions with no context argument, so
// they reach it through the global pointer below.
struct Host {
  std::vector<uint8_t> memory = std::vector<uint8_t>(1u << 20);
  std::vector<fmdriver::OplEvent> writes;
  uint64_t ticks = 0;
  uint8_t status = 0;
};
Host* host = nullptr;

}  // namespace

extern "C" {
void opl_port_write(uint8_t reg, uint8_t value) { host->writes.push_back({host->ticks, reg, value}); }
uint8_t far_read8(uint16_t segment, uint16_t offset) {
  // The address wraps at 1 MB as on a 20-bit bus: FFFF:0010 gives 100000h, masked to 0.
  return host->memory[(uint32_t(segment) * 16 + offset) & 0xFFFFF];
}
void music_status_write(uint8_t value) { host->status = value; }
}

namespace fmdriver {

HostPlayer::HostPlayer(const std::vector<uint8_t>& cmf, uint16_t segment, uint16_t offset)
    : segment_(segment), offset_(offset) {
  if (host) throw std::invalid_argument("HostPlayer: one at a time (the sequencer's state is static)");
  uint32_t at = uint32_t(segment) * 16 + offset;
  if (cmf.size() < cmf_header_bytes || at + cmf.size() > (1u << 20))
    throw std::invalid_argument("HostPlayer: song too short or beyond 1 MB");
  // The recorder must exist before the sequencer calls below, because their hooks dereference
  // host.
  host = new Host;
  std::copy(cmf.begin(), cmf.end(), host->memory.begin() + at);
  // The sequencer's record outlives a player: stop and forget what the
  // previous one left.
  seq_stop();
  seq_reset();
}

HostPlayer::~HostPlayer() {
  // Stop comes first, since seq_reset refuses while a song is active; both run while host is still
  // valid.
  seq_stop();
  seq_reset();
  delete host;
  host = nullptr;
}

static uint16_t header_word(uint16_t segment, uint16_t offset, uint16_t field) {
  return uint16_t(far_read8(segment, uint16_t(offset + field)) | far_read8(segment, uint16_t(offset + field + 1))
                                                                     << 8);
}

void HostPlayer::init() { seq_chip_init(); }

uint16_t HostPlayer::song_clock_divisor() const {
  // A zero rate gives 0 instead of a division by zero; 96 ticks per second gives 1193180 / 96 =
  // 12428.
  int32_t tps = int16_t(header_word(segment_, offset_, cmf_ticks_per_second));
  return tps ? uint16_t(fmdriver::pit_clock_hz / tps) : 0;
}

void HostPlayer::play() {
  uint16_t instruments = header_word(segment_, offset_, cmf_instrument_offset);
  uint16_t music = header_word(segment_, offset_, cmf_music_offset);
  int16_t count = int8_t(far_read8(segment_, uint16_t(offset_ + cmf_instrument_count)));
  // Reset zeroes the instrument count, so it has to precede seq_set_instruments.
  seq_reset();
  if (uint16_t(offset_ + instruments) != 0)
    seq_set_instruments(segment_, uint16_t(offset_ + instruments), uint16_t(count));
  seq_start(segment_, uint16_t(offset_ + music));
}

void HostPlayer::tick() {
  ++host->ticks;
  seq_tick();
}

std::vector<uint64_t> HostPlayer::run_like_loader(uint64_t ticks) {
  init();
  play();
  std::vector<uint64_t> starts = {host->ticks};
  for (uint64_t i = 0; i < ticks; ++i) {
    tick();
    // A restart happens after the tick that ended the song: ending on tick 100 records start 100,
    // and the new song's first events are stamped 101.
    if (host->status == 0) {
      play();
      starts.push_back(host->ticks);
    }
  }
  return starts;
}

uint8_t HostPlayer::status() const { return host->status; }
uint64_t HostPlayer::ticks() const { return host->ticks; }
// The reference lasts until the player is destroyed, but later ticks may append and invalidate
// iterators.
const std::vector<OplEvent>& HostPlayer::writes() const { return host->writes; }
std::vector<uint8_t>& HostPlayer::memory() { return host->memory; }

}  // namespace fmdriver
