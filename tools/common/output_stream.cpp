// Streamed outputs: a file written as the run goes, kept under a temp
// name a signal removes, or under none.
#include "common/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "common/output_internal.h"
#include "common/tool_io.h"

namespace tools {

using namespace output_detail;

namespace {

// The temps of streamed outputs while they exist: a stream lives as long as
// its run (minutes of video), and an interrupt, a hang-up or a kill in that
// time must not leave one behind. The handler only reads these fixed slots
// and unlinks, which is safe in a signal handler; then the signal ends the
// tool as it would have.
struct LiveTemp {
  std::atomic<bool> set{false};
  char name[4096];
};
LiveTemp live_temps[32];

extern "C" void remove_live_temps(int sig) {
  for (auto& t : live_temps)
    if (t.set.load()) unlink(t.name);
  raise(sig);  // the default action again (SA_RESETHAND)
}

// Taken only where the tool has not chosen its own handling.
void install_temp_removal() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = remove_live_temps;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;
      sigaction(sig, &sa, nullptr);
    }
  });
}

// The slot now naming `name`, or -1 when all are taken (the temp is then
// removed by the run's end only).
int remember_temp(const std::string& name) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (name.size() >= sizeof live_temps[0].name) return -1;
  for (int i = 0; i < int(std::size(live_temps)); ++i) {
    if (live_temps[i].set.load()) continue;
    std::memcpy(live_temps[i].name, name.c_str(), name.size() + 1);
    live_temps[i].set.store(true);
    install_temp_removal();
    return i;
  }
  return -1;
}

void forget_temp(int& slot) {
  if (slot >= 0) live_temps[slot].set.store(false);
  slot = -1;
}

}  // namespace

PendingOutputs::~PendingOutputs() { drop_streams(); }

void PendingOutputs::drop_streams() {
  for (auto& o : outputs_) {
    if (o.fd >= 0) close(o.fd);
    if (!o.temp.empty()) unlink(o.temp.c_str());
    forget_temp(o.live);
    o.fd = -1;
    o.temp.clear();
  }
}

namespace {

// The signals the temps are removed on held back while a temp is made and
// remembered: one arriving in between would leave it behind.
class TempSignalsHeld {
 public:
  TempSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~TempSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

int PendingOutputs::stream(const std::string& path) {
  Target t = resolve(path, inputs_, folders_);
  Output o;
  o.path = path;
  TempSignalsHeld held;
  struct stat ds {};
  if (t.kind != Kind::through && stat(directory_of(t.real).c_str(), &ds) == 0) {
    o.fd = make_temp(t, o.temp);
    o.temp_dir = directory_of(t.real);
    o.live = remember_temp(o.temp);
  } else {
    // Kept under no name: nothing to remove if the run ends.
    std::string dir = fs::temp_directory_path().string();
    std::string name = dir + "/.pending-output.XXXXXX";
    o.fd = mkostemp(name.data(), O_CLOEXEC);
    if (o.fd < 0) fail(path + ": cannot create a scratch file in " + dir + ": " + error_text(errno));
    unlink(name.c_str());
  }
  outputs_.push_back(std::move(o));
  return outputs_.back().fd;
}

}  // namespace tools
