// The CMF 1.1 file of the converter's events: header, title, instrument
// records, the music with running status and one end of track.
#include "cmf_writer.h"

#include <algorithm>
#include <cmath>

#include "common/tool_io.h"
#include "song_cmf.h"
#include "song_compile.h"

namespace kit::midi {

// Builds the file front to back in one byte vector: a zeroed header, the title, the instrument
// records and the music. The offset of each block is patched into the header when the vector has
// grown to where that block begins. The sort must come before the music loop, since a delta is the
// unsigned difference between neighbouring ticks. Removed events are skipped before their delta is
// taken, so the next kept event's delta spans the whole gap.
Bytes write_cmf(const CmfContents& c, std::vector<OutEvent>& events, const std::string& name) {
  std::sort(events.begin(), events.end(), before);

  std::string title;
  for (char ch : c.title)
    if (title.size() < 64) title.push_back(ch >= 0x20 && ch < 0x7F ? ch : '?');
  while (!title.empty() && title.back() == ' ') title.pop_back();

  Bytes f(cmf::header_v11_bytes, 0);
  auto put_word = [&](std::size_t at, unsigned v) {
    f[at] = std::uint8_t(v);
    f[at + 1] = std::uint8_t(v >> 8);
  };
  f[0] = 'C', f[1] = 'T', f[2] = 'M', f[3] = 'F', f[4] = 0x01, f[5] = 0x01;
  if (!title.empty()) {
    put_word(cmf::at_title, unsigned(f.size()));
    for (char ch : title) f.push_back(std::uint8_t(ch));
    f.push_back(0);
  }
  put_word(cmf::at_instruments, unsigned(f.size()));
  for (const bank::Patch& p : c.records) {
    f.insert(f.end(), p.begin(), p.end());
    // Zeros fill the record up to record_bytes. A patch must not be longer than that, as the
    // subtraction is unsigned.
    f.insert(f.end(), cmf::record_bytes - p.size(), 0);
  }
  put_word(cmf::at_music, unsigned(f.size()));
  // At 96 ticks per second and 120 BPM this gives 96 x 60 / 120 = 48. The clamp keeps the result
  // in a 16-bit word and above 0.
  put_word(cmf::at_ticks_per_quarter,
           unsigned(std::clamp(std::lround(c.ticks_per_second * 60 / c.bpm), 1L, 65535L)));
  put_word(cmf::at_ticks_per_second, unsigned(c.ticks_per_second));
  put_word(cmf::at_instrument_count, unsigned(c.records.size()));
  put_word(cmf::at_tempo, unsigned(std::clamp(std::lround(c.bpm), 1L, 65535L)));

  std::uint64_t now = 0;
  // No channel event has status 0, so the first one written states its status.
  std::uint8_t running = 0;
  auto delta = [&](std::uint64_t tick) {
    if (tick - now > cmf::max_delta)
      tools::fail(name + ": a gap of " + std::to_string((tick - now) / std::uint64_t(c.ticks_per_second)) +
                  " seconds with no event is longer than a CMF delta holds at " +
                  std::to_string(c.ticks_per_second) + " ticks per second");
    Bytes delta = mkcmf::vlq(std::uint32_t(tick - now));
    f.insert(f.end(), delta.begin(), delta.end());
    now = tick;
  };
  for (const OutEvent& e : events) {
    if (e.removed) continue;
    delta(e.tick);
    if (e.status != running) f.push_back(e.status);
    running = e.status;
    f.push_back(e.data1);
    if ((e.status >> 4) != 0xC) f.push_back(e.data2);
    f[cmf::at_channels_in_use + (e.status & 15)] = 1;
  }
  // `end` must not lie before the last kept event, or the unsigned difference wraps and delta()
  // fails.
  delta(c.end);
  f.insert(f.end(), {0xFF, 0x2F, 0x00});
  return f;
}

}  // namespace kit::midi
