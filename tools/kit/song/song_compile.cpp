// The notation compiled: its voices' notes become note-on and note-off
// events on the song clock, written as a CMF file with its instruments.
#include "song_compile.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "fmdriver/interface.h"
#include "notation.h"

namespace mkcmf {

namespace cmf = kit::cmf;
using namespace fmdriver;
using notation::Note;
using notation::Voice;
using notation::whole;

// Compiles parsed notation into a CMF file in memory and measures how much of such a file fits a
// size limit. Voices are expanded into timed on and off events, merged into one sorted list and
// written as deltas through vlq, after which header and instrument records are put in front. vlq
// starts with the low seven bits and inserts higher groups before them, so 200 becomes 81 48 and 0
// is still one byte. The size is tested on the finished bytes, because the refusal message walks
// them to find the time that fits.
tools::Bytes vlq(std::uint32_t value) {
  if (value > cmf::max_delta) throw std::out_of_range("VLQ value above 0FFFFFFFh");
  tools::Bytes out{static_cast<std::uint8_t>(value & 0x7F)};
  while (value >>= 7) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
  return out;
}

namespace {

class Compiler {
 public:
  Compiler(const std::string& name, std::size_t limit) : name_(name), limit_(limit) {}

  tools::Bytes run(std::string_view text) {
    score_ = notation::parse(text, name_);
    if (score_.instruments.empty()) tools::fail(name_ + ": no instrument defined");
    if (score_.voices.empty()) tools::fail(name_ + ": no voice defined");
    return build();
  }

 private:
  [[noreturn]] void fail(int line, int col, const std::string& problem) const {
    notation::fail_at(name_, line, col, problem);
  }

  // A quarter note is whole / 4 units, so at 120 bpm and 100 ticks a second it gives 50 ticks.
  // Adding den before dividing by 2 * den rounds to the nearest tick, for units that are not
  // negative.
  long ticks(long units) const {
    // units / (whole / 4) quarter notes, 60 / bpm seconds each, tps ticks a second; rounded
    long long num = static_cast<long long>(units) * 60 * score_.tps * 4;
    long long den = static_cast<long long>(whole) * score_.bpm;
    return static_cast<long>((2 * num + den) / (2 * den));
  }

  // Works in three passes: collect events from all voices, sort them by tick, then write the
  // deltas between neighbours. No delta can be negative because of that sort.
  tools::Bytes build() {
    struct Event {
      long tick;
      int order;  // at one tick: offs before ons, so no note is struck while sounding
      int channel;
      std::uint8_t status, key, value;
    };
    std::vector<Event> events;
    long end = 0;
    for (const Voice& v : score_.voices) {
      long time = 0;
      std::vector<Note> notes = notation::expand(v, name_, time);
      // The music starts one tick after the program changes at tick 0, so a
      // player that restarts the song never sounds tick-0 notes early.
      end = std::max(end, 1 + ticks(time));
      for (const Note& n : notes) {
        long on = 1 + ticks(n.start);
        // The length is the difference of two rounded positions, not a rounded length, so rounding
        // errors do not add up along a voice.
        long len = 1 + ticks(n.start + n.length) - on;
        if (len < 1) fail(n.line, n.col, "note is shorter than one clock tick at this tps and tempo");
        // The gate is a percentage of the length: 50 ticks at 90 give (4500 + 50) / 100 = 45. At
        // least one tick is kept, or the off would sort before its own on.
        long off = on + std::max(1L, (len * v.gate + 50) / 100);
        // Limits absolute ticks; the deltas are differences of these, so vlq cannot throw on them
        // later.
        if (off > cmf::max_delta || end > cmf::max_delta) fail(n.line, n.col, "song too long for CMF delta times");
        std::uint8_t st = static_cast<std::uint8_t>(0x90 | v.channel);
        events.push_back(
            {on, 1, v.channel, st, static_cast<std::uint8_t>(n.key), static_cast<std::uint8_t>(v.velocity)});
        // The off is a note-on with velocity 0, so it shares the on's status byte and running
        // status can drop it.
        events.push_back({off, 0, v.channel, st, static_cast<std::uint8_t>(n.key), 0});
        end = std::max(end, off);
      }
      if (notes.empty()) fail(v.line, 1, "voice '" + v.name + "' has no notes");
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      if (a.tick != b.tick) return a.tick < b.tick;
      if (a.order != b.order) return a.order < b.order;
      return a.channel < b.channel;
    });

