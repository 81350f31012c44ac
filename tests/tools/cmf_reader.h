// An independent reader of CMF files for the mkcmf tests: decodes the header
// and the music block's events and checks the rules that keep a song inside
// what AdPlug 2.3.3's CMF player handles correctly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

struct MidiEvent {
  long tick;
  std::uint8_t status;
  std::vector<std::uint8_t> data;
};

struct CmfSong {
  unsigned version = 0, instrument_offset = 0, music_offset = 0, ticks_per_quarter = 0, tps = 0;
  unsigned title = 0, composer = 0, remarks = 0, instrument_count = 0, tempo = 0;
  std::uint8_t channel_in_use[16] = {};
  std::vector<MidiEvent> events;
  long first_delta = -1;
  std::string error;  // empty when the file decoded
};

CmfSong read_cmf(const std::vector<std::uint8_t>& file);

// Empty when all rules hold, else the first broken one.
std::string check_rules(const CmfSong& song);

// Reads big-endian base-128 at `pos`; -1 on a bad or over-long quantity.
long read_vlq(const std::vector<std::uint8_t>& bytes, std::size_t& pos);

}  // namespace tooltest
