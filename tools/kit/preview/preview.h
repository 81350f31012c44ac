// A built loader run on the emulated PC, seen and heard as files.
#pragma once

#include <functional>
#include <string>

namespace kit {

struct PreviewOptions {
  double song_seconds = 30;  // how much of the music song.wav and song.png hold
  // Called with a short line now and then while the run takes more than a
  // second ("preview: drawing", "preview: music 12 s of 30", ...); may be empty.
  std::function<void(const std::string&)> progress;
};

// Runs `exe` (with the symbols of `elf`, the same link) on the emulated PC
// with a VESA adapter and a Sound Blaster at 220h, and writes into `dir`:
// picture.png (the screen while the loader waits for Esc), credits.png (the
// text screen at the end), song.wav (the music through AdPlug's OPL
// emulator) and song.png (a piano roll of the notes the driver played: time
// across, pitch up, one colour per MIDI channel, drums marked). Throws
// tools::Failure naming the file or the run's problem; nothing is left in
// `dir` of a preview that failed.
void write_preview(const std::string& exe, const std::string& elf, const std::string& dir,
                   const PreviewOptions& options);

}  // namespace kit
