// The preview: the built loader on the emulated PC (VESA, Sound Blaster at
// 220h), Esc once the song has played for the time asked, and what it showed
// and played as four files.
#include "preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/tool_io.h"
#include "loader/loader_image.h"
#include "machine.h"
#include "piano_roll.h"
#include "preview_channels.h"
#include "sound/opl_render.h"
#include "video/av_encoder.h"
#include "video/show_video.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pcsim::StopReason;

constexpr double cpu_mhz = 33.0;  // the 386DX-33 the README measures on
constexpr uint64_t ns_per_s = 1'000'000'000;

// Progress lines, none while the run is quiet; then one per phase and at
// most one a second while the music plays.
class Progress {
 public:
  Progress(const std::function<void(const std::string&)>& report, double quiet_seconds)
      : report_(report),
        quiet_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(quiet_seconds))) {}
  void phase(const std::string& line) {
    if (report_ && Clock::now() - start_ >= quiet_) say(line);
  }
  void now_and_then(const std::string& line) {
    if (report_ && Clock::now() - start_ >= quiet_ && Clock::now() - last_ >= std::chrono::seconds(1)) say(line);
  }

 private:
  void say(const std::string& line) {
    report_(line);
    last_ = Clock::now();
  }
  const std::function<void(const std::string&)>& report_;
  Clock::duration quiet_;
  Clock::time_point start_ = Clock::now(), last_ = start_;
};

std::string how_it_stopped(pcsim::Machine& m, StopReason r) {
  std::string s = pcsim::to_string(r);
  if (r == StopReason::exited && m.exit_code()) s = "exited with code " + std::to_string(*m.exit_code());
  if (!m.fault_description().empty()) s += " (" + m.fault_description() + ")";
  return s;
}

// The first MIDI note-on of the song, in seconds after play: when the driver
// sounds its first note.
double first_note_seconds(const SongNotes& song) {
  if (song.note_ons.empty() || !song.ticks_per_second) return 0;
  return double(song.note_ons.front().tick + 1) / song.ticks_per_second;
}

// Mono 16-bit PCM at 44.1 kHz of [origin, origin + seconds) through the
// emulated card's own renderer; the writes before `origin` set the chip up
// before the first sample. The last 20 ms fade out so the cut does not click.
Bytes render_wav(const std::vector<pcsim::OplWrite>& writes, uint64_t origin, double seconds) {
  const uint64_t samples = uint64_t(std::llround(seconds * pcsim::kWavRate));
  std::vector<int16_t> pcm;
  pcm.reserve(samples);
  pcsim::render_opl_pcm(writes, origin, samples,
                        [&](const int16_t* part, size_t n) { pcm.insert(pcm.end(), part, part + n); });
  const uint64_t fade = std::min<uint64_t>(samples, pcsim::kWavRate / 50);
  for (uint64_t i = 0; i < fade; ++i) {
    auto& s = pcm[samples - fade + i];
    s = int16_t(s * double(fade - i) / double(fade));
  }
  Bytes wav = pcsim::wav_header(samples);
  for (int16_t s : pcm) {
    wav.push_back(uint8_t(uint16_t(s)));
    wav.push_back(uint8_t(uint16_t(s) >> 8));
  }
  return wav;
}

}  // namespace

void check_video_format(const std::string& path) {
  try {
    pcsim::video_format_of(path);
  } catch (const std::runtime_error& e) { tools::fail(e.what()); }
}

