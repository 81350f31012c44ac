#include "web_page.h"

#include <filesystem>
#include <system_error>
#include <vector>

// The page's files from web/page/, built in by embed_text.cmake.
extern const char web_index_html[];
extern const char web_show_js[];
extern const char web_dosbox_conf[];
extern const char web_emulators_source[];

namespace web {
namespace {

namespace fs = std::filesystem;

// Longer titles would wrap above the picture.
constexpr std::size_t kLongestTitle = 100;

tools::Bytes bytes_of(const std::string& text) { return tools::Bytes(text.begin(), text.end()); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Runs the loader, then records its errorlevel in C:\RC.TXT ("if errorlevel
// N" holds for N and above, so each value needs the pair), marks the end
// with C:\END.TXT and waits for good without printing, so that the credits
// stay on the screen and no prompt comes after them.
std::string show_bat() {
  std::string bat = "@echo off\r\nLOADER.EXE\r\n";
  for (int n = 0; n < 256; ++n)
    bat += "if errorlevel " + std::to_string(n) + " if not errorlevel " + std::to_string(n + 1) + " echo " +
           std::to_string(n) + ">>C:\\RC.TXT\r\n";
  bat += "echo end>C:\\END.TXT\r\n:wait\r\npause >nul\r\ngoto wait\r\n";
  return bat;
}

// The emulator's WebAssembly is some 8 MB.
constexpr tools::InputBound emulator_input{64u << 20, "a file of the emulator"};

// "version" of the package's package.json.
std::string package_version(const std::string& package_json) {
  tools::Bytes bytes = tools::read_file(package_json, emulator_input);
  std::string text(bytes.begin(), bytes.end());
  std::size_t key = text.find("\"version\"");
  std::size_t open = key == std::string::npos ? key : text.find('"', text.find(':', key));
  std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos || close == open + 1)
    tools::fail(package_json + ": no \"version\" of the package");
  return text.substr(open + 1, close - open - 1);
}

}  // namespace

std::string title_problem(const std::string& title) {
  if (title.empty()) return "the title is empty";
  if (title.size() > kLongestTitle) return "the title is longer than " + std::to_string(kLongestTitle) + " bytes";
  for (unsigned char c : title)
    if (c < 0x20 || c == 0x7F) return "the title holds a control character";
  return {};
}

Folder make_folder(const tools::Bytes& loader, const std::string& title, const std::string& emulator_dir) {
  const fs::path emulator(emulator_dir);
  if (!fs::is_directory(emulator))
    tools::fail(emulator_dir + ": no such directory (the npm package \"emulators\"; the build installs it)");
  Folder folder;
  folder["index.html"] = bytes_of(replace_all(web_index_html, "@TITLE@", html_escaped(title)));
  folder["show.js"] = bytes_of(web_show_js);
  folder["show.json"] =
      bytes_of("{\n  \"config\": \"dosbox.conf\",\n  \"files\": [\"LOADER.EXE\", \"SHOW.BAT\"]\n}\n");
  folder["dosbox.conf"] = bytes_of(web_dosbox_conf);
  folder["SHOW.BAT"] = bytes_of(show_bat());
  folder["LOADER.EXE"] = loader;
  // The DOSBox build the page runs (wdosbox; the DOSBox-X builds beside it
  // are not needed) and its JavaScript interface.
  for (const char* name : {"emulators.js", "wdosbox.js", "wdosbox.wasm"})
    folder[std::string("emulators/") + name] =
        tools::read_file((emulator / "dist" / name).string(), emulator_input);
  folder["emulators/LICENSE"] = tools::read_file((emulator / "LICENSE").string(), emulator_input);
  folder["emulators/SOURCE.txt"] = bytes_of(
      replace_all(web_emulators_source, "@VERSION@", package_version((emulator / "package.json").string())));
  return folder;
}

void write_folder(const std::string& dir, const Folder& folder, tools::PendingOutputs& also) {
  // The folders are made at the commit, and removed again if it fails.
  const fs::path root(dir);
  also.folder(dir);
  for (const auto& [name, bytes] : folder) {
    fs::path parent = (root / name).parent_path();
    if (parent != root) also.folder(parent.string());
    also.add((root / name).string(), bytes);
  }
}

}  // namespace web
