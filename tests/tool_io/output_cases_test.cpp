// Every output of every tool against what a careful Unix tool meets: a
// character device and a FIFO (written through, still there after), links
// planted at the names of temp files (never followed), a directory and one of
// the run's own inputs (refused, nothing changed), a full disk (refused, the
// old files still there). The scratch folder is compared entry by entry
// before and after each run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "../tools/subprocess.h"

namespace {

namespace fs = std::filesystem;
using tooltest::ScratchDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// One entry of the folder as compared: its kind and, for files and links,
// what it holds. A FIFO is not opened.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root).string();
    auto st = e.symlink_status();
    if (fs::is_symlink(st)) out[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (fs::is_directory(st)) out[name] = "dir";
    else if (fs::is_character_file(st)) out[name] = "char device";
    else if (fs::is_fifo(st)) out[name] = "fifo";
    else out[name] = "file " + slurp(e.path());
  }
  return out;
}

// What one output option needs to run: where the tool's main input is, where
// the output goes, the second output of the same run (already there, with
// old bytes), if the tool has one.
struct Places {
  std::string input, output, other;
};

struct OutputOption {
  const char* name;
  // For an option that takes a folder: the file in it the cases are put at.
  const char* member;
  bool has_other;
  int failure_status;
  std::function<std::vector<std::string>(const Places&)> argv;
  const char* input_asset;
  // The output's extension, where the tool takes its format from it.
  const char* extension = "";
  // The other output's name in the scratch folder.
  const char* other_name = "OTHER";
};

void PrintTo(const OutputOption& o, std::ostream* os) { *os << o.name; }

const std::string assets = ASSETS_DIR;

std::vector<std::string> mkloader(const Places& p, std::vector<std::string> outputs) {
  std::vector<std::string> a = {MKLOADER, "--picture",          p.input, "--credits", assets + "/credits.txt",
                                "--song", assets + "/song.txt", "-q"};
  a.insert(a.end(), outputs.begin(), outputs.end());
  return a;
}

std::vector<std::string> pcsim(const Places& p, std::vector<std::string> outputs) {
  std::vector<std::string> a = {PCSIM,     "run",    p.input,  "--elf",         LOADER_ELF,
                                "--sound", "sb@220", "--keys", "wait+0ms:01,81"};
  a.insert(a.end(), outputs.begin(), outputs.end());
  return a;
}

const OutputOption options[] = {
    {"mkpicture PICTURE", nullptr, true, 1,
     [](const Places& p) {
       return std::vector<std::string>{MKPICTURE, p.input, p.output, p.other};
     },
     "picture.png"},
    {"mkpicture PALETTE", nullptr, true, 1,
     [](const Places& p) {
       return std::vector<std::string>{MKPICTURE, p.input, p.other, p.output};
     },
     "picture.png"},
    {"mkcredits OUT", nullptr, false, 1,
     [](const Places& p) {
       return std::vector<std::string>{MKCREDITS, p.input, p.output};
     },
     "credits.txt"},
    {"mkcmf OUT", nullptr, false, 1,
     [](const Places& p) {
       return std::vector<std::string>{MKCMF, p.input, p.output};
     },
     "song.txt"},
    {"mkloader -o", nullptr, false, 1,
     [](const Places& p) {
       return mkloader(p, {"-o", p.output});
     },
     "picture.png"},
    {"mkloader --web", "index.html", true, 1,
     [](const Places& p) {
       return mkloader(p, {"-o", p.other, "--web", p.output});
     },
     "picture.png"},
    {"mkloader --preview", "song.wav", true, 1,
     [](const Places& p) {
       return mkloader(p, {"-o", p.other, "--preview", p.output});
     },
     "picture.png"},
    {"pcsim --png", "credits.png", true, 3,
     [](const Places& p) {
       return pcsim(p, {"--png", p.output, "--opl-log", p.other});
     },
     nullptr},
    {"pcsim --wav", nullptr, true, 3,
     [](const Places& p) {
       return pcsim(p, {"--wav", p.output, "--opl-log", p.other});
     },
     nullptr},
    {"pcsim --opl-log", nullptr, true, 3,
     [](const Places& p) {
       return pcsim(p, {"--opl-log", p.output, "--wav", p.other});
     },
     nullptr},
    // The videos, muxed into their files as the show runs: MP4 reads its
    // file back to move the index to the front, Matroska seeks back for
    // its cues. show.mp4 goes into a folder the run may have to make.
    {"pcsim --video mp4", nullptr, true, 3,
     [](const Places& p) {
       return pcsim(p, {"--video", p.output, "--opl-log", p.other});
     },
     nullptr, ".mp4"},
    {"pcsim --video mkv", nullptr, true, 3,
     [](const Places& p) {
       return pcsim(p, {"--video", p.output, "--opl-log", p.other});
     },
     nullptr, ".mkv"},
    {"mkloader --video", nullptr, true, 1,
     [](const Places& p) {
       return mkloader(p, {"-o", p.other, "--video", p.output});
     },
     "picture.png", ".mp4"},
    {"mkloader --preview show.mp4", "show.mp4", true, 1,
     [](const Places& p) {
       return mkloader(p, {"-o", p.other, "--preview", p.output});
     },
     "picture.png"},
    // And the other way round: a failed loader leaves no new video, the
    // old one as it was.
    {"mkloader -o beside --video", nullptr, true, 1,
     [](const Places& p) {
       return mkloader(p, {"-o", p.output, "--video", p.other});
     },
     "picture.png", "", "OTHER.mp4"},
};

