/*
 * Decodes a CMF song into header fields and a flat list of events at absolute ticks, then judges
 * that list against the rules our songs must keep. read_cmf walks from the music offset to the end
 * of the file, with read_vlq advancing the same position through deltas and meta lengths. It stops
 * at the first problem and leaves the reason in `error`. check_rules takes the result and returns
 * that error before any of its own, so a caller need only test for an empty string.
 */
#include "cmf_reader.h"

#include <map>
#include <set>

#include "fmdriver/interface.h"

namespace tooltest {

using namespace fmdriver;

// Seven bits a byte, high bit set while more follow: 81 48 gives (1 << 7) | 0x48 = 200. Both
// running out of bytes and a fourth byte that still continues give -1, with `pos` already moved.
long read_vlq(const std::vector<std::uint8_t>& b, std::size_t& pos) {
  long v = 0;
  for (int n = 0; n < 4; ++n) {
    if (pos >= b.size()) return -1;
    std::uint8_t c = b[pos++];
    v = (v << 7) | (c & 0x7F);
    if (!(c & 0x80)) return v;
  }
  return -1;
}

CmfSong read_cmf(const std::vector<std::uint8_t>& f) {
  CmfSong s;
  if (f.size() < cmf_header_bytes || f[0] != 'C' || f[1] != 'T' || f[2] != 'M' || f[3] != 'F') {
    s.error = "no CTMF header";
    return s;
  }
  auto w = [&](std::size_t at) { return unsigned(f[at] | (f[at + 1] << 8)); };
  s.version = w(cmf_version), s.instrument_offset = w(cmf_instrument_offset), s.music_offset = w(cmf_music_offset);
  s.ticks_per_quarter = w(cmf_ticks_per_quarter), s.tps = w(cmf_ticks_per_second);
  s.title = w(cmf_title), s.composer = w(cmf_composer), s.remarks = w(cmf_remarks);
  for (int c = 0; c < 16; ++c) s.channel_in_use[c] = f[cmf_channels_in_use + c];
  s.instrument_count = w(cmf_instrument_count), s.tempo = w(cmf_tempo);
  if (s.music_offset >= f.size()) {
    s.error = "music block outside the file";
    return s;
  }
  std::size_t pos = s.music_offset;
  long tick = 0;
  int running = -1;
  while (pos < f.size()) {
    long d = read_vlq(f, pos);
    if (d < 0) {
      s.error = "bad delta at " + std::to_string(pos);
      return s;
    }
    if (s.first_delta < 0) s.first_delta = d;
    tick += d;
    if (pos >= f.size()) {
      s.error = "file ends after a delta";
      return s;
    }
    MidiEvent e{tick, 0, {}};
    // Running status: after 90 3C 64, the bytes 3C 00 form another 9n event. `pos` stays put in
    // that case, as the byte is already data.
    if (f[pos] & 0x80) {
      e.status = f[pos++];
    } else if (running >= 0) {
      e.status = std::uint8_t(running);
    } else {
      s.error = "data byte without status";
      return s;
    }
    std::size_t n;
    if (e.status == 0xFF) {
      if (pos + 1 >= f.size()) {
        s.error = "cut meta event";
        return s;
      }
      e.data.push_back(f[pos++]);
      std::size_t len_at = pos;
      long len = read_vlq(f, pos);
      // The sign is tested first: -1 added to the unsigned `pos` would wrap to pos - 1 and pass
      // the size test.
      if (len < 0 || pos + len > f.size()) {
        s.error = "bad meta length";
        return s;
      }
      // The length bytes are kept too, so FF 2F 00 is stored as {2F, 00}, the form check_rules
      // compares with.
      e.data.insert(e.data.end(), f.begin() + len_at, f.begin() + pos + len);
      pos += len;
      running = -1;
      s.events.push_back(e);
      continue;
    }
    if (e.status >= 0xF0) {
      s.error = "system event in the music";
      return s;
    }
    int kind = e.status >> 4;
    n = (kind == 0xC || kind == 0xD) ? 1 : 2;
    if (pos + n > f.size()) {
      s.error = "cut event";
      return s;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (f[pos] & 0x80) {
        s.error = "status byte inside an event";
        return s;
      }
      e.data.push_back(f[pos++]);
    }
    running = e.status;
    s.events.push_back(e);
  }
  return s;
}

std::string check_rules(const CmfSong& s) {
  if (!s.error.empty()) return s.error;
  if (s.first_delta != 0) return "first delta is not 0";
  if (s.events.empty()) return "no events";
  const MidiEvent& last = s.events.back();
  if (last.status != 0xFF || last.data != std::vector<std::uint8_t>{0x2F, 0x00})
    return "does not end with FF 2F 00";
  std::set<int> programmed;
  std::map<int, std::set<int>> sounding;
  std::set<int> used;
  // Leaves out the last event, already known to be the end mark, so any meta event met here is
  // misplaced.
  for (std::size_t i = 0; i + 1 < s.events.size(); ++i) {
    const MidiEvent& e = s.events[i];
    int ch = e.status & 0x0F;
    switch (e.status >> 4) {
      case 0xC:
        if (e.tick != 0) return "program change after tick 0";
        if (e.data[0] >= s.instrument_count) return "program without an instrument";
        programmed.insert(ch);
        break;
      case 0x9: {
        used.insert(ch);
        int key = e.data[0];
        if (!programmed.count(ch)) return "note before its channel's program change";
        if (e.tick < 1) return "note at tick 0";
        if (key > 114) return "note above 114";  // F#8, the highest our driver plays true
        // Velocity 0 is the note off, and erase returns 0 if that key was not sounding.
        if (e.data[1] == 0) {
          if (!sounding[ch].erase(key)) return "note off for a silent note";
        } else {
          if (sounding[ch].count(key)) return "note struck while it sounds";
          sounding[ch].insert(key);
        }
        break;
      }
      case 0x8: return "8n note off";
      case 0xF: return "meta event before the end";
      default: break;
    }
  }
  for (const auto& [ch, keys] : sounding)
    if (!keys.empty()) return "note left sounding at the end";
  // Wrong both ways: a channel marked but without notes, or with notes but unmarked.
  for (int c = 0; c < 16; ++c)
    if ((s.channel_in_use[c] != 0) != (used.count(c) != 0))
      return "channel-in-use table wrong for channel " + std::to_string(c);
  return "";
}

}  // namespace tooltest
