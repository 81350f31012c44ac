// The song room's row for the FM musician's own files: what AdPlug plays,
// known by its extension, transcribed to CMF.
#pragma once

#include <string>

#include "assets.h"
#include "song/song_input.h"

namespace kit::adplug {

// Lower case, space-separated: the extensions of the formats AdPlug's
// players read.
extern const char* const extensions;

// Plays the file through AdPlug and transcribes it; throws tools::Failure.
Bytes read_song_file(Bytes file, const std::string& path, const SongOptions& options, Warnings& warnings);

}  // namespace kit::adplug