// Reads a FIFO without blocking on its opening, until the writer is done.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : thread_([this, path] {
          int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
          char buf[65536];
          for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got_.append(buf, std::size_t(n));
            else if (n == 0 && !got_.empty()) break;  // the writer closed it
            else if (stop_) break;
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          close(fd);
        }) {}
  std::string finish() {
    stop_ = true;
    thread_.join();
    return got_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::string got_;
  std::thread thread_;
};

enum class Case { char_device, fifo, temp_links, directory, input, full_disk };

const char* case_name(Case c) {
  switch (c) {
    case Case::char_device: return "a character device";
    case Case::fifo: return "a FIFO";
    case Case::temp_links: return "links at temp names";
    case Case::directory: return "a directory";
    case Case::input: return "an input";
    case Case::full_disk: return "a full disk";
  }
  return "";
}

// A small tmpfs of one page at `dir`, in a mount namespace of this test's own;
// the problem when there can be none.
std::string mount_full_disk(const std::string& dir) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount: ") + std::strerror(errno);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0)
    return std::string("tmpfs: ") + std::strerror(errno);
  return {};
}

void try_case(const OutputOption& o, Case c) {
  SCOPED_TRACE(std::string(o.name) + " onto " + case_name(c));
  ScratchDir s;
  fs::create_directory(s.path("in"));
  Places p;
  p.input = s.path(o.input_asset ? std::string("in/") + o.input_asset : "in/LOADER.EXE");
  fs::copy_file(o.input_asset ? assets + "/" + o.input_asset : std::string(LOADER_EXE), p.input);
  std::string home = s.dir();
  if (c == Case::full_disk) {
    fs::create_directory(s.path("full"));
    std::string problem = mount_full_disk(s.path("full"));
    if (!problem.empty()) GTEST_SKIP() << "no small file system to fill here (" << problem << ")";
    home = s.path("full");
  }
  // The output, or the folder the output option names.
  p.output = home + "/OUT" + o.extension;
  std::string target = o.member ? p.output + "/" + o.member : p.output;
  if (o.member) fs::create_directory(p.output);
  if (o.has_other) {
    p.other = s.path(o.other_name);
    s.write(o.other_name, std::string("old other"));
  }
  bool fails = true;
  std::optional<FifoReader> reader;
  switch (c) {
    case Case::char_device:
      // The null device's numbers, made here rather than pointing at /dev/null.
      if (mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << o.name << ": cannot make a device node here: " << std::strerror(errno);
      }
      fails = false;
      break;
    case Case::fifo:
      ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
      reader.emplace(target);
      fails = false;
      break;
    case Case::temp_links:
      s.write("victim", std::string("victim"));
      for (const char* suffix : {".part", ".tmp", "~", ".new"})
        fs::create_symlink(s.path("victim"), target + suffix);
      fs::create_symlink(s.path("victim"),
                         fs::path(target).parent_path() / ("." + fs::path(target).filename().string() + ".tmp"));
      fails = false;
      break;
    case Case::directory:
      fs::create_directory(target);
      put(target + "/keep", "kept");
      break;
    case Case::input:
      fs::rename(p.input, target);
      p.input = target;
      break;
    case Case::full_disk:
      // The old file fills the one page.
      put(target, "old");
      break;
  }
  auto before = snapshot(s.dir());
  auto r = tooltest::run(o.argv(p), 60000);
  std::string fifo_got = reader ? reader->finish() : "";
  auto after = snapshot(s.dir());
  ASSERT_FALSE(r.timed_out);
  if (fails) {
    EXPECT_EQ(r.exit_code, o.failure_status) << r.err;
    EXPECT_TRUE(tooltest::one_line(r.err)) << r.err;
    const std::string named = c == Case::full_disk ? home : target;
    EXPECT_NE(r.err.find(named), std::string::npos) << "names " << named << ": " << r.err;
    if (c == Case::directory) { EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err; }
    if (c == Case::input) { EXPECT_NE(r.err.find("is also an input"), std::string::npos) << r.err; }
    // Every target as it was, the old files included; no temp left.
    EXPECT_EQ(after, before);
    return;
  }
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (c == Case::fifo) { EXPECT_FALSE(fifo_got.empty()) << "nothing came through the FIFO"; }
  // What was there is still there, unchanged but for the regular outputs;
  // what is new belongs to the outputs. A device or a FIFO is still one.
  const std::string out_name = fs::relative(p.output, s.dir()).string();
  const std::string target_name = fs::relative(target, s.dir()).string();
  for (const auto& [name, was] : before) {
    if (name == o.other_name || (c == Case::temp_links && name == target_name)) continue;
    EXPECT_EQ(after[name], was) << name;
  }
  for (const auto& [name, now] : after) {
    if (!before.count(name)) {
      EXPECT_TRUE(name == out_name || name.starts_with(out_name + "/")) << "new " << name << ": " << now;
    }
  }
  if (c == Case::temp_links) { EXPECT_EQ(after[target_name].substr(0, 5), "file ") << after[target_name]; }
  if (o.has_other) { EXPECT_NE(after[o.other_name], "file old other") << "the other output was not written"; }
}

class OutputCases : public ::testing::TestWithParam<OutputOption> {};

TEST_P(OutputCases, DeviceFifoLinksDirectoryInput) {
  for (Case c : {Case::char_device, Case::fifo, Case::temp_links, Case::directory, Case::input})
    try_case(GetParam(), c);
}

TEST_P(OutputCases, FullDisk) { try_case(GetParam(), Case::full_disk); }

INSTANTIATE_TEST_SUITE_P(EveryTool, OutputCases, ::testing::ValuesIn(options), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

}  // namespace
