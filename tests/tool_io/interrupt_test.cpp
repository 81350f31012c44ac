// A video is written for as long as the show runs; a tool stopped by a
// signal in that time (Ctrl-C, a hang-up, a kill) takes the video's temp
// with it, leaves the old file as it was, and still ends by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../tools/subprocess.h"
#include "mkloader_run.h"

namespace {

struct Case {
  const char* name;
  int sig;
  std::vector<std::string> (*argv)(const tooltest::ScratchDir& s);
};

std::vector<std::string> pcsim(const tooltest::ScratchDir& s) {
  // Without keys the loader waits for Esc until the time limit.
  return {PCSIM, "run", LOADER_EXE, "--keys", "none", "--max-seconds", "600", "--video", s.path("show.mp4")};
}

std::vector<std::string> mkloader(const tooltest::ScratchDir& s) {
  return tool_io_test::mkloader_of_stored_assets({"-o", s.path("X.EXE"), "--video", s.path("show.mp4")});
}

const Case cases[] = {
    {"pcsim, Ctrl-C", SIGINT, pcsim},
    {"pcsim, killed", SIGTERM, pcsim},
    {"mkloader, hung up", SIGHUP, mkloader},
};

bool has_temp(const tooltest::ScratchDir& s) {
  for (const auto& name : s.entries())
    if (name.starts_with(".show.mp4.")) return true;
  return false;
}

TEST(Interrupted, AVideoRunLeavesNoTemp) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tooltest::ScratchDir s;
    s.write("show.mp4", std::string("old"));
    const auto before = s.entries();
    std::vector<std::string> argv = c.argv(s);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
      execv(args[0], args.data());
      _exit(127);
    }
    // Signalled once the video is being written; a minute at most.
    int status = 0;
    bool exited = false;
    for (int waited = 0; !has_temp(s) && waited < 60000; waited += 5) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(exited) << "ended before it was signalled, status " << status;
    EXPECT_TRUE(has_temp(s)) << "no temp beside show.mp4";
    kill(pid, has_temp(s) ? c.sig : SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
    EXPECT_EQ(s.entries(), before);
    EXPECT_EQ(s.read("show.mp4"), (tooltest::Bytes{'o', 'l', 'd'}));
  }
}

}  // namespace
