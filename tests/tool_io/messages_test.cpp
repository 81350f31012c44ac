// What the tools say about the command line: an option where a value belongs
// is named with the option it was given to; a directory as an output file is
// "is a directory"; whatever a message echoes (names, file contents) reaches
// the terminal as one line of text, control characters shown as \xNN.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "../tools/subprocess.h"

namespace {

namespace fs = std::filesystem;
using tooltest::ScratchDir;

const std::string assets = ASSETS_DIR;

// `more` goes last, so an option under test ends the command line or is followed only by what its
// case adds. A case that passes --picture, --credits or --song again leaves the stored file's
// option in place ahead of it and expects the message to be about the later one.
std::vector<std::string> mkloader(std::vector<std::string> more) {
  std::vector<std::string> a = {
      MKLOADER, "--picture",         assets + "/picture.png", "--credits", assets + "/credits.txt",
      "--song", assets + "/song.txt"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::vector<std::string> pcsim(std::vector<std::string> more) {
  std::vector<std::string> a = {PCSIM, "run", LOADER_EXE, "--elf", LOADER_ELF, "--sound", "sb@220"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The exit status is compared exactly, while each of `names` need only occur somewhere in stderr.
// `what` serves as the trace label of a failure.
struct Said {
  const char* what;
  std::vector<std::string> argv;
  int status;
  std::vector<std::string> names;  // each in the one line
};

void expect_said(const Said& c, const ScratchDir& s) {
  SCOPED_TRACE(c.what);
  // Listed afresh for each case, so files and folders a test has prepared itself belong to the
  // baseline and only what the run adds or removes shows up.
  auto before = s.entries();
  auto r = tooltest::run(c.argv, 20000);
  EXPECT_EQ(r.exit_code, c.status) << r.err;
  EXPECT_TRUE(tooltest::one_line(r.err)) << r.err;
  for (const auto& n : c.names) EXPECT_NE(r.err.find(n), std::string::npos) << n << " in " << r.err;
  EXPECT_EQ(s.entries(), before) << "something was written";
}

// Status 2 is expected throughout, for every tool. `out` is never created: each run has to stop
// before it writes, which expect_said sees from the unchanged folder.
TEST(ToolMessages, AnOptionIsNeverTakenAsAValue) {
  ScratchDir s;
  std::string out = s.path("OUT.EXE");
  const Said cases[] = {
      {"-o -q", mkloader({"-o", "-q"}), 2, {"-o", "-q", "./-q"}},
      {"--web --json", mkloader({"-o", out, "--web", "--json"}), 2, {"--web", "--json"}},
      {"--preview --title", mkloader({"-o", out, "--preview", "--title"}), 2, {"--preview", "--title"}},
      {"--song --picture", {MKLOADER, "--song", "--picture", assets + "/picture.png"}, 2, {"--song", "--picture"}},
      {"pcsim --wav --json", pcsim({"--wav", "--json"}), 2, {"--wav", "--json"}},
      {"pcsim --png --stats", pcsim({"--png", "--stats"}), 2, {"--png", "--stats"}},
      {"pcsim --elf --keys", {PCSIM, "run", LOADER_EXE, "--elf", "--keys", "none"}, 2, {"--elf", "--keys"}},
      {"mkcredits IN --json", {MKCREDITS, assets + "/credits.txt", "--json"}, 2, {"--json", "./--json"}},
      {"mkcmf --stats OUT", {MKCMF, "--stats", out}, 2, {"--stats"}},
      {"mkpicture IN --a --b", {MKPICTURE, assets + "/picture.png", "--a", "--b"}, 2, {"--a"}},
  };
  for (const auto& c : cases) expect_said(c, s);
  // A file really named so is reachable.
  auto r = tooltest::run({MKCREDITS, assets + "/credits.txt", s.path("--json")});
  // The argument here starts with the scratch folder's path rather than a dash, so it is taken as
  // a file name although its last part is --json.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(s.exists("--json"));
}

TEST(ToolMessages, ADirectoryAsTheOutputIsADirectory) {
  ScratchDir s;
  fs::create_directory(s.path("adir"));
  // The directory is expected back as it was typed: "adir/" keeps its slash in the message and "."
  // stays a dot. The status differs by tool for the same mistake, 1 from mkloader and mkcmf, 3
  // from pcsim.
  const Said cases[] = {
      {"-o .", mkloader({"-o", "."}), 1, {".: is a directory"}},
      {"-o /", mkloader({"-o", "/"}), 1, {"/: is a directory"}},
      {"-o adir/", mkloader({"-o", s.path("adir/")}), 1, {"adir/: is a directory"}},
      {"-o adir", mkloader({"-o", s.path("adir")}), 1, {"adir: is a directory"}},
      {"mkcmf to /", {MKCMF, assets + "/song.txt", "/"}, 1, {"/: is a directory"}},
      {"pcsim --wav .", pcsim({"--wav", "."}), 3, {".: is a directory"}},
  };
  for (const auto& c : cases) expect_said(c, s);
}

// Two outputs of one run that are the same file would leave one of them.
TEST(ToolMessages, TwoOutputsOfOneFileAreRefused) {
  ScratchDir s;
  fs::create_directory(s.path("site"));
  s.write("site/LOADER.EXE", std::string("old"));
  // In the first case X does not exist yet and the two paths differ as text, so neither a string
  // comparison nor a look at existing files would find the clash. In the second, one path comes
  // from -o and the other is formed inside the folder given to --web.
  const Said cases[] = {
      {"mkpicture X ./X",
       {MKPICTURE, assets + "/picture.png", s.path("X"), s.dir() + "/./X"},
       1,
       {"is also the output"}},
      {"-o site/LOADER.EXE --web site",
       mkloader({"-o", s.path("site/LOADER.EXE"), "--web", s.path("site")}),
       1,
       {"LOADER.EXE: is also the output"}},
  };
  for (const auto& c : cases) expect_said(c, s);
  // The folder listing would look the same had the loader been overwritten, so its old bytes are
  // checked separately.
  EXPECT_EQ(s.read("site/LOADER.EXE"), (tooltest::Bytes{'o', 'l', 'd'}));
  // A device takes any number of them.
  if (mknod(s.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return;
  auto r = tooltest::run(pcsim({"--wav", s.path("null"), "--opl-log", s.path("null")}), 20000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The bytes a terminal acts on: ESC, BEL, CR, a newline, the C1 CSI.
bool has_control(const std::string& line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    // Plain char may be signed: 0xC2 would then be -62, below 0x20, and ordinary UTF-8 text would
    // count as control characters.
    unsigned char b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(line[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

TEST(ToolMessages, EchoedControlCharactersAreShownEscaped) {
  ScratchDir s;
  // An OSC sequence that sets the terminal's window title, ended by BEL. If echoed raw it would
  // act on the terminal instead of being read.
  const std::string title_set = "\x1b]0;owned\x07";
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
  // and the 2 of "2J" would become part of it. No file of this name is created.
  std::string odd_name = s.path("two\nlines" + title_set +
                                "\xc2\x9b"
                                "2J.png");
  std::string markup = s.write("credits.txt", "{fg=" + title_set + "}hello\n");
  std::string notation = s.write("song.txt", "tempo " + title_set + "\r\n");
  // Doubled backslashes make these the visible text, four characters such as \x0A, not the byte
  // itself. A two-byte character is escaped byte by byte, C2 9B becoming \xC2\x9B. Where the
  // control characters are in a file's contents, only its path is looked for here and has_control
  // judges the rest.
  const Said cases[] = {
      {"a missing picture with a hostile name",
       mkloader({"--picture", odd_name, "-o", s.path("O.EXE")}),
       1,
       {"\\x0A", "\\x1B]0;owned\\x07"}},
      {"markup holding an OSC",
       mkloader({"--credits", markup, "--credits-format", "markup", "-o", s.path("O.EXE")}),
       1,
       {markup}},
      {"notation holding an OSC", mkloader({"--song", notation, "-o", s.path("O.EXE")}), 1, {notation}},
      {"mkcredits on the markup", {MKCREDITS, markup, s.path("O.BIN")}, 1, {markup}},
      {"mkcmf on the notation", {MKCMF, notation, s.path("O.CMF")}, 1, {notation}},
      {"mkpicture with the hostile name", {MKPICTURE, odd_name, s.path("P"), s.path("Q")}, 1, {"\\x0A"}},
      {"pcsim with the hostile name", {PCSIM, "run", odd_name}, 2, {"\\x0A", "\\xC2\\x9B"}},
      {"an unknown option of that name", mkloader({odd_name}), 2, {"\\x1B"}},
  };
  for (const auto& c : cases) {
    expect_said(c, s);
    // expect_said keeps its result to itself, so the command is run again for its stderr. These
    // runs fail without writing anything, so the second meets the same folder as the first.
    auto r = tooltest::run(c.argv, 20000);
    EXPECT_FALSE(has_control(r.err.substr(0, r.err.size() - 1))) << c.what << ": " << r.err;
  }
}

}  // namespace
