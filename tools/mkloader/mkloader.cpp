// mkloader: a person's picture, credits and song -> their own LOADER.EXE.
//
// Reads the three files with the construction kit's readers, writes them
// into the loader the build linked (the template) and, with --preview, runs
// the result on the emulated PC. Nothing is written unless all of it worked.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/tool_io.h"
#include "credits/credits_input.h"
#include "loader/loader_image.h"
#include "loader/web_page.h"
#include "mkloader_options.h"
#include "picture/picture_input.h"
#include "preview/channel_origins.h"
#include "preview/preview.h"
#include "song/song_cmf.h"
#include "song/song_input.h"
#include "song/song_reader.h"

using mkloader::parse;
using mkloader::Settings;
using mkloader::usage;
using mkloader::UsageError;

namespace {

namespace fs = std::filesystem;

// The template beside this program: build/mkloader, build/loader/.
std::string default_template() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "loader/LOADER_TEMPLATE.EXE";
  return (self.parent_path() / "loader" / "LOADER_TEMPLATE.EXE").string();
}

// The page's title when --title gives none: the loader's file name.
std::string default_title(const Settings& s) {
  return s.output.empty() ? "LOADER" : fs::path(s.output).stem().string();
}

// The emulator the build installed beside this program: build/web-npm/.
std::string default_emulator() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path dir = ec ? fs::path(".") : self.parent_path();
  return (dir / "web-npm" / "node_modules" / "emulators").string();
}

std::string elf_beside(const std::string& exe) {
  fs::path p(exe);
  return p.replace_extension(p.extension() == ".exe" ? ".elf" : ".ELF").string();
}

void run(const Settings& s) {
  auto say = [&](const std::string& line) {
    if (s.verbose) std::fprintf(stderr, "mkloader: %s\n", tools::one_line(line).c_str());
  };
  kit::Warnings warnings;
  std::string template_exe = s.template_exe.empty() ? default_template() : s.template_exe;
  std::string template_elf = elf_beside(template_exe);
  // Every output is looked at before the first input is read: none may be
  // one of the inputs, and none may turn out unwritable after the work.
  tools::PendingOutputs out;
  for (const auto& input : {s.picture, s.credits, s.song, template_exe, template_elf}) out.reads(input);
  for (const auto& [program, file] : s.song_options.instruments) out.reads(file);
  if (!s.output.empty()) out.check(s.output);
  if (!s.web_dir.empty()) {
    out.folder(s.web_dir);
    for (const char* name : {"index.html", "LOADER.EXE"}) out.check((fs::path(s.web_dir) / name).string());
  }
  if (!s.preview_dir.empty()) {
    out.folder(s.preview_dir, true);
    for (const char* name : kit::preview_files) out.check((fs::path(s.preview_dir) / name).string());
    out.check((fs::path(s.preview_dir) / "show.mp4").string());
  }
  for (const auto& v : s.videos) out.check(v);
  say("template " + template_exe + " with " + template_elf);
  auto base = kit::LoaderTemplate::load(template_exe, template_elf);

  kit::LoaderAssets assets;
  say("picture " + s.picture);
  auto picture = kit::read_picture(s.picture, s.picture_options, warnings);
  assets.picture = std::move(picture.indices);
  assets.palette = std::move(picture.palette);
  say("credits " + s.credits);
  kit::CreditsOptions credits_options = s.credits_options;
  credits_options.tell = say;
  assets.credits = kit::read_credits(s.credits, credits_options, warnings);
  say("song " + s.song);
  kit::SongOptions song_options = s.song_options;
  song_options.largest_song = base.layout.largest_song();
  std::vector<std::string> details;
  assets.song = kit::read_song(s.song, song_options, warnings, &details);
  for (const auto& line : details) say(line);
  say("song: " + tools::with_commas(assets.song.size()) + " bytes of at most " +
      tools::with_commas(base.layout.largest_song()));
  if (!s.quiet)
    for (const auto& w : warnings) std::fprintf(stderr, "mkloader: warning: %s\n", tools::one_line(w).c_str());

  kit::Bytes exe;
  try {
    exe = kit::write_loader_image(base, assets);
  } catch (const kit::LayoutError& e) {
    // Name the file that breaks the rule.
    std::string file = template_exe;
    switch (e.part()) {
      case kit::LoaderPart::picture:
      case kit::LoaderPart::palette: file = s.picture; break;
      case kit::LoaderPart::credits: file = s.credits; break;
      case kit::LoaderPart::song: file = s.song; break;
      case kit::LoaderPart::program:
      case kit::LoaderPart::driver: break;
    }
    tools::fail(file + ": " + e.what());
  }

  if (!s.preview_dir.empty() || !s.videos.empty()) {
    // The preview runs a copy in a directory of its own.
    tools::ScratchDirectory scratch("mkloader", "preview");
    fs::path exe_copy = scratch.file("LOADER.EXE");
    tools::write_output(exe_copy.string(), exe);
    say(s.preview_dir.empty() ? "video of the run" : "preview into " + s.preview_dir);
    kit::PreviewOptions options;
    options.show_video = !s.preview_dir.empty();
    options.videos = s.videos;
    // The preview's files are committed with the others, all or nothing.
    options.outputs = &out;
    options.song_name = s.song;
    // The piano roll names a MIDI file's channels as the file numbers them.
    kit::Bytes song_file = tools::read_file(s.song, tools::song_input);
    if (const kit::song::Reader* reader = kit::song::reader_for(song_file, s.song);
        reader && std::string(reader->name) == "MIDI") {
      kit::Warnings again;  // said once already, by read_song
      options.origins = kit::channel_origins_of_midi(kit::midi::read(song_file, s.song, again), assets.song);
    }
    // On a terminal the progress is one line rewritten in place; into a
    // file or a pipe, a line each.
    const bool terminal = isatty(STDERR_FILENO);
    bool shown = false;
    if (!s.quiet)
      options.progress = [&](const std::string& line) {
        std::fprintf(stderr, terminal ? "\r%s\033[K" : "%s\n", line.c_str());
        shown = true;
      };
    if (!s.quiet)
      options.warn = [&](const std::string& w) {
        // A progress line rewritten in place is ended first.
        if (shown && terminal) std::fputc('\n', stderr);
        shown = false;
        std::fprintf(stderr, "mkloader: warning: %s\n", tools::one_line(w).c_str());
      };
    try {
      kit::write_preview(exe_copy.string(), template_elf, s.preview_dir, options);
    } catch (...) {
      if (shown && terminal) std::fputc('\n', stderr);
      throw;
    }
    if (shown && terminal) std::fputc('\n', stderr);
  }

  if (!s.output.empty()) out.add(s.output, exe);
  if (!s.web_dir.empty()) {
    std::string emulator = s.emulator_dir.empty() ? default_emulator() : s.emulator_dir;
    say("web page into " + s.web_dir + " with the emulator of " + emulator);
    web::write_folder(s.web_dir, web::make_folder(exe, s.title_given ? s.title : default_title(s), emulator), out);
  }
  out.commit();
  if (!s.output.empty()) say("wrote " + s.output + " (" + tools::with_commas(exe.size()) + " bytes)");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
  }
  Settings settings;
  try {
    settings = parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "mkloader: %s (mkloader --help lists the options)\n", tools::one_line(e.what()).c_str());
    return 2;
  }
  try {
    run(settings);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "mkloader: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkloader: %s\n", tools::one_line(e.what()).c_str());
    return 1;
  }
  return 0;
}
