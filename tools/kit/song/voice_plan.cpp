// The arranger's plan: roles of the channels, doubled notes, then the notes
// placed most important first into the voices that remain.
#include "voice_plan.h"

#include <algorithm>
#include <numeric>

namespace kit::voices {
namespace {

// General MIDI families that tell a channel's part.
bool bass_program(int p) { return p >= 32 && p <= 39; }
bool pad_program(int p) { return (p >= 48 && p <= 55) || (p >= 88 && p <= 95); }

constexpr double mostly_single = 0.8;  // share of notes that overlap no other of their channel
constexpr int highest_bass_mean = 55;  // G3: a single line lower than this is the bass

struct Stats {
  int notes = 0, single = 0;
  double key_sum = 0, velocity_sum = 0;
  double mean_key() const { return key_sum / notes; }
  double mean_velocity() const { return velocity_sum / notes; }
  bool monophonic() const { return single >= mostly_single * notes; }
};

struct Ranking {
  Role role[16] = {};
  int rank[16] = {};
  bool kept_whole[16] = {};
};

Ranking rank_channels(const std::vector<Note>& notes, const Settings& s) {
  Stats st[16];
  std::vector<std::size_t> order(notes.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return notes[a].start < notes[b].start; });
  std::uint64_t last_end[16] = {};
  for (std::size_t i : order) {
    const Note& n = notes[i];
    Stats& c = st[n.channel];
    if (n.start >= last_end[n.channel]) ++c.single;
    last_end[n.channel] = std::max(last_end[n.channel], n.end);
    ++c.notes;
    c.key_sum += n.key;
    c.velocity_sum += n.velocity;
  }

  Ranking r;
  int bass = -1, melody = -1;
  for (int c = 0; c < 16; ++c)
    if (st[c].notes && bass_program(s.channels[c].program) && (bass < 0 || st[c].notes > st[bass].notes)) bass = c;
  if (bass < 0)
    for (int c = 0; c < 16; ++c)
      if (st[c].notes && st[c].monophonic() && st[c].mean_key() < highest_bass_mean &&
          (bass < 0 || st[c].mean_key() < st[bass].mean_key()))
        bass = c;
  for (int c = 0; c < 16; ++c)
    if (c != bass && st[c].notes && st[c].monophonic() && !pad_program(s.channels[c].program) &&
        (melody < 0 || st[c].mean_key() > st[melody].mean_key()))
      melody = c;

  std::vector<int> order_of;
  for (int c : s.priority)
    if (std::find(order_of.begin(), order_of.end(), c) == order_of.end()) order_of.push_back(c);
  std::size_t listed = order_of.size();
  if (melody >= 0 && std::find(order_of.begin(), order_of.end(), melody) == order_of.end())
    order_of.push_back(melody);
  if (bass >= 0 && std::find(order_of.begin(), order_of.end(), bass) == order_of.end()) order_of.push_back(bass);
  // The rest: rhythmic parts before sustained pads, louder before softer.
  std::vector<int> rest;
  for (int c = 0; c < 16; ++c)
    if (st[c].notes && std::find(order_of.begin(), order_of.end(), c) == order_of.end()) rest.push_back(c);
  std::stable_sort(rest.begin(), rest.end(), [&](int a, int b) {
    bool pa = pad_program(s.channels[a].program), pb = pad_program(s.channels[b].program);
    if (pa != pb) return pb;
    return st[a].mean_velocity() > st[b].mean_velocity();
  });
  order_of.insert(order_of.end(), rest.begin(), rest.end());
  for (std::size_t i = 0; i < order_of.size(); ++i) {
    int c = order_of[i];
    r.rank[c] = int(i);
    r.role[c] = c == melody ? Role::melody : c == bass ? Role::bass : Role::other;
    // A priority list names what stays whole; without one, melody and bass.
    r.kept_whole[c] = s.priority.empty() ? (c == melody || c == bass) : i < listed;
  }
  return r;
}

}  // namespace

