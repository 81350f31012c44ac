// A built loader run on the emulated PC, seen and heard as files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/output_file.h"

#include "piano_roll.h"

namespace kit {

struct PreviewOptions {
  // How much of the music song.wav and song.png hold, from its first note;
  // 0: the whole song, up to where the loader plays it again (10 minutes at
  // the most).
  double song_seconds = 0;
  // Called with a short line now and then while the run takes more than a
  // second ("preview: drawing", "preview: music 12 s of 30", ...); may be empty.
  std::function<void(const std::string&)> progress;
  // How long the run stays quiet before its first progress line: a quick
  // preview says nothing.
  double quiet_seconds = 1.0;
  // What song.png's legend calls the stored song's channels (by default the
  // CMF's own; channel_origins_of_midi for a song converted from MIDI).
  ChannelOrigins origins;
  // The files join these outputs, to be committed with the caller's others;
  // without, they are written at the end of the preview.
  tools::PendingOutputs* outputs = nullptr;
  // Told a warning on one line ("tune.cmf: the song plays no note; ..."),
  // naming the song as `song_name` (default: the EXE); may be empty.
  std::function<void(const std::string&)> warn;
  std::string song_name;
  // The whole run as video besides (every frame the adapter scans out, the
  // music as the sound track; pcsim/video/show_video.h): show.mp4 among the
  // preview's files, and further files anywhere (.mp4, .webm, .mkv), moved
  // into place when the run is done.
  bool show_video = false;
  std::vector<std::string> videos;
};

// A video file's format by its name, before any run: throws tools::Failure
// "<path>: unknown video format ..." for another extension.
void check_video_format(const std::string& path);

// The files of a preview in `dir`, for a check before the run.
const char* const preview_files[] = {"picture.png", "credits.png", "song.wav", "song.png"};

// Runs `exe` (with the symbols of `elf`, the same link) on the emulated PC
// with a VESA adapter and a Sound Blaster at 220h, and writes into `dir`:
// picture.png (the screen while the loader waits for Esc), credits.png (the
// text screen at the end), song.wav (the music through AdPlug's OPL
// emulator) and song.png (a piano roll of the notes the driver played: time
// across, pitch up, one colour per channel, drums marked, a legend naming
// the channels as options.origins does). A song that plays no note gives
// silence and an empty roll, and a warning. With show_video show.mp4 too;
// an empty `dir` writes only `videos`. Throws
// tools::Failure naming the file or the run's problem; nothing is left in
// `dir` of a preview that failed.
void write_preview(const std::string& exe, const std::string& elf, const std::string& dir,
                   const PreviewOptions& options);

}  // namespace kit
