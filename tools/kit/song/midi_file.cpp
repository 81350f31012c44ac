// Standard MIDI File reader: chunks, tracks, running status, meta events.
#include "midi_file.h"

#include <algorithm>
#include <cstdio>

#include "common/tool_io.h"

namespace kit::midi {
namespace {

// Parses a MIDI file held in memory into one File whose messages are merged by time. read() checks
// the header, walks the chunks and gives each MTrk chunk to a new TrackReader, which appends
// messages and tempo changes to the shared File and raises its end tick. Once all tracks are in,
// read() sorts both lists and fills tempo_start_us, which seconds_at() needs, so times can be
// asked for only after that. The default tempo holds until the first tempo event.
constexpr std::uint32_t default_tempo = 500000;  // us per quarter note: 120 BPM

// Does no bounds check, and at most four bytes fit the result. Bytes 01h E0h give 480.
std::uint32_t big_endian(const Bytes& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + std::size_t(i)];
  return v;
}

// One MTrk chunk's events.
class TrackReader {
 public:
  TrackReader(const Bytes& b, std::size_t begin, std::size_t end, int track, const std::string& name, File& file)
      : b_(b), at_(begin), begin_(begin), end_(end), track_(track), name_(name), file_(file) {}

  // Data bytes read with the status from before a meta or sysex event.
  int carried_status() const { return carried_; }

  // False when the track has no end-of-track event.
  bool read() {
    std::uint64_t tick = 0;
    // Zero means no status seen yet. Each track has its own reader, so running status does not
    // pass from one track to the next.
    std::uint8_t running = 0;
    // The standard cancels running status at a meta or sysex event; common
    // readers keep it, and files rely on that. It is kept, and counted.
    bool cancelled = false;
    while (at_ < end_) {
      event_at_ = at_;
      tick += quantity();
      // Set a second time so that an error in the delta time points at the delta, and a later one
      // at the event itself.
      event_at_ = at_;
      std::uint8_t status = byte();
      if (status == 0xFF) {
        cancelled = true;
        std::uint8_t type = byte();
        std::uint32_t length = quantity();
        // Must come before `length` is used, as neither meta() nor the skip below checks it
        // against the track's end.
        need(length);
        // Ends the track here, even if bytes remain in its chunk. The latest end among the tracks
        // becomes the file's end tick.
        if (type == 0x2F) {
          file_.end_tick = std::max(file_.end_tick, tick);
          return true;
        }
        meta(tick, type, at_, length);
        // Moves on by the stated length whatever meta() made of the event, so unknown types are
        // skipped.
        at_ += length;
      } else if (status == 0xF0 || status == 0xF7) {
        cancelled = true;
        std::uint32_t length = quantity();
        need(length);
        at_ += length;
      } else if (status >= 0xF0) {
        fail("status byte " + tools::hex(status) + " has no place in a MIDI file");
      } else {
        std::uint8_t first;
        if (status & 0x80) {
          running = status;
          cancelled = false;
          first = data_byte();
        } else {
          // The byte just read is not a status but the first data byte of a message that reuses
          // the last one.
          if (!running) fail("data byte " + tools::hex(status) + " with no status byte before it");
          // Counted once per interruption: ten messages without a status after one meta event add
          // 1, since the flag is cleared.
          if (cancelled) ++carried_;
          cancelled = false;
          first = status;
          status = running;
        }
        int kind = status >> 4;
        // Program change and channel pressure have a single data byte. Reading a second would
        // swallow the next delta time.
        std::uint8_t second = (kind == 0xC || kind == 0xD) ? 0 : data_byte();
        file_.messages.push_back({tick, status, first, second});
      }
    }
    // A track that simply stops still counts towards the end tick, up to its last event.
    file_.end_tick = std::max(file_.end_tick, tick);
    return false;
  }

