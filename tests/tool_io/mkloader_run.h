// mkloader's command line for the stored assets, quiet: the runs these
// tests make differ only in what they add.
#pragma once

#include <string>
#include <vector>

namespace tool_io_test {

inline std::vector<std::string> mkloader_of_stored_assets(std::vector<std::string> more = {}) {
  const std::string assets = ASSETS_DIR;
  std::vector<std::string> a = {MKLOADER,
                                "--picture",
                                assets + "/picture.png",
                                "--credits",
                                assets + "/credits.txt",
                                "--song",
                                assets + "/song.txt",
                                "-q"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

}  // namespace tool_io_test
