// make bench: how fast the emulated PC runs the show. Each figure is one
// measurement in a child process of its own, so that its peak memory is its
// own; wall times vary with the machine and its load, the instruction
// counts do not.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../pcsim/machine.h"
#include "loader_harness.h"

namespace {

// The steady clock does not jump when the system time is set, so differences stay valid.
double wall_s(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs `body` in a child; returns its peak resident memory in MB, or -1.
template <typename Body>
double in_child(Body body) {
  // Text still in the stdio buffer would be copied by fork and printed by both processes.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = body();
    // _exit does not flush stdio, so without this the figures the body printed would be lost when
    // stdout is a pipe or a file.
    std::fflush(stdout);
    _exit(rc);
  }
  int status = 0;
  rusage usage{};
  // A failed fork, a child ended by a signal and a nonzero return from the body all give -1.
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  // Linux gives ru_maxrss in KB. wait4 also takes in the descendants the child waited for, so the
  // program started by command() counts towards the peak.
  return usage.ru_maxrss / 1024.0;
}

// The stored show with music: Esc 30 s into the wait, as `make run` does.
int show(bool exact) {
  // The delay is in microseconds: 30'000'000 is 30 s.
  auto config = loader_test::music_config(pcsim::AdapterFamily::vesa, 30'000'000);
  config.exact = exact;
  pcsim::Machine m(config);
  m.load(LOADER_EXE, LOADER_ELF);
  // The clock starts after the machine is built and the program loaded, so neither counts in the
  // speed.
  auto t0 = std::chrono::steady_clock::now();
  if (m.run() != pcsim::StopReason::exited) return 1;
  double wall = wall_s(t0), emulated = m.time_ns() / 1e9;
  std::printf(
      "  show, %-9s %6.1f s emulated in %6.2f s: %6.1fx real time, %5.1f M instructions/s (%4.1f%% credited)",
      exact ? "--exact:" : "default:", emulated, wall, emulated / wall, m.instructions() / wall / 1e6,
      100.0 * m.fast_forwarded_instructions() / m.instructions());
  return 0;
}

// Times only the stretch from the entry of draw_picture to the entry of key_available. The
// instruction count is a difference for the same reason: the start-up before the draw is left out.
int draw(bool exact) {
  auto config = loader_test::config_for(pcsim::AdapterFamily::vesa);
  config.exact = exact;
  pcsim::Machine m(config);
  m.load(LOADER_EXE, LOADER_ELF);
  if (m.run_until("draw_picture") != pcsim::StopReason::breakpoint) return 1;
  uint64_t start = m.instructions();
  auto t0 = std::chrono::steady_clock::now();
  if (m.run_until("key_available") != pcsim::StopReason::breakpoint) return 1;
  double wall = wall_s(t0);
  std::printf("  draw, %-9s %5.1f M instructions in %5.2f s: %5.1f M instructions/s",
              exact ? "--exact:" : "default:", (m.instructions() - start) / 1e6, wall,
              (m.instructions() - start) / wall / 1e6);
  return 0;
}

// Called inside in_child, so the program runs as a grandchild. The return value becomes the exit
// code of the child, which in_child turns into a peak or -1.
int command(const char* what, const std::vector<std::string>& argv) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Only the forked process loses its output; the timing line below is printed by its parent,
    // whose stdout is untouched.
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execv(args[0], args.data());
    // Reached only when execv fails, since a successful call does not return. The nonzero code
    // makes the waiting side report a failure.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("  %s: failed\n", what);
    return 1;
  }
  std::printf("  %-40s %6.2f s wall", what, wall_s(t0));
  return 0;
}

// Finishes the line that the child began without a newline. The order holds because the child has
// flushed and ended before in_child returns.
void report(double mb) {
  if (mb < 0) std::printf("  (failed)\n");
  else std::printf(", peak %.0f MB\n", mb);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::printf("emulated PC speed (a 386DX-33, VESA, Sound Blaster at 220h)\n");
  for (bool exact : {false, true}) report(in_child([&] { return show(exact); }));
  for (bool exact : {false, true}) report(in_child([&] { return draw(exact); }));

  // The process id keeps the scratch directories of two benches running at once apart.
  fs::path scratch = fs::temp_directory_path() / ("speed-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const std::string src = SOURCE_DIR;
  report(in_child([&] {
    return command("make run without a display (pcsim run)",
                   {PCSIM_COMMAND, "run", LOADER_EXE, "--sound", "sb@220", "--keys", "wait+30s:01,81", "--png",
                    (scratch / "run").string(), "--wav", (scratch / "run" / "song.wav").string()});
  }));
  report(in_child([&] {
    return command("mkloader --preview (our whole 32 s song)",
                   {MKLOADER_COMMAND, "--picture", src + "/assets/picture.png", "--credits",
                    src + "/assets/credits.txt", "--song", src + "/assets/song.txt", "-o",
                    (scratch / "BENCH.EXE").string(), "--preview", (scratch / "preview").string()});
  }));
  report(in_child([&] {
    return command("mkloader --video show.webm (32 s song)",
                   {MKLOADER_COMMAND, "--picture", src + "/assets/picture.png", "--credits",
                    src + "/assets/credits.txt", "--song", src + "/assets/song.txt", "-o",
                    (scratch / "BENCH.EXE").string(), "--video", (scratch / "show.webm").string()});
  }));
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, so cleaning
  // up cannot end the bench with an exception.
  fs::remove_all(scratch, ec);
  return 0;
}
