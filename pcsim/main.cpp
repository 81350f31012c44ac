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
#include <stdexcept>
#include <string>

#include "command/options.h"
#include "command/report.h"
#include "elf_symbols.h"
#include "machine.h"
#include "program_symbols.h"
#include "show_phases.h"

namespace {

using namespace pcsim;
using namespace pcsim::command;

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
  check_outputs(o);

  Machine m(o.machine);
  m.load(o.exe, o.elf);
  auto t0 = std::chrono::steady_clock::now();
  StopReason r = run_show(m, o, syms);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!o.wav.empty()) m.write_wav(o.wav);
  if (!o.opl_log.empty()) m.write_opl_log(o.opl_log);

  print_report(std::cout, o, m, syms, r);
  if (o.stats)
    std::fprintf(stderr, "wall %.3f s, %.2f M instructions/s, %.1fx real time; %.1f%% of the instructions credited by fast-forward\n",
                 wall, m.instructions() / wall / 1e6, m.time_ns() / 1e9 / wall,
                 m.instructions() ? 100.0 * m.fast_forwarded_instructions() / m.instructions() : 0.0);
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
