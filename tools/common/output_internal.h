// The parts of PendingOutputs' files that meet: the targets as checked
// (output_checks.cpp) and the bytes written to them (output_write.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/output_file.h"

namespace tools::output_detail {

namespace fs = std::filesystem;

std::string error_text(int err);
std::string directory_of(const std::string& path);
// The file's own name, short enough that a suffix keeps it under NAME_MAX.
std::string base_of(const std::string& path);
std::string without_trailing_slashes(std::string s);

enum class Kind { absent, regular, through };

struct Target {
  std::string given, real;  // as named, and the file the bytes go to
  Kind kind = Kind::absent;
  mode_t mode = 0;
};

// What `path` names and where its bytes go; a Failure naming it when it
// cannot be written.
template <class Inputs, class Folders>
Target resolve(const std::string& path, const Inputs& inputs, const Folders& folders);
extern template Target resolve(const std::string& path, const std::vector<PendingOutputs::Input>& inputs,
                               const std::vector<PendingOutputs::Folder>& folders);

// What one output holds: its bytes, or the whole of its streamed file.
struct Source {
  const std::vector<std::uint8_t>* bytes;
  int fd;
};

mode_t mode_for(const Target& t);
// A fresh file beside the target, made with O_EXCL (never a file or link
// already there); its name in `name`.
int make_temp(const Target& t, std::string& name);
// The bytes in a fresh temp file beside the target; returns its name.
std::string write_temp(const Target& t, const Source& from);
// A device or a FIFO takes the bytes as they are (a FIFO waits for its reader).
void write_through(const Target& t, const Source& from);
// A second name for the old file, so that it can come back; empty where the
// file system has no hard links.
std::string keep_old(const Target& t);

}  // namespace tools::output_detail
