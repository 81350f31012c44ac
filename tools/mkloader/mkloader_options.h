// mkloader's command line: what it asks for (Settings), read from the
// arguments (parse), and the --help text (usage).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "credits/credits_input.h"
#include "picture/picture_input.h"
#include "song/song_input.h"

namespace mkloader {

// A wrong option: one line, exit 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Settings {
  std::string picture, credits, song, output, preview_dir, template_exe;
  std::string web_dir, title, emulator_dir;
  std::vector<std::string> videos;
  bool title_given = false;
  kit::PictureOptions picture_options;
  kit::CreditsOptions credits_options;
  kit::SongOptions song_options;
  bool quiet = false, verbose = false;
};

// The --help text; the formats come from the kit's tables of readers.
std::string usage();

// Throws UsageError for a wrong, missing or doubled option.
Settings parse(int argc, char** argv);

}  // namespace mkloader
