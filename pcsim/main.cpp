// pcsim: runs a DOS program (LOADER.EXE or any other) on the emulated PC and
// reports what it did.
// Options are parsed into one record, checked, run, then reported.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "command/options.h"
#include "command/report.h"
#include "common/tool_io.h"
#include "elf_symbols.h"
#include "machine.h"
#include "program_symbols.h"
#include "show_phases.h"
#include "video/av_encoder.h"
#include "video/show_video.h"

namespace {

using namespace pcsim;
using namespace pcsim::command;

// An output that cannot be written is its own exit status, found before the
// run where it can be: nothing is written then, not even the other outputs.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char* const kPngFiles[] = {"picture.png", "faded.png", "credits.png"};

void check_outputs(const RunOptions& o, tools::PendingOutputs& out) {
  out.reads(o.exe);
  if (!o.elf.empty()) out.reads(o.elf);
  // A video's format comes from its name: another extension is a usage error.
  for (const std::string& v : o.videos) {
    try {
      video_format_of(v);
    } catch (const std::runtime_error& e) { throw UsageError(e.what()); }
  }
  try {
    for (const std::string& v : o.videos) out.check(v);
    if (!o.png_dir.empty()) {
      out.folder(o.png_dir, true);
      for (const char* name : kPngFiles) out.check(o.png_dir + "/" + name);
    }
    if (!o.wav.empty()) out.check(o.wav);
    if (!o.opl_log.empty()) out.check(o.opl_log);
  } catch (const tools::Failure& e) { throw OutputError(e.what()); }
}

// Runs the show, with the screenshots taken on the way.
StopReason run_show(Machine& m, const RunOptions& o, const ElfSymbols& syms, tools::PendingOutputs& out) {
  if (o.png_dir.empty()) return m.run();
  StopReason r = syms.find("key_available") ? m.run_until("key_available") : m.run();
  if (r == StopReason::breakpoint) {
    out.add(o.png_dir + "/picture.png", m.picture_png());
    r = syms.find("set_text_mode") ? m.run_until("set_text_mode") : m.run();
    if (r == StopReason::breakpoint) {
      out.add(o.png_dir + "/faded.png", m.picture_png());
      r = m.run();
    }
  }
  out.add(o.png_dir + "/credits.png", m.text_png());
  return r;
}

int run_command(int argc, char** argv) {
  RunOptions o = parse_run_options(argc, argv);
  if (o.help) {
    std::cout << kUsage;
    return 0;
  }
  // The program's own problem comes before that of its ELF.
  ProgramSymbols found = find_program_symbols(o.exe, o.elf, kit_templates());
  o.elf = found.elf;
  const ElfSymbols& syms = found.symbols;
  if (!o.keys_given && !syms.find("key_available")) o.machine.keys.clear();
  // Phases and key triggers name functions; only those the ELF has are used.
  for (const auto& [name, sym] : show_phases())
    if (syms.find(sym)) o.machine.phases.push_back({name, sym});
  for (const auto& k : o.machine.keys) {
    if (k.on_symbol.empty() || syms.find(k.on_symbol)) continue;
    if (o.elf.empty())
      throw UsageError("--keys names '" + k.on_symbol + "', but " + o.exe +
                       " has no symbols (not a loader made by mkloader, no ELF beside it; give one with --elf)");
    throw UsageError("--keys names '" + k.on_symbol + "', which " + o.elf + " does not have");
  }
  tools::PendingOutputs out;
  check_outputs(o, out);

  Machine m(o.machine);
  m.load(o.exe, o.elf);
  // The video: a progress line rewritten in place, on a terminal only.
  // Its files are outputs of `out`, committed with the others.
  std::unique_ptr<ShowVideo> video;
  const bool terminal = isatty(STDERR_FILENO);
  if (!o.videos.empty()) {
    try {
      video = std::make_unique<ShowVideo>(m, out, o.videos, o.machine.sound.kind != SoundConfig::Kind::none,
                                          [terminal](const std::string& line) {
                                            if (terminal) std::fprintf(stderr, "\r%s\033[K", line.c_str());
                                          });
    } catch (const std::runtime_error& e) { throw OutputError(e.what()); }
  }
  auto t0 = std::chrono::steady_clock::now();
  StopReason r = run_show(m, o, syms, out);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (video) {
    if (terminal) std::fputc('\n', stderr);
    try {
      video->finish();
    } catch (const std::runtime_error& e) { throw OutputError(e.what()); }
  }
  if (!o.wav.empty()) out.add(o.wav, m.wav(o.wav));
  if (!o.opl_log.empty()) out.add(o.opl_log, m.opl_log(o.opl_log));
  try {
    out.commit();
  } catch (const tools::Failure& e) { throw OutputError(e.what()); }

  print_report(std::cout, o, m, syms, r);
  if (o.stats)
    std::fprintf(stderr,
                 "wall %.3f s, %.2f M instructions/s, %.1fx real time; %.1f%% of the instructions credited by "
                 "fast-forward\n",
                 wall, m.instructions() / wall / 1e6, m.time_ns() / 1e9 / wall,
                 m.instructions() ? 100.0 * m.fast_forwarded_instructions() / m.instructions() : 0.0);
  return r == StopReason::exited ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_command(argc, argv);
  } catch (const OutputError& e) {
    std::fprintf(stderr, "pcsim: %s\n", tools::one_line(e.what()).c_str());
    return 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pcsim: %s\n", tools::one_line(e.what()).c_str());
    return 2;
  }
}
