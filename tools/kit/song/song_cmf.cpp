// Checks a CMF file the way the loader and our driver will read it.
#include "song_cmf.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/tool_io.h"
#include "song_compile.h"

namespace kit::cmf {
namespace {

// Simulates playback of a CMF file's music block and judges the file by the outcome. MusicReader
// walks the events once, pairing note-ons with note-offs into a Music record; check first
// validates the header, whose offsets the walk depends on, then turns that record into warnings.
// Structural faults throw through fail, while oddities the driver survives are appended to the
// caller's list. Header words are little-endian and read without a bounds test, so the file's
// length has to be checked before a field is fetched.
unsigned word_at(const Bytes& f, std::size_t at) { return f[at] | (f[at + 1] << 8); }

// Reads the music block as fmdriver/sequencer.cpp does: deltas of up to four
// bytes, running status cancelled by system events, data bytes without a
// status skipped.
class MusicReader {
 public:
  // Keeps a reference to the bytes, so the file must outlive the reader.
  MusicReader(const Bytes& file, std::size_t offset) : file_(file), at_(offset) {}

  // Good for one call, since position, running status and open notes carry on from where they
  // stand. Stops at the end of the data, at an end-of-track event or at an event that runs past
  // the file.
  Music read() {
    std::uint64_t tick = 0;
    while (at_ < file_.size()) {
      std::uint32_t delta = quantity();
      // A delta cut off by the file's end is not added, so end_tick stays at the last event whose
      // delta was whole.
      if (past_end_) break;
      tick += delta;
      music_.end_tick = tick;
      if (!event(tick)) break;
    }
    if (past_end_) music_.cut_short = true;
    // Notes never released last until the end tick. This has to come before the sort, because the
    // open tables hold positions in the order the notes were pushed.
    for (auto& [key, index] : open_) music_.notes[index].end = music_.end_tick;
    for (int index : open_drums_)
      if (index >= 0) music_.notes[std::size_t(index)].end = music_.end_tick;
    std::stable_sort(music_.notes.begin(), music_.notes.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    return music_;
  }

 private:
  // Past the end it returns 0 and sets past_end_ instead of throwing; callers read what they need
  // and test the flag afterwards. The 0 has bit 7 clear, so it also ends a quantity.
  std::uint8_t next() {
    if (at_ >= file_.size()) {
      past_end_ = true;
      return 0;
    }
    return file_[at_++];
  }
  // Seven bits a byte, high bits first: 81 48 gives 1 * 128 + 72 = 200. A fourth byte ends the
  // quantity even with bit 7 set, so the result fits 28 bits.
  std::uint32_t quantity() {
    std::uint32_t v = 0;
    for (int n = 0; n < 4; ++n) {
      std::uint8_t b = next();
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  // Moves at_ no further than the file's size. Skipping exactly to the end is not an overrun; one
  // byte more is.
  void skip(std::uint64_t count) {
    if (count > file_.size() - std::min(at_, file_.size())) past_end_ = true;
    at_ = std::size_t(std::min<std::uint64_t>(at_ + count, file_.size()));
  }

  // False at the end of the track.
  bool event(std::uint64_t tick) {
    std::uint8_t status = next();
    std::uint8_t first;
    if (status & 0x80) {
      // System events leave before running_ is set, so their status byte can never serve as
      // running status.
      if (status >= 0xF0) return system_event(status);
      running_ = status;
      first = next();
    } else {
      // The byte already read is the first data byte here, and the status comes from the last
      // channel message.
      first = status;
      status = running_;
      // No status to apply: one byte is used up, and the walk goes on by reading a new delta right
      // after it.
      if (!status) {
        ++music_.stray_data_bytes;
        return true;
      }
    }
    int kind = status >> 4, channel = status & 15;
    // Program change (Cxh) and channel pressure (Dxh) carry one data byte, the other channel
    // messages two. Reading the wrong number would put every later delta out of step.
    std::uint8_t second = (kind == 0xC || kind == 0xD) ? 0 : next();
    if (past_end_) return false;
    first &= 0x7F;
    second &= 0x7F;
    // A note-on with velocity 0 counts as a note-off. Controller 67h switches rhythm mode and 7Bh
    // silences its channel; other messages have been read to keep in step but change nothing.
    if (kind == 0x9 && second) note_on(tick, channel, first, second);
    else if (kind == 0x8 || kind == 0x9) note_off(tick, channel, first);
    else if (kind == 0xC) music_.highest_program = std::max<int>(music_.highest_program, first);
    else if (kind == 0xB && first == 0x67) set_rhythm(tick, second != 0);
    else if (kind == 0xB && first == 0x7B) silence(tick, channel);
    return true;
  }

  bool system_event(std::uint8_t status) {
    running_ = 0;
    if (status == 0xFF) {
      std::uint8_t type = next();
      std::uint32_t length = quantity();
      // Tested before the type, so an FF 2F with its length byte missing counts as cut short and
      // not as an end of track.
      if (past_end_) return false;
      if (type == 0x2F) {
        music_.has_end = true;
        return false;
      }
      ++music_.meta_events;
      skip(length);
    } else if (status == 0xF0 || status == 0xF7) {
      ++music_.sysex_events;
      skip(quantity());
    } else if (status == 0xF2) {
      skip(2);
    } else if (status == 0xF1 || status == 0xF3) {
      skip(1);
    }
    return !past_end_;
  }

  bool is_drum(int channel) const { return rhythm_ && channel >= first_drum_channel; }

  void end(int index, std::uint64_t tick) { music_.notes[std::size_t(index)].end = tick; }

  // Each open note is held as its index in music_.notes, taken just before the push. Its end
  // equals its start until a note-off, a new strike, a silence or the end of the walk sets it.
  void note_on(std::uint64_t tick, int channel, int key, int velocity) {
    bool drum = is_drum(channel);
    int index = int(music_.notes.size());
    if (drum) {
      int& open = open_drums_[channel - first_drum_channel];
      if (open >= 0) end(open, tick);  // a new hit ends the drum's last one
      open = index;
    } else {
      auto [it, fresh] = open_.try_emplace({channel, key}, index);
      if (!fresh) {  // struck again: a new attack on the same voice
        end(it->second, tick);
        it->second = index;
      }
    }
    music_.notes.push_back({tick, tick, channel, key, velocity, drum});
  }
  void note_off(std::uint64_t tick, int channel, int key) {
    if (is_drum(channel)) {
      int& slot = open_drums_[channel - first_drum_channel];
      // A drum has one slot whatever the key, so a note-off for an earlier hit's key must not end
      // the hit that replaced it.
      if (slot >= 0 && music_.notes[std::size_t(slot)].key == key) {
        end(slot, tick);
        slot = -1;
      }
      return;
    }
    auto it = open_.find({channel, key});
    if (it == open_.end()) return;
    end(it->second, tick);
    open_.erase(it);
  }
  // Ends the open notes of one channel, or of all channels when given 16, a number no MIDI channel
  // has.
  void silence(std::uint64_t tick, int channel) {
    for (auto it = open_.begin(); it != open_.end();)
      if (channel == 16 || it->first.first == channel) {
        end(it->second, tick);
        it = open_.erase(it);
      } else {
        ++it;
      }
    for (int d = 0; d < 5; ++d)
      if (open_drums_[d] >= 0 && (channel == 16 || channel == first_drum_channel + d)) {
        end(open_drums_[d], tick);
        open_drums_[d] = -1;
      }
  }
  void set_rhythm(std::uint64_t tick, bool on) {
    // Turning on a mode that is already on must not cut notes. On a real change the open notes
    // have to be closed, because channels 11-15 move between open_ and open_drums_ and a later
    // note-off would look in the wrong table.
    if (on == rhythm_) return;
    silence(tick, 16);  // the driver keys everything off when the mode changes
    rhythm_ = on;
    // Stays set when the mode goes off again, so the voice count is judged with drums for the
    // whole song.
    if (on) music_.rhythm = true;
  }

  const Bytes& file_;
  std::size_t at_;
  bool past_end_ = false;
  std::uint8_t running_ = 0;
  bool rhythm_ = false;
  Music music_;
  std::map<std::pair<int, int>, int> open_;  // (channel, key) -> note index
  // One note index for each of channels 11-15, -1 when that drum is not sounding.
  int open_drums_[5] = {-1, -1, -1, -1, -1};
};

}  // namespace

// Rounds to the nearest millisecond: tick 100 at 96 a second is (100000 + 48) / 96 = 1042, shown
// as 0:01.042. ticks_per_second must be above 0, as it is the divisor.
std::string song_time(std::uint64_t tick, int ticks_per_second) {
  std::uint64_t ms = (tick * 1000 + std::uint64_t(ticks_per_second) / 2) / std::uint64_t(ticks_per_second);
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return text;
}

Music read_music(const Bytes& file, std::size_t music_offset) { return MusicReader(file, music_offset).read(); }

// Sweeps over the starts and ends in time order, keeping a count of sounding melodic notes, and
// returns one message at most.
std::vector<std::string> polyphony_warnings(const Music& music, int ticks_per_second, std::uint64_t origin) {
  int voices = music.rhythm ? melodic_voices_with_drums : melodic_voices;
  // Ends before starts at one tick: a note that ends frees its voice for one
  // that starts then.
  std::vector<std::pair<std::uint64_t, int>> edges;
  // Zero-length notes are left out: their end would sort before their own start and pull the count
  // too low.
  for (const Note& n : music.notes)
    if (!n.drum && n.end > n.start) {
      edges.push_back({n.start, +1});
      edges.push_back({n.end, -1});
    }
  std::sort(edges.begin(), edges.end());
  int sounding = 0, peak = 0, times = 0;
  std::uint64_t first_tick = 0, peak_tick = 0;
  for (auto [tick, step] : edges) {
    sounding += step;
    // Counts crossings, not notes: with 9 voices, going from 8 to 12 notes adds one, at the tenth.
    if (step > 0 && sounding == voices + 1) {
      if (times++ == 0) first_tick = tick;
    }
    if (sounding > peak) {
      peak = sounding;
      peak_tick = tick;
    }
  }
  if (times == 0) return {};
  // Taking the smaller of tick and origin keeps the unsigned subtraction from wrapping for ticks
  // before the origin.
  std::string what = "more notes at once than the chip's " + std::to_string(voices) + " voices" +
                     (music.rhythm ? " beside the drums" : "") + ", first at " +
                     song_time(first_tick - std::min(first_tick, origin), ticks_per_second) + " (tick " +
                     std::to_string(first_tick) + ")";
  if (times > 1) what += ", " + std::to_string(times) + " times in all";
  what += "; at most " + std::to_string(peak) + " at " +
          song_time(peak_tick - std::min(peak_tick, origin), ticks_per_second) +
          ": the driver cuts the oldest note";
  return {what};
}

// The order matters: fail throws, so each test may rely on those before it, and the music is read
// only once its offset is known to lie inside the file.
void check(const Bytes& f, const std::string& name, Warnings& warnings, std::uint64_t origin,
           std::size_t largest_song) {
  auto fail = [&](const std::string& problem) { tools::fail(name + ": " + problem); };
  auto warn = [&](const std::string& what) { warnings.push_back(name + ": " + what); };

  if (f.size() < 4 || std::string(f.begin(), f.begin() + 4) != "CTMF")
    fail("not a CMF file (no \"CTMF\" signature)");
  if (f.size() < header_v10_bytes) fail("CMF header cut short: " + std::to_string(f.size()) + " bytes");
  unsigned version = word_at(f, 4);
  if (version != 0x0100 && version != 0x0101)
    fail("CMF version " + std::to_string(f[5]) + "." + std::to_string(f[4]) + " (header word " +
         tools::hex(version, 4) + "); only 1.0 and 1.1 are known");
  std::size_t header = version == 0x0101 ? header_v11_bytes : header_v10_bytes;
  if (f.size() < header) fail("CMF 1.1 header cut short: " + std::to_string(f.size()) + " bytes");
  if (f.size() > largest_song) {
    // The music offset has not been checked yet, so the time that fits is given only when the
    // offset is usable.
    std::size_t music = word_at(f, at_music);
    fail("the song is " + mkcmf::over_limit(f.size(), largest_song) +
         (music >= header && music < f.size() ? " (" + mkcmf::seconds_that_fit(f, largest_song) + ")" : ""));
  }

  // Read as signed, so a word of 8000h or more turns negative and fails the lower bound; the
  // message shows it unsigned.
  int tps = std::int16_t(word_at(f, at_ticks_per_second));
  if (tps < min_ticks_per_second || tps > max_ticks_per_second)
    fail("ticks per second " + std::to_string(word_at(f, at_ticks_per_second)) + " is outside " +
         std::to_string(min_ticks_per_second) + "-" + std::to_string(max_ticks_per_second) +
         " (the PC timer's divisor 1193180/tps must fit 16 bits)");

  int count = f[at_instrument_count];
  if (count > max_instruments)
    fail("instrument count " + std::to_string(count) + " is above " + std::to_string(max_instruments) +
         " (the loader reads the byte as signed)");
  if (version == 0x0101 && f[at_instrument_count + 1] != 0)
    fail("instrument count " + std::to_string(word_at(f, at_instrument_count)) +
         " does not fit the one byte the loader reads");
  std::size_t instruments = word_at(f, at_instruments);
  if (instruments != 0) {
    if (instruments < header)
      fail("instrument block at " + tools::hex(unsigned(instruments), 4) + " lies inside the header");
    if (instruments + count * record_bytes > f.size())
      fail(std::to_string(count) + " instruments at " + tools::hex(unsigned(instruments), 4) +
           " run past the end of the file (" + std::to_string(f.size()) + " bytes)");
  } else if (count > 0) {
    warn("instrument block offset is 0: the loader skips the " + std::to_string(count) +
         " instruments and every program plays the driver's built-in piano");
  }
  std::size_t music = word_at(f, at_music);
  if (music < header) fail("music block at " + tools::hex(unsigned(music), 4) + " lies inside the header");
  if (music >= f.size())
    fail("music block at " + tools::hex(unsigned(music), 4) + " is outside the file (" + std::to_string(f.size()) +
         " bytes)");
  // The music runs to the file's end, so records past its start would be
  // read as music and music as patches.
  if (instruments != 0 && count > 0 && instruments + count * record_bytes > music)
    fail(std::to_string(count) + " instruments at " + tools::hex(unsigned(instruments), 4) + " to " +
         tools::hex(unsigned(instruments + count * record_bytes - 1), 4) + " overlap the music block at " +
         tools::hex(unsigned(music), 4) + ", which runs to the end of the file");

  Music m = read_music(f, music);
  if (!m.has_end)
    warn(std::string(m.cut_short ? "the last event is cut short and there is" : "there is") +
         " no end-of-track (FF 2F 00): the driver reads on past the song into whatever follows it");
  if (m.notes.empty()) warn("the song plays no notes");
  if (m.stray_data_bytes)
    warn(std::to_string(m.stray_data_bytes) +
         " data bytes with no status byte before them: the driver skips them");
  // Records serve programs 0 to count - 1: with 3 of them, program 2 passes and program 3 warns.
  // With no block the bound is 0, and a song without program changes keeps -1 and stays silent.
  if (m.highest_program >= (instruments ? count : 0))
    warn("program " + std::to_string(m.highest_program) + " has no instrument record (" + std::to_string(count) +
         " in the file): it plays the driver's built-in piano");
  int high = 0;
  for (const Note& n : m.notes)
    if (!n.drum && n.key > highest_true_note) ++high;
  if (high)
    warn(std::to_string(high) + " notes above F#8 (MIDI " + std::to_string(highest_true_note) +
         "): the chip cannot reach them and the driver plays them an octave lower");
  for (auto& w : polyphony_warnings(m, tps, origin)) warn(w);
}

}  // namespace kit::cmf
