// Fixtures for the song readers' tests: Standard MIDI Files, CMF files and
// SBI patches built byte by byte, scratch files, and the host build of our
// driver's sequencer playing a CMF into decoded notes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "../../fmdriver/sequencer_run.h"
#include "../../tools/subprocess.h"
#include "../read_failure.h"
#include "fmdriver/interface.h"
#include "host_player.h"
#include "song/song_input.h"
#include "sound/opl_notes.h"

namespace song_fixtures {

using Bytes = std::vector<std::uint8_t>;

// The line a song file is refused with, or "" when it is read.
inline std::string failure_of(const std::string& path, const kit::SongOptions& options = {}) {
  return kittest::failure_message([&] {
    kit::Warnings w;
    kit::read_song(path, options, w);
  });
}

// One MTrk body. Every event names its own delta; `running` leaves out a
// status byte equal to the one before (the running status of the file).
class Track {
 public:
  explicit Track(bool running = false) : running_(running) {}
  Track& on(std::uint32_t delta, int channel, int key, int velocity = 100) {
    return channel_event(delta, 0x90 | channel, key, velocity);
  }
  // Note off as 9n kk 00, or as 8n kk 40 with `eight`.
  Track& off(std::uint32_t delta, int channel, int key, bool eight = false) {
    return eight ? channel_event(delta, 0x80 | channel, key, 0x40) : channel_event(delta, 0x90 | channel, key, 0);
  }
  Track& program(std::uint32_t delta, int channel, int program) {
    return channel_event(delta, 0xC0 | channel, program, -1);
  }
  Track& control(std::uint32_t delta, int channel, int number, int value) {
    return channel_event(delta, 0xB0 | channel, number, value);
  }
  Track& bend(std::uint32_t delta, int channel, int value) {
    return channel_event(delta, 0xE0 | channel, value & 0x7F, value >> 7);
  }
  Track& tempo(std::uint32_t delta, std::uint32_t us_per_quarter) {
    return meta(
        delta, 0x51,
        {std::uint8_t(us_per_quarter >> 16), std::uint8_t(us_per_quarter >> 8), std::uint8_t(us_per_quarter)});
  }
  Track& name(std::uint32_t delta, const std::string& text) {
    return meta(delta, 0x03, Bytes(text.begin(), text.end()));
  }
  Track& meta(std::uint32_t delta, int type, const Bytes& data) {
    quantity(delta);
    bytes_.insert(bytes_.end(), {0xFF, std::uint8_t(type)});
    quantity(std::uint32_t(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    status_ = 0;
    return *this;
  }
  Track& sysex(std::uint32_t delta, const Bytes& data) {
    quantity(delta);
    bytes_.push_back(0xF0);
    quantity(std::uint32_t(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    status_ = 0;
    return *this;
  }
  Track& raw(std::initializer_list<std::uint8_t> b) {
    bytes_.insert(bytes_.end(), b);
    return *this;
  }
  Track& end(std::uint32_t delta = 0) { return meta(delta, 0x2F, {}); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Track& channel_event(std::uint32_t delta, int status, int d1, int d2) {
    quantity(delta);
    if (!running_ || status != status_) bytes_.push_back(std::uint8_t(status));
    status_ = status;
    bytes_.push_back(std::uint8_t(d1));
    if (d2 >= 0) bytes_.push_back(std::uint8_t(d2));
    return *this;
  }
  void quantity(std::uint32_t v) { fmtest::put_vlq(bytes_, v); }
  bool running_;
  int status_ = 0;
  Bytes bytes_;
};

inline void put_be(Bytes& b, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// division: ticks per quarter, or 0x8000-based SMPTE words such as 0xE728
// (-25 frames, 40 ticks a frame).
inline Bytes smf(int format, std::uint16_t division, const std::vector<Track>& tracks) {
  Bytes b{'M', 'T', 'h', 'd'};
  put_be(b, 6, 4);
  put_be(b, std::uint32_t(format), 2);
  put_be(b, std::uint32_t(tracks.size()), 2);
  put_be(b, division, 2);
  for (const Track& t : tracks) {
    b.insert(b.end(), {'M', 'T', 'r', 'k'});
    put_be(b, std::uint32_t(t.bytes().size()), 4);
    b.insert(b.end(), t.bytes().begin(), t.bytes().end());
  }
  return b;
}

// An SBI file: signature, 32-byte name, the 11 register bytes and 5 zeros.
inline Bytes sbi(const std::vector<std::uint8_t>& registers, const std::string& name = "test patch") {
  Bytes b{'S', 'B', 'I', 0x1A};
  Bytes n(32, 0);
  std::copy(name.begin(), name.begin() + std::ptrdiff_t(std::min<std::size_t>(name.size(), 31)), n.begin());
  b.insert(b.end(), n.begin(), n.end());
  b.insert(b.end(), registers.begin(), registers.end());
  b.resize(4 + 32 + 16, 0);
  return b;
}

// A CMF 1.1 file: header, `instruments` records of a plain patch, the music.
inline Bytes cmf(const Bytes& music, int instruments = 1, int tps = 96) {
  using namespace fmdriver;
  Bytes f(cmf_header_bytes, 0);
  f[0] = 'C', f[1] = 'T', f[2] = 'M', f[3] = 'F', f[cmf_version] = 1, f[cmf_version + 1] = 1;
  f[cmf_instrument_offset] = cmf_header_bytes;
  std::size_t music_at = cmf_header_bytes + cmf_instrument_bytes * std::size_t(instruments);
  f[cmf_music_offset] = std::uint8_t(music_at), f[cmf_music_offset + 1] = std::uint8_t(music_at >> 8);
  f[cmf_ticks_per_quarter] = 48;
  f[cmf_ticks_per_second] = std::uint8_t(tps), f[cmf_ticks_per_second + 1] = std::uint8_t(tps >> 8);
  f[cmf_instrument_count] = std::uint8_t(instruments);
  f[cmf_tempo] = 120;
  for (int i = 0; i < instruments; ++i) {
    Bytes rec{0x01, 0x01, 0x10, 0x00, 0xF2, 0xF2, 0x44, 0x44, 0, 0, 0x04, 0, 0, 0, 0, 0};
    f.insert(f.end(), rec.begin(), rec.end());
  }
  f.insert(f.end(), music.begin(), music.end());
  return f;
}

// The song played by our sequencer the way the loader plays it, until its
// end; note times are timer ticks (events of song tick T sound on tick T+1).
inline std::vector<pcsim::OplNote> play(const Bytes& cmf_file, std::uint64_t max_ticks = 20000) {
  return pcsim::decode_opl_notes(fmtest::play_with_sequencer(cmf_file, max_ticks).writes);
}

}  // namespace song_fixtures
