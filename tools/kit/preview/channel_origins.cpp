/*
 * Traces each channel of a converted song back to the MIDI channel its notes came from. Both sides
 * are reduced to counts of strikes per key; a melodic channel takes the MIDI channel with the
 * greatest overlap, while a rhythm-mode channel gets the General MIDI drum channel and the names
 * of the drums mapped to it. Timing plays no part in the match.
 */
#include "channel_origins.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "preview_channels.h"
#include "reader_table.h"
#include "song/midi_to_cmf.h"

namespace kit {
namespace {

constexpr int gm_drum_channel = 9;  // General MIDI's channel 10
constexpr int first_drum_channel = cmf::first_drum_channel;

using KeyCounts = std::map<int, int>;

int total(const KeyCounts& k) {
  int n = 0;
  for (const auto& [key, count] : k) n += count;
  return n;
}

// How many of the notes of `a` and `b` have a key in common, one for one.
int shared(const KeyCounts& a, const KeyCounts& b) {
  // {60: 3, 62: 1} against {60: 2, 64: 5} shares 2: key 60 gives min(3, 2), the other keys
  // nothing.
  int n = 0;
  for (const auto& [key, count] : a)
    if (auto it = b.find(key); it != b.end()) n += std::min(count, it->second);
  return n;
}

}  // namespace

std::string gm_drum_name(int key) {
  // General MIDI's percussion keys 35-81, and the later 82-87 that the
  // converter also plays.
  // clang-format off
  static const char* const names[] = {
      "Acoustic Bass Drum", "Bass Drum 1", "Side Stick", "Acoustic Snare", "Hand Clap", "Electric Snare",
      "Low Floor Tom", "Closed Hi-Hat", "High Floor Tom", "Pedal Hi-Hat", "Low Tom", "Open Hi-Hat",
      "Low-Mid Tom", "Hi-Mid Tom", "Crash Cymbal 1", "High Tom", "Ride Cymbal 1", "Chinese Cymbal",
      "Ride Bell", "Tambourine", "Splash Cymbal", "Cowbell", "Crash Cymbal 2", "Vibraslap",
      "Ride Cymbal 2", "Hi Bongo", "Low Bongo", "Mute Hi Conga", "Open Hi Conga", "Low Conga",
      "High Timbale", "Low Timbale", "High Agogo", "Low Agogo", "Cabasa", "Maracas",
      "Short Whistle", "Long Whistle", "Short Guiro", "Long Guiro", "Claves", "Hi Wood Block",
      "Low Wood Block", "Mute Cuica", "Open Cuica", "Mute Triangle", "Open Triangle", "Shaker",
      "Jingle Bell", "Belltree", "Castanets", "Mute Surdo", "Open Surdo",
  };
  // clang-format on
  constexpr int first = 35;
  if (key >= first && key < first + int(std::size(names))) return names[key - first];
  return "key " + std::to_string(key);
}

ChannelOrigins channel_origins_of_midi(const midi::File& file, const Bytes& cmf) {
  std::array<KeyCounts, 16> midi_keys, song_keys;
  // A note-on with velocity 0 is a note-off in MIDI, so it is not counted.
  for (const auto& m : file.messages)
    if (m.kind() == 0x9 && m.data2 > 0) ++midi_keys[std::size_t(m.channel())][m.data1];
  std::array<bool, 16> drum{};
  for (const auto& n : read_song_notes(cmf).note_ons) {
    ++song_keys[n.channel][n.key];
    if (n.drum) drum[n.channel] = true;
  }

  ChannelOrigins o;
  o.kind = "MIDI";
  // Replaces the constructor's one-to-one mapping, so that a channel without notes or without a
  // match stays -1.
  o.source.fill(-1);
  for (int c = 0; c < 16; ++c) {
    const KeyCounts& keys = song_keys[std::size_t(c)];
    if (keys.empty()) continue;
    if (drum[std::size_t(c)] && c >= first_drum_channel) {
      o.source[std::size_t(c)] = gm_drum_channel;
      std::vector<std::pair<int, int>> played;  // count, key
      for (const auto& [key, count] : midi_keys[gm_drum_channel])
        if (midi::map_drum_key(key).drum == c - first_drum_channel) played.push_back({count, key});
      // The map yields keys in ascending order and the sort is stable, so equal counts stay in key
      // order.
      std::stable_sort(played.begin(), played.end(), [](auto& a, auto& b) { return a.first > b.first; });
      std::vector<std::string> names;
      for (const auto& p : played) names.push_back(gm_drum_name(p.second));
      o.instruments[std::size_t(c)] = join_list(names, ", ");
      continue;
    }
    // If two MIDI channels both share all 10 notes of this one, totals of 12 and 30 give gaps of 2
    // and 20 and the first wins; a full tie keeps the lower channel. Sharing no key leaves -1.
    int best = -1, best_shared = 0, best_gap = 0;
    for (int m = 0; m < 16; ++m) {
      int s = shared(keys, midi_keys[std::size_t(m)]);
      int gap = std::abs(total(keys) - total(midi_keys[std::size_t(m)]));
      if (s > best_shared || (s == best_shared && s > 0 && gap < best_gap))
        best = m, best_shared = s, best_gap = gap;
    }
    o.source[std::size_t(c)] = best;
  }
  return o;
}

}  // namespace kit