    tools::Bytes music;
    int running = -1;  // running status: a repeated status byte is left out
    auto emit = [&](long delta, std::initializer_list<std::uint8_t> bytes, bool channel_message) {
      tools::Bytes d = vlq(static_cast<std::uint32_t>(delta));
      music.insert(music.end(), d.begin(), d.end());
      auto it = bytes.begin();
      if (channel_message && *it == running) ++it;
      // A meta event cancels running status, so the next channel message must carry its status
      // byte again.
      running = channel_message ? *bytes.begin() : -1;
      music.insert(music.end(), it, bytes.end());
    };
    std::vector<const Voice*> by_channel;
    for (const Voice& v : score_.voices) by_channel.push_back(&v);
    std::sort(by_channel.begin(), by_channel.end(), [](auto a, auto b) { return a->channel < b->channel; });
    // All program changes go out with delta 0, ahead of the first note at tick 1 or later.
    for (const Voice* v : by_channel)
      emit(0, {static_cast<std::uint8_t>(0xC0 | v->channel), static_cast<std::uint8_t>(v->program)}, true);
    long now = 0;
    for (const Event& e : events) {
      emit(e.tick - now, {e.status, e.key, e.value}, true);
      now = e.tick;
    }
    // end was raised to cover every off, so this delta is not negative and the last note is
    // released before the track ends.
    emit(end - now, {0xFF, 0x2F, 0x00}, false);

    std::size_t ins_off = cmf::header_v11_bytes, mus_off = ins_off + cmf::record_bytes * score_.instruments.size();
    // Header and records start as zeros; fields not set below, and the 5 bytes after each record's
    // 11 registers, stay 0.
    tools::Bytes f(mus_off, 0);
    auto word = [&](std::size_t at, unsigned v) {
      f[at] = static_cast<std::uint8_t>(v & 0xFF);
      f[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    f[0] = 'C', f[1] = 'T', f[2] = 'M', f[3] = 'F';
    word(cmf_version, 0x0101);  // version 1.1
    word(cmf_instrument_offset, unsigned(ins_off));
    word(cmf_music_offset, unsigned(mus_off));
    // Rounded to the nearest: 100 ticks a second at 120 bpm give (6000 + 60) / 120 = 50.
    word(cmf_ticks_per_quarter,
         unsigned((score_.tps * 60 + score_.bpm / 2) / score_.bpm));  // ticks per quarter note, for information
    word(cmf_ticks_per_second, unsigned(score_.tps));
    // 0Eh, 10h, 12h: no title, composer or remarks.
    for (const Voice& v : score_.voices) f[cmf_channels_in_use + v.channel] = 1;
    word(cmf_instrument_count, unsigned(score_.instruments.size()));
    word(cmf_tempo, unsigned(score_.bpm));
    for (std::size_t i = 0; i < score_.instruments.size(); ++i)
      std::copy(std::begin(score_.instruments[i].regs), std::end(score_.instruments[i].regs),
                f.begin() + ins_off + 16 * i);
    f.insert(f.end(), music.begin(), music.end());
    if (f.size() > limit_)
      tools::fail(name_ + ": song compiles to " + over_limit(f.size(), limit_) + " (" +
                  seconds_that_fit(f, limit_) + ")");
    return f;
  }

  // Held by reference, so the name must outlive the compiler; compile_song uses a temporary that
  // is gone before its caller's string.
  const std::string& name_;
  std::size_t limit_;
  notation::Score score_;
};

}  // namespace

tools::Bytes compile_song(std::string_view text, const std::string& name, std::size_t limit) {
  return Compiler(name, limit).run(text);
}

// Walks the events without pairing notes and remembers the tick of the last one that still leaves
// room to finish the track. The header must be present, as its offset and tick rate are read
// untested.
std::string seconds_that_fit(const tools::Bytes& f, std::size_t limit) {
  std::size_t at = std::size_t(f[0x08] | f[0x09] << 8);
  // Raised to at least 1 because it divides below, and the CMF check calls this before it has
  // tested the rate.
  unsigned tps = std::max(1u, unsigned(f[0x0C] | f[0x0D] << 8));
  std::uint64_t tick = 0, fits = 0;
  std::uint8_t running = 0;
  auto quantity = [&] {
    std::uint32_t v = 0;
    for (int n = 0; n < 4 && at < f.size(); ++n) {
      std::uint8_t b = f[at++];
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return v;
  };
  while (at < f.size()) {
    tick += quantity();
    if (at >= f.size()) break;
    if (f[at] >= 0xF0) {
      std::uint8_t status = f[at++];
      if (status == 0xFF) {
        if (at < f.size() && f[at++] == 0x2F) break;
        at += quantity();
      } else if (status == 0xF0 || status == 0xF7) {
        at += quantity();
      }
      running = 0;
    } else {
      // With bit 7 clear the byte is data under the running status, so at stays put and the data
      // length covers it.
      if (f[at] & 0x80) running = f[at++];
      at += (running >> 4) == 0xC || (running >> 4) == 0xD ? 1 : 2;
    }
    // Seven bytes are kept free: with a limit of 1000, an event ending at 993 still counts and one
    // ending at 994 does not.
    if (at + 3 + 4 <= limit) fits = tick;  // room left for a delta and the end of track
  }
  return std::to_string(fits / tps) + " seconds of it fit at " + std::to_string(tps) + " ticks a second";
}

// Needs size above limit, since the unsigned difference would wrap otherwise.
std::string over_limit(std::size_t size, std::size_t limit) {
  return tools::with_commas(size) + " bytes, " + tools::with_commas(size - limit) + " over the " +
         tools::with_commas(limit) + " the loader takes";
}

}  // namespace mkcmf