void write_preview(const std::string& exe, const std::string& elf, const std::string& dir,
                   const PreviewOptions& options) {
  if (options.song_seconds != 0 && !(options.song_seconds >= 0.5 && options.song_seconds <= 600))
    tools::fail("preview: the song's length must be 0.5 to 600 seconds");
  Progress progress(options.progress, options.quiet_seconds);
  // Where the files go is looked at before the run, not after it.
  tools::PendingOutputs own;
  tools::PendingOutputs& out = options.outputs ? *options.outputs : own;
  const fs::path d(dir);
  if (!dir.empty()) {
    out.folder(dir, true);
    for (const char* name : preview_files) out.check((d / name).string());
    if (options.show_video) out.check((d / "show.mp4").string());
  }
  for (const std::string& v : options.videos) {
    check_video_format(v);
    out.check(v);
  }

  // The song as this loader carries it, for the time of its first note and
  // for the MIDI channels of the roll.
  LoaderLayout layout = read_loader_layout(elf);
  Bytes song;
  SongNotes song_notes;
  try {
    song = read_loader_assets(tools::read_file(exe, tools::dos_program_input), layout).song;
    song_notes = read_song_notes(song);
  } catch (const tools::Failure& e) {
    std::string why = e.what();
    if (why.rfind(exe, 0) == 0) throw;
    tools::fail(exe + ": not a loader of " + elf + "'s link: " + why);
  }
  double seconds = options.song_seconds;
  if (seconds == 0) {
    // From the first note to the song's end, where the loader starts it again.
    double first = song_notes.note_ons.empty() ? 0 : double(song_notes.note_ons.front().tick);
    seconds =
        song_notes.ticks_per_second ? (double(song_notes.end_tick) - first) / song_notes.ticks_per_second : 0;
    seconds = std::clamp(seconds, 0.5, 600.0);
  }

  pcsim::MachineConfig config;
  config.adapter.family = pcsim::AdapterFamily::vesa;
  config.sound.kind = pcsim::SoundConfig::Kind::sound_blaster;
  config.sound.base = 0x220;
  config.cpu_mhz = cpu_mhz;
  // Esc when the song has sounded for `seconds` (the music starts before the
  // picture is drawn; a key during the draw waits in the BIOS buffer).
  const double esc_s = first_note_seconds(song_notes) + seconds + 0.05;
  pcsim::KeyEvent esc;
  esc.at_us = uint64_t(esc_s * 1e6);
  esc.bytes = {0x01, 0x81};
  config.keys = {esc};
  // Room for the draw, the fade and the credits besides the music; the
  // instruction limit follows from the time at this speed.
  config.max_emulated_ms = uint64_t((esc_s + 30) * 1000);

  auto stopped = [&](const std::string& when, pcsim::Machine& m, StopReason r) {
    if (r == StopReason::exited && m.exit_code() == 36)
      tools::fail(exe + ": found no Super VGA adapter on the emulated VESA card (exit code 36)");
    tools::fail(exe + ": " + when + ": " + how_it_stopped(m, r));
  };
  try {
    pcsim::Machine m(config);
    m.load(exe, elf);
    // The videos are outputs like the other files, committed with them.
    std::vector<std::string> videos = options.videos;
    if (options.show_video && !dir.empty()) videos.push_back((d / "show.mp4").string());
    std::unique_ptr<pcsim::ShowVideo> video;
    if (!videos.empty()) video = std::make_unique<pcsim::ShowVideo>(m, out, videos, true);
    progress.phase("preview: drawing the picture");
    StopReason r = m.run_until("key_available");
    if (r != StopReason::breakpoint) stopped("did not reach its wait for Esc", m, r);
    Bytes picture_png = m.picture_png();

    // The music: with someone to tell, in steps of a second of emulated
    // time (pausing changes nothing in the run), up to shortly before the
    // Esc, so that the stop at fade_out is still ahead.
    if (options.progress) {
      const uint64_t esc_ns = uint64_t((esc_s - 0.01) * ns_per_s);
      const double music_from_s = esc_s - seconds;
      while (m.time_ns() < esc_ns) {
        char line[64];
        double heard = std::clamp(m.time_ns() / 1e9 - music_from_s, 0.0, seconds);
        std::snprintf(line, sizeof line, "preview: music %.0f s of %.0f", heard, seconds);
        progress.now_and_then(line);
        r = m.run_until_time(std::min(esc_ns, m.time_ns() + ns_per_s));
        if (r != StopReason::paused) stopped("did not take Esc", m, r);
      }
    }
    r = m.run_until("fade_out");
    if (r != StopReason::breakpoint) stopped("did not take Esc", m, r);
    progress.phase("preview: fade and credits");
    r = m.run();
    if (r != StopReason::exited || m.exit_code() != 0) stopped("did not end", m, r);
    Bytes credits_png = m.text_png();

    const auto& writes = m.opl_writes();
    auto notes = pcsim::decode_opl_notes(writes);
    if (notes.empty() && !song_notes.note_ons.empty())
      tools::fail(exe + ": played no note on the Sound Blaster at 220h");
    if (notes.empty() && options.warn)
      options.warn((options.song_name.empty() ? exe : options.song_name) +
                   ": the song plays no note; the preview's song.wav is silence and song.png empty");
    // A silent song is heard from power-on.
    const uint64_t origin = notes.empty() ? 0 : notes.front().start;
    const uint64_t until = origin + uint64_t(seconds * ns_per_s);
    if (m.time_ns() < until)
      tools::fail(exe + ": ended before the song had played for " + std::to_string(seconds) + " s");

    if (video) {
      progress.phase("preview: the video");
      video->finish();
    }
    if (dir.empty()) {
      if (!options.outputs) out.commit();
      return;
    }
    progress.phase("preview: song.wav and song.png");
    RollInput roll;
    roll.origin_ns = origin;
    roll.seconds = seconds;
    std::erase_if(notes, [&](const pcsim::OplNote& n) { return n.start >= until; });
    // The host sequencer plays the song from its start up to the roll's end.
    uint64_t ticks = uint64_t(std::ceil((until / 1e9) * song_notes.ticks_per_second)) + 2;
    roll.channels = midi_channels_of(notes, song, ticks);
    roll.origins = options.origins;
    roll.notes = std::move(notes);

    std::vector<pcsim::OplWrite> heard;
    for (const auto& w : writes)
      if (w.time_ns < until) heard.push_back(w);

    out.add((d / "picture.png").string(), std::move(picture_png));
    out.add((d / "credits.png").string(), std::move(credits_png));
    out.add((d / "song.wav").string(), render_wav(heard, origin, seconds));
    out.add((d / "song.png").string(), encode_png(draw_piano_roll(roll)));

    if (!options.outputs) out.commit();
  } catch (const tools::Failure&) { throw; } catch (const std::exception& e) {
    // The emulated PC's own errors name the file (a missing EXE, a bad ELF).
    tools::fail(e.what());
  }
}

}  // namespace kit
