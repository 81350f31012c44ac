// pcsim: runs LOADER.EXE on the emulated PC and reports what it did.
// Options are parsed into one record, checked, run, then reported.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "command/options.h"
#include "command/report.h"
#include "elf_symbols.h"
#include "machine.h"
#include "video/show_video.h"

namespace {

using namespace pcsim;
using namespace pcsim::command;

const std::vector<std::pair<std::string, std::string>> kPhases = {
    {"detection", "detect_svga"},       {"no_card_exit", "no_card_exit"},
    {"graphics_mode", "set_svga_mode"}, {"keyboard_filtered", "hook_keyboard"},
    {"palette", "load_palette"},        {"sound_setup", "detect_sound"},
    {"drawing", "put_pixel"},           {"waiting", "key_available"},
    {"fade", "fade_out"},               {"text_mode", "set_text_mode"},
    {"shutdown", "unhook_keyboard"},    {"credits", "show_credits"},
};

// The program's own problem comes before that of its ELF.
void check_program(const std::string& exe) {
  std::ifstream in(exe, std::ios::binary);
  if (!in || std::filesystem::is_directory(exe)) throw std::runtime_error(exe + ": cannot open");
  char sig[2] = {};
  in.read(sig, 2);
  if (in.gcount() < 2 || !((sig[0] == 'M' && sig[1] == 'Z') || (sig[0] == 'Z' && sig[1] == 'M')))
    throw std::runtime_error(exe + ": not a DOS program (no MZ header)");
}

// An output is checked before the run, not found unwritable after a whole
// show: its directory must take a file.
void check_writable_dir(const std::filesystem::path& dir, const std::string& what) {
  std::string probe = (dir / ".pcsim-probe-XXXXXX").string();
  int fd = mkstemp(probe.data());
  if (fd < 0) throw std::runtime_error(what + ": cannot write: " + std::strerror(errno));
  close(fd);
  std::remove(probe.c_str());
}

void check_output_file(const std::string& path) {
  std::filesystem::path p(path);
  if (std::filesystem::is_directory(p)) throw std::runtime_error(path + ": is a directory");
  std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(dir)) throw std::runtime_error(path + ": no directory " + dir.string());
  check_writable_dir(dir, path);
}

void check_outputs(const RunOptions& o) {
  for (const std::string& v : o.videos) ShowVideo::check_path(v);
  if (!o.png_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.png_dir, ec);
    if (ec || !std::filesystem::is_directory(o.png_dir))
      throw std::runtime_error(o.png_dir + ": cannot make the directory" + (ec ? ": " + ec.message() : ""));
    check_writable_dir(o.png_dir, o.png_dir);
  }
  if (!o.wav.empty()) check_output_file(o.wav);
  if (!o.opl_log.empty()) check_output_file(o.opl_log);
}

// Runs the show, with the screenshots taken on the way.
StopReason run_show(Machine& m, const RunOptions& o, const ElfSymbols& syms) {
  if (o.png_dir.empty()) return m.run();
  StopReason r = syms.find("key_available") ? m.run_until("key_available") : m.run();
  if (r == StopReason::breakpoint) {
    m.write_picture_png(o.png_dir + "/picture.png");
    r = syms.find("set_text_mode") ? m.run_until("set_text_mode") : m.run();
    if (r == StopReason::breakpoint) {
      m.write_picture_png(o.png_dir + "/faded.png");
      r = m.run();
    }
  }
  m.write_text_png(o.png_dir + "/credits.png");
  return r;
}

int run_command(int argc, char** argv) {
  RunOptions o = parse_run_options(argc, argv);
  if (o.help) {
    std::cout << kUsage;
    return 0;
  }
  check_program(o.exe);
  ElfSymbols syms = ElfSymbols::read(o.elf);
  // Phases and key triggers name functions; only those the ELF has are used.
  for (const auto& [name, sym] : kPhases)
    if (syms.find(sym)) o.machine.phases.push_back({name, sym});
  for (const auto& k : o.machine.keys)
    if (!k.on_symbol.empty() && !syms.find(k.on_symbol))
      throw UsageError("--keys names '" + k.on_symbol + "', which " + o.elf + " does not have");
  check_outputs(o);

  Machine m(o.machine);
  m.load(o.exe, o.elf);
  // The video: a progress line rewritten in place, on a terminal only.
  std::unique_ptr<ShowVideo> video;
  const bool terminal = isatty(STDERR_FILENO);
  if (!o.videos.empty())
    video = std::make_unique<ShowVideo>(m, o.videos,
                                        o.machine.sound.kind != SoundConfig::Kind::none,
                                        [terminal](const std::string& line) {
                                          if (terminal) std::fprintf(stderr, "\r%s\033[K", line.c_str());
                                        });
  auto t0 = std::chrono::steady_clock::now();
  StopReason r = run_show(m, o, syms);
  if (video) {
    video->finish();
    if (terminal) std::fputc('\n', stderr);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!o.wav.empty()) m.write_wav(o.wav);
  if (!o.opl_log.empty()) m.write_opl_log(o.opl_log);

  print_report(std::cout, o, m, syms, r);
  if (o.stats) std::fprintf(stderr, "wall %.3f s, %.2f M instructions/s\n", wall, m.instructions() / wall / 1e6);
  return r == StopReason::exited ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_command(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pcsim: %s\n", e.what());
    return 2;
  }
}
