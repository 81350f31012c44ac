#include "preview_channels.h"

#include <cmath>
#include <cstdlib>
#include <map>

#include "common/tool_io.h"
#include "host_player.h"
#include "song/song_cmf.h"

namespace kit {

SongNotes read_song_notes(const Bytes& cmf) {
  if (cmf.size() < cmf::header_v11_bytes) tools::fail("song: shorter than a CMF header");
  auto word = [&](std::size_t at) { return uint16_t(cmf[at] | cmf[at + 1] << 8); };
  SongNotes song;
  song.ticks_per_second = word(cmf::at_ticks_per_second);
  std::size_t music = word(cmf::at_music);
  if (music >= cmf.size()) tools::fail("song: the music block lies outside the file");

  // The same walk of the music block as the CMF check's, in the order the
  // song plays its notes.
  cmf::Music m = cmf::read_music(cmf, music);
  for (const auto& n : m.notes)
    song.note_ons.push_back({uint32_t(n.start), uint8_t(n.channel), uint8_t(n.key), n.drum});
  song.end_tick = m.end_tick;
  return song;
}

int drum_midi_channel(pcsim::OplDrum drum) {
  // BDh bit 4 (bass drum) belongs to channel 11, bit 0 (hi-hat) to 15.
  return drum == pcsim::OplDrum::none ? -1 : 15 - int(drum);
}

namespace {

// The host sequencer's notes with the MIDI channel of each.
struct HostNote {
  pcsim::OplNote note;
  int channel;
};

std::vector<HostNote> host_notes(const Bytes& cmf, const SongNotes& song, uint64_t ticks) {
  fmdriver::HostPlayer player(cmf);
  std::vector<uint64_t> starts = player.run_like_loader(ticks);
  std::vector<pcsim::TimedOplWrite> writes;
  writes.reserve(player.writes().size());
  for (const auto& w : player.writes()) writes.push_back({w.tick, w.reg, w.value});
  auto notes = pcsim::decode_opl_notes(writes);

  // The song's melodic note-ons by song tick, each to be matched once per run.
  std::multimap<uint32_t, const SongNoteOn*> by_tick;
  for (const auto& n : song.note_ons)
    if (!n.drum) by_tick.emplace(n.tick, &n);
  std::map<std::pair<std::size_t, const SongNoteOn*>, bool> taken;

  std::vector<HostNote> out;
  out.reserve(notes.size());
  for (const auto& note : notes) {
    if (note.is_drum()) {
      out.push_back({note, drum_midi_channel(note.drum)});
      continue;
    }
    // The run this note belongs to: the last start before its tick.
    std::size_t run = 0;
    while (run + 1 < starts.size() && starts[run + 1] < note.start) ++run;
    int channel = -1;
    if (note.start > starts[run]) {
      uint32_t song_tick = uint32_t(note.start - starts[run] - 1);
      const SongNoteOn* best = nullptr;
      double best_distance = 0;
      auto [from, to] = by_tick.equal_range(song_tick);
      for (auto it = from; it != to; ++it) {
        if (taken.count({run, it->second})) continue;
        double distance = std::fabs(note.pitch - it->second->key);
        if (!best || distance < best_distance) best = it->second, best_distance = distance;
      }
      if (best) {
        taken[{run, best}] = true;
        channel = best->channel;
      }
    }
    out.push_back({note, channel});
  }
  return out;
}

bool same_sound(const pcsim::OplNote& a, const pcsim::OplNote& b) {
  return a.drum == b.drum && a.block == b.block && a.fnum == b.fnum;
}

}  // namespace

std::vector<int> midi_channels_of(const std::vector<pcsim::OplNote>& played, const Bytes& cmf, uint64_t ticks) {
  SongNotes song = read_song_notes(cmf);
  std::vector<HostNote> host = host_notes(cmf, song, ticks);

  // Both lists come from the same chip writes in the same order, but the
  // voices may differ (the driver picks free voices by their history, which
  // a restart in another tick can change): a note matches the first unused
  // host note of the same sound a little ahead, and among those starting
  // together the one on its own voice. A note the host did not play is
  // left without a channel.
  constexpr std::size_t look_ahead = 64;
  std::vector<bool> used(host.size());
  std::vector<int> channels(played.size(), -1);
  std::size_t next = 0;
  for (std::size_t i = 0; i < played.size(); ++i) {
    while (next < host.size() && used[next]) ++next;
    std::size_t found = host.size();
    for (std::size_t j = next; j < host.size() && j < next + look_ahead; ++j) {
      if (used[j] || !same_sound(played[i], host[j].note)) continue;
      if (found == host.size()) found = j;
      else if (host[j].note.start != host[found].note.start) break;
      if (played[i].channel == host[j].note.channel) {
        found = j;
        break;
      }
    }
    if (found == host.size()) continue;
    used[found] = true;
    channels[i] = host[found].channel;
  }
  return channels;
}

}  // namespace kit
