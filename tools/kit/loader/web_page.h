// The loader in a web page: the static folder that `mkloader --web DIR`
// writes (web/README.md). The page's own files are built into the program;
// the browser DOS emulator is read from the npm package "emulators".
#pragma once

#include <map>
#include <string>

#include "common/tool_io.h"

namespace web {

// The folder's files by their path inside it ("index.html", "emulators/...").
using Folder = std::map<std::string, tools::Bytes>;

// What keeps TITLE off the page (empty, a control character, too long), or
// an empty string when it can stand there.
std::string title_problem(const std::string& title);

// The page for one loader: index.html with the title, show.js, show.json,
// dosbox.conf, SHOW.BAT, LOADER.EXE and the emulator from EMULATOR_DIR (the
// package's dist/ files, LICENSE and a note of its source). A Failure names
// an emulator file that cannot be read.
Folder make_folder(const tools::Bytes& loader, const std::string& title, const std::string& emulator_dir);

// Adds FOLDER, written into DIR, to the outputs ALSO commits all or nothing
// (the directories made for it are removed again when a write fails).
void write_folder(const std::string& dir, const Folder& folder, tools::PendingOutputs& also);

}  // namespace web