 private:
  [[noreturn]] void fail(const std::string& problem) const {
    tools::fail(name_ + ": track " + std::to_string(track_) + ", byte " + std::to_string(event_at_ - begin_) +
                " of the track (byte " + std::to_string(event_at_) + " of the file): " + problem);
  }
  void need(std::uint64_t count) const {
    // at_ never passes end_, so the subtraction cannot wrap, while at_ + count might overflow.
    if (count > end_ - at_) fail("an event runs past the end of its track");
  }
  std::uint8_t byte() {
    need(1);
    return b_[at_++];
  }
  std::uint8_t data_byte() {
    std::uint8_t v = byte();
    if (v & 0x80) fail("byte " + tools::hex(v) + " where a data byte (below 80h) belongs");
    return v;
  }
  // Seven bits per byte, high bits first, with bit 7 set on all but the last: 81h 48h is 1 x 128 +
  // 72 = 200. Four bytes give at most 28 bits, so the result cannot overflow.
  std::uint32_t quantity() {
    std::uint32_t v = 0;
    for (int n = 0; n < 4; ++n) {
      std::uint8_t b = byte();
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    fail("a variable-length number longer than four bytes");
  }
  void meta(std::uint64_t tick, std::uint8_t type, std::size_t at, std::uint32_t length) {
    // Tempo events count from any track, while the title comes from the first track alone. Zero is
    // refused because it would make time stand still.
    if (type == 0x51) {
      if (length != 3) fail("a tempo event of " + std::to_string(length) + " bytes (it has 3)");
      std::uint32_t us = big_endian(b_, at, 3);
      if (us == 0) fail("a tempo of 0 microseconds per quarter note");
      file_.tempo.push_back({tick, us});
    } else if (type == 0x03 && track_ == 1 && file_.title.empty()) {
      for (std::size_t i = 0; i < length; ++i) file_.title.push_back(char(b_[at + i]));
    }
  }

  const Bytes& b_;
  std::size_t at_, begin_, end_;
  std::size_t event_at_ = 0;
  int carried_ = 0;
  int track_;
  const std::string& name_;
  File& file_;
};

}  // namespace

double File::seconds_at(std::uint64_t tick) const {
  // SMPTE ticks have a fixed length, so tempo events play no part: at 25 frames of 40 ticks, 1000
  // ticks are one second.
  if (ticks_per_quarter == 0) return double(tick) / (smpte_fps * ticks_per_frame);
  // The last tempo change at or before `tick`, then whole ticks at its rate.
  auto after = std::upper_bound(tempo.begin(), tempo.end(), tick,
                                [](std::uint64_t t, const TempoChange& c) { return t < c.tick; });
  // The sum is in microseconds times ticks per quarter, as is tempo_start_us; the division waits
  // until the end to avoid rounding at each change. At 480 ticks per quarter, with 500000 from
  // tick 0 and 250000 from tick 960, tick 1440 gives (960 x 500000 + 480 x 250000) / 480 / 1e6 =
  // 1.25 seconds.
  long double us = 0;
  std::uint64_t from = 0;
  std::uint32_t rate = default_tempo;
  if (after != tempo.begin()) {
    std::size_t i = std::size_t(after - tempo.begin()) - 1;
    us = tempo_start_us[i];
    from = tempo[i].tick;
    rate = tempo[i].us_per_quarter;
  }
  us += (long double)(tick - from) * rate;
  return double(us / ticks_per_quarter / 1e6L);
}

File read(const Bytes& b, const std::string& name, Warnings& warnings) {
  auto fail = [&](const std::string& problem) { tools::fail(name + ": " + problem); };
  File file;
  // The size test comes first: it covers the fixed header fields read below and keeps b.size() - 8
  // from wrapping.
  if (b.size() < 14 || big_endian(b, 0, 4) != 0x4D546864) fail("not a MIDI file (no \"MThd\" header)");
  std::uint32_t header_length = big_endian(b, 4, 4);
  if (header_length < 6) fail("MIDI header of " + std::to_string(header_length) + " bytes (it has 6)");
  if (header_length > b.size() - 8) fail("MIDI header runs past the end of the file");
  file.format = int(big_endian(b, 8, 2));
  int declared_tracks = int(big_endian(b, 10, 2));
  std::uint32_t division = big_endian(b, 12, 2);
  if (file.format == 2) fail("MIDI format 2 (independent patterns) is not supported; save it as format 0 or 1");
  if (file.format > 2) fail("unknown MIDI format " + std::to_string(file.format));
  if (declared_tracks == 0) fail("the MIDI header lists no tracks");
  if (division & 0x8000) {
    // The high byte is the negative frame rate in two's complement: E7h is 231, and 256 - 231 =
    // 25.
    int frames = 256 - int(division >> 8);
    if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
      fail("SMPTE division of " + std::to_string(frames) + " frames per second (24, 25, 29 or 30)");
    file.smpte_fps = frames == 29 ? 30000.0 / 1001.0 : frames;
    file.ticks_per_frame = int(division & 0xFF);
    if (file.ticks_per_frame == 0) fail("SMPTE division of 0 ticks per frame");
  } else {
    file.ticks_per_quarter = int(division);
    if (division == 0) fail("a division of 0 ticks per quarter note");
  }

  // Follows the stated header length, so a header longer than 6 bytes is accepted and its extra
  // bytes skipped.
  std::size_t at = 8 + header_length;
  int unended = 0;
  // Fewer than 8 bytes left cannot hold a chunk header and are ignored. The condition also keeps
  // the subtraction below from wrapping.
  while (at + 8 <= b.size()) {
    std::uint32_t length = big_endian(b, at + 4, 4);
    bool track = big_endian(b, at, 4) == 0x4D54726B;  // "MTrk"; other chunks are skipped
    if (length > b.size() - at - 8) {
      if (!track) break;  // a foreign chunk cut short at the end: nothing of ours in it
      fail("track " + std::to_string(file.tracks + 1) + " runs past the end of the file (" +
           std::to_string(length) + " bytes stated at byte " + std::to_string(at) + ")");
    }
    if (track) {
      ++file.tracks;
      TrackReader reader(b, at + 8, at + 8 + length, file.tracks, name, file);
      if (!reader.read()) ++unended;
      if (int n = reader.carried_status())
        warnings.push_back(name + ": track " + std::to_string(file.tracks) +
                           ": running status carried across a meta " + "or sysex event " + std::to_string(n) +
                           (n > 1 ? " times" : " time") +
                           " (the standard cancels it there); read as common MIDI readers read it");
    }
    at += 8 + length;
  }
  if (file.tracks == 0) fail("no track (MTrk chunk) in the file");
  if (file.tracks != declared_tracks)
    warnings.push_back(name + ": the header lists " + std::to_string(declared_tracks) +
                       " tracks, the file holds " + std::to_string(file.tracks));
  if (file.format == 0 && file.tracks > 1)
    warnings.push_back(name + ": format 0 with " + std::to_string(file.tracks) +
                       " tracks: all of them are played");
  if (unended)
    warnings.push_back(name + ": " + std::to_string(unended) + " track(s) without an end-of-track event");

  // Tracks were appended one after another: merge them by time, keeping
  // each track's own order at equal ticks.
  std::stable_sort(file.messages.begin(), file.messages.end(),
                   [](const ChannelMessage& x, const ChannelMessage& y) { return x.tick < y.tick; });
  // Stability matters here too: of two tempo changes at one tick the later one read stays last,
  // and that is the one seconds_at() picks.
  std::stable_sort(file.tempo.begin(), file.tempo.end(),
                   [](const TempoChange& x, const TempoChange& y) { return x.tick < y.tick; });
  long double us = 0;
  std::uint64_t from = 0;
  std::uint32_t rate = default_tempo;
  for (const TempoChange& t : file.tempo) {
    us += (long double)(t.tick - from) * rate;
    // Stored before the rate changes, so entry i is the time at which tempo[i] takes effect. The
    // two vectors must stay the same length and order.
    file.tempo_start_us.push_back(us);
    from = t.tick;
    rate = t.us_per_quarter;
  }
  return file;
}

}  // namespace kit::midi
