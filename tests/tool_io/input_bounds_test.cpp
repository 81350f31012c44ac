// Every reader of every tool against an input that never ends (a FIFO fed
// with the start of a real file and then zeros for ever, as /dev/zero would
// after a good header) and against a real file cut short: one line naming the
// file (and, for the endless one, the bound), the tool's status, no output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "../tools/subprocess.h"
#include "mkloader_run.h"

namespace {

namespace fs = std::filesystem;
using tooltest::ScratchDir;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Feeds `path` (a FIFO) to every reader that opens it: `head`, then zeros
// until the reader stops reading.
class EndlessFeed {
 public:
  EndlessFeed(const std::string& path, std::string head)
      : thread_([this, path, head] {
          std::signal(SIGPIPE, SIG_IGN);
          const std::string zeros(65536, '\0');
          while (!stop_) {
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
              continue;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            bool ok = write(fd, head.data(), head.size()) == ssize_t(head.size());
            while (ok && !stop_) ok = write(fd, zeros.data(), zeros.size()) > 0;
            close(fd);
          }
        }) {}
  // The tool has gone: a write fails, an open finds no reader, the loop ends.
  ~EndlessFeed() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Reader {
  const char* name;
  const char* asset;  // the real file the input starts as
  int status;         // the tool's status for a bad input
  std::function<std::vector<std::string>(const std::string& input, const std::string& out)> argv;
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

const std::string assets = ASSETS_DIR;

// A format 0 MIDI file of one note, for --instrument to apply to.
std::string one_note_midi() {
  const char track[] = "\x00\x90\x3C\x40\x60\x80\x3C\x00\x00\xFF\x2F\x00";
  std::string t(track, sizeof track - 1);
  std::string m("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0", 21);
  m += char(t.size());
  return m + t;
}

std::vector<std::string> mkloader(std::vector<std::string> a, const std::string& out) {
  std::vector<std::string> base = tool_io_test::mkloader_of_stored_assets({"-o", out});
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
    auto at = std::find(base.begin(), base.end(), a[i]);
    if (at != base.end()) *(at + 1) = a[i + 1];
    else base.insert(base.end(), {a[i], a[i + 1]});
  }
  return base;
}

const Reader readers[] = {
    {"mkpicture", "picture.png", 1,
     [](const std::string& in, const std::string& out) {
       return std::vector<std::string>{MKPICTURE, in, out, out + ".pal"};
     }},
    {"mkcredits", "credits.txt", 1,
     [](const std::string& in, const std::string& out) {
       return std::vector<std::string>{MKCREDITS, in, out};
     }},
    {"mkcmf", "song.txt", 1,
     [](const std::string& in, const std::string& out) {
       return std::vector<std::string>{MKCMF, in, out};
     }},
    {"mkloader --picture", "picture.png", 1,
     [](const std::string& in, const std::string& out) {
       return mkloader({"--picture", in}, out);
     }},
    {"mkloader --credits", "credits.txt", 1,
     [](const std::string& in, const std::string& out) {
       return mkloader({"--credits", in}, out);
     }},
    {"mkloader --song", "song.txt", 1,
     [](const std::string& in, const std::string& out) {
       return mkloader({"--song", in}, out);
     }},
    {"mkloader --instrument", nullptr, 1,
     [](const std::string& in, const std::string& out) {
       return mkloader({"--song", fs::path(out).parent_path() / "one.mid", "--instrument", "0=" + in}, out);
     }},
    {"mkloader --bank", "bank.ibk", 1,
     [](const std::string& in, const std::string& out) {
       return mkloader({"--song", fs::path(out).parent_path() / "one.mid", "--bank", in}, out);
     }},
    {"mkloader --template", "LOADER.EXE", 1,
     [](const std::string& in, const std::string& out) {
       return mkloader({"--template", in}, out);
     }},
    {"pcsim EXE", "LOADER.EXE", 2,
     [](const std::string& in, const std::string& out) {
       return std::vector<std::string>{PCSIM, "run", in, "--elf", LOADER_ELF, "--png", out};
     }},
    {"pcsim --elf", "LOADER.ELF", 2,
     [](const std::string& in, const std::string& out) {
       return std::vector<std::string>{PCSIM, "run", LOADER_EXE, "--elf", in, "--png", out};
     }},
};

std::string asset_bytes(const Reader& r) {
  if (!r.asset) return std::string("\x01\x11\x00\x00\x00\x00\x00\x00\x00\x00\x00", 11);  // an SBI's start
  std::string name = r.asset;
  if (name == "bank.ibk") return "IBK\x1A" + std::string(128 * 16 + 128 * 9, '\0');  // 128 empty patches
  if (name == "LOADER.EXE") return slurp(LOADER_EXE);
  if (name == "LOADER.ELF") return slurp(LOADER_ELF);
  return slurp(assets + "/" + name);
}

// The scratch folder for one run: the MIDI file --instrument needs, and an
// ELF beside a template (the template's ELF is found by its name).
struct Bench {
  ScratchDir s;
  Bench() {
    s.write("one.mid", one_note_midi());
    std::filesystem::copy_file(LOADER_ELF, s.path("T.ELF"));
  }
};

class InputBounds : public ::testing::TestWithParam<Reader> {};

TEST_P(InputBounds, EndlessInputStopsAtItsBound) {
  const Reader& r = GetParam();
  Bench b;
  std::string input = b.s.path("T.EXE");
  ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
  std::string head = asset_bytes(r).substr(0, 64);
  const auto before = b.s.entries();
  auto res = [&] {
    EndlessFeed feed(input, head);
    return tooltest::run(r.argv(input, b.s.path("OUT")), 30000);
  }();
  ASSERT_FALSE(res.timed_out) << "still reading after 30 s";
  EXPECT_EQ(res.exit_code, r.status) << res.err;
  EXPECT_TRUE(tooltest::one_line(res.err)) << res.err;
  EXPECT_NE(res.err.find(input + ": goes on past "), std::string::npos) << res.err;
  EXPECT_NE(res.err.find(" bytes, the most "), std::string::npos) << res.err;
  EXPECT_FALSE(b.s.exists("OUT")) << "an output was left";
  EXPECT_EQ(b.s.entries(), before) << "a file (an output's companion or temp) was left";
}

TEST_P(InputBounds, CutInputIsOneLineAndNoOutput) {
  const Reader& r = GetParam();
  Bench b;
  std::string whole = asset_bytes(r);
  // Cut inside the file: for text, inside a character of three bytes where
  // there is one, so that the cut is seen.
  std::size_t at = whole.size() / 2;
  std::size_t wide = whole.find("\xE2", at);
  if (wide != std::string::npos && wide + 1 < whole.size()) at = wide + 1;
  std::string input = b.s.write("T.EXE", whole.substr(0, at));
  const auto before = b.s.entries();
  auto res = tooltest::run(r.argv(input, b.s.path("OUT")), 30000);
  ASSERT_FALSE(res.timed_out);
  EXPECT_EQ(res.exit_code, r.status) << res.err;
  EXPECT_TRUE(tooltest::one_line(res.err)) << res.err;
  EXPECT_NE(res.err.find(input), std::string::npos) << res.err;
  EXPECT_FALSE(b.s.exists("OUT")) << "an output was left";
  EXPECT_EQ(b.s.entries(), before) << "a file (an output's companion or temp) was left";
}

INSTANTIATE_TEST_SUITE_P(EveryReader, InputBounds, ::testing::ValuesIn(readers), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

}  // namespace