const char* role_name(Role role) {
  switch (role) {
    case Role::melody: return "melody";
    case Role::bass: return "bass";
    case Role::other: return "part";
    case Role::none: break;
  }
  return "";
}

int Plan::dropped() const {
  int n = 0;
  for (const auto& c : channels) n += c.dropped;
  return n;
}
int Plan::shortened() const {
  int n = 0;
  for (const auto& c : channels) n += c.shortened;
  return n;
}

Plan plan(const std::vector<Note>& notes, const Settings& s) {
  Ranking r = rank_channels(notes, s);
  Plan p;
  p.end.resize(notes.size());
  for (const Note& n : notes) {
    p.channels[n.channel].role = r.role[n.channel];
    ++p.channels[n.channel].notes;
  }

  // The order of importance before doubling: whole-kept channels, rank,
  // velocity, time.
  auto ahead = [&](std::size_t a, std::size_t b) {
    const Note &x = notes[a], &y = notes[b];
    if (r.kept_whole[x.channel] != r.kept_whole[y.channel]) return r.kept_whole[x.channel];
    if (r.rank[x.channel] != r.rank[y.channel]) return r.rank[x.channel] < r.rank[y.channel];
    if (x.velocity != y.velocity) return x.velocity > y.velocity;
    if (x.start != y.start) return x.start < y.start;
    return a < b;
  };

  // A double: the same pitch class as a note ahead of it that sounds over at
  // least half of it. Notes of whole-kept channels are never doubles.
  std::vector<std::size_t> by_start(notes.size());
  std::iota(by_start.begin(), by_start.end(), 0);
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return notes[a].start < notes[b].start; });
  std::uint64_t longest = 0;
  for (const Note& n : notes) longest = std::max(longest, n.end - n.start);
  std::vector<bool> doubled(notes.size());
  for (std::size_t k = 0; k < by_start.size(); ++k) {
    std::size_t i = by_start[k];
    const Note& a = notes[i];
    if (r.kept_whole[a.channel]) continue;
    // Every note that begins before a's end and may still sound at its start.
    auto first = std::lower_bound(by_start.begin(), by_start.end(), a.start > longest ? a.start - longest : 0,
                                  [&](std::size_t j, std::uint64_t t) { return notes[j].start < t; });
    for (auto it = first; it != by_start.end() && notes[*it].start < a.end && !doubled[i]; ++it) {
      std::size_t j = *it;
      const Note& b = notes[j];
      if (j == i || (b.key - a.key) % 12 != 0) continue;
      std::uint64_t overlap = std::min(a.end, b.end) > std::max(a.start, b.start)
                                  ? std::min(a.end, b.end) - std::max(a.start, b.start)
                                  : 0;
      if (2 * overlap >= a.end - a.start && ahead(j, i)) doubled[i] = true;
    }
  }

  std::vector<std::size_t> order(notes.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (doubled[a] != doubled[b]) return bool(doubled[b]);
    return ahead(a, b);
  });

  // Voices in use between consecutive note boundaries.
  std::vector<std::uint64_t> edges;
  for (const Note& n : notes) edges.push_back(n.start), edges.push_back(n.end);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<int> used(edges.size());
  auto index = [&](std::uint64_t t) {
    return std::size_t(std::lower_bound(edges.begin(), edges.end(), t) - edges.begin());
  };

  for (std::size_t i : order) {
    const Note& n = notes[i];
    std::size_t from = index(n.start), to = index(n.end);
    std::size_t full = from;
    while (full < to && used[full] < s.voices) ++full;
    std::uint64_t end = full == to ? n.end : edges[full];
    if (end != n.end && 2 * (end - n.start) < n.end - n.start) end = n.start;  // less than half: dropped
    if (end == n.start) {
      ++p.channels[n.channel].dropped;
      p.end[i] = 0;
      continue;
    }
    if (end != n.end) ++p.channels[n.channel].shortened;
    for (std::size_t k = from; k < index(end); ++k) ++used[k];
    p.end[i] = end;
  }
  return p;
}

}  // namespace kit::voices
