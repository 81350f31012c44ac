// Runs an asset tool as a child process, as the build does, and a scratch
// directory per test for its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tooltest {

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  bool timed_out = false;
  std::string out, err;
};

// Runs argv[0] with the arguments; kills it after `timeout_ms`.
RunResult run(const std::vector<std::string>& argv, int timeout_ms = 10000);

// True when the text is exactly one non-empty line ending in a newline.
bool one_line(const std::string& s);

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string dir() const { return dir_.string(); }
  // Both return the file's path, for the calls that take a file name.
  std::string write(const std::string& name, const Bytes& bytes) const;
  std::string write(const std::string& name, const std::string& text) const;
  Bytes read(const std::string& name) const;
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  // The names of all entries, sorted: shows leftover temp files too.
  std::vector<std::string> entries() const;
  void remove(const std::string& name) const { std::filesystem::remove(dir_ / name); }

 private:
  std::filesystem::path dir_;
};

}  // namespace tooltest
