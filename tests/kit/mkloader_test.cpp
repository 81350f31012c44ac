// mkloader as a person runs it: the loader it writes from files equals the
// image writer's from the same contents; wrong options and bad files get one
// line, their exit code, and leave nothing behind.
#ifdef MKLOADER
#include <gtest/gtest.h>

#include <sstream>

#include "../tools/png_fixture.h"
#include "../tools/subprocess.h"
#include "credits/credits_reader.h"
#include "loader_fixture.h"
#include "picture/ilbm_fixture.h"
#include "picture/picture_source.h"
#include "song/song_cmf.h"
#include "song/song_fixtures.h"
#include "song/song_reader.h"

namespace kittest {
namespace {

using kit::Bytes;

// The pattern assets as files: a palette PNG whose 8-bit entries come back
// as the same 6-bit values, the .BIN screen, the CMF.
struct InputFiles {
  tooltest::ScratchDir dir;
  kit::LoaderAssets assets = pattern_assets(short_song());
  InputFiles() {
    tooltest::PngImage png;
    for (auto v : assets.palette) png.palette.push_back(std::uint8_t((v * 255 + 31) / 63));
    png.samples = assets.picture;
    dir.write("art.png", tooltest::encode_png(png));
    dir.write("CREDITS.BIN", assets.credits);
    dir.write("tune.cmf", assets.song);
  }
  std::vector<std::string> args(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> a = {MKLOADER,
                                  "--picture",
                                  dir.path("art.png"),
                                  "--credits",
                                  dir.path("CREDITS.BIN"),
                                  "--song",
                                  dir.path("tune.cmf"),
                                  "-o",
                                  dir.path("OUT.EXE")};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  const std::vector<std::string> inputs = {"CREDITS.BIN", "art.png", "tune.cmf"};
};

TEST(Mkloader, WritesTheLoaderOfItsFilesQuietlyWithTheBuildsTemplate) {
  InputFiles f;
  auto r = tooltest::run(f.args());  // no --template: the one beside mkloader
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(f.dir.read("OUT.EXE") == kit::write_loader_image(linked_template(), f.assets));

  auto v = tooltest::run(f.args({"-v", "--template", LOADER_TEMPLATE_EXE}));
  ASSERT_EQ(v.exit_code, 0) << v.err;
  EXPECT_NE(v.err.find("wrote " + f.dir.path("OUT.EXE")), std::string::npos) << v.err;
  EXPECT_NE(v.err.find("at most "), std::string::npos) << v.err;
}

// --credits-format overrules what the content suggests: the same screen
// read as ANSI art is another screen.
TEST(Mkloader, CreditsFormatPicksTheReader) {
  InputFiles f;
  auto as_bin = tooltest::run(f.args({"--credits-format", "bin"}));
  ASSERT_EQ(as_bin.exit_code, 0) << as_bin.err;
  EXPECT_TRUE(f.dir.read("OUT.EXE") == kit::write_loader_image(linked_template(), f.assets));
  auto as_ansi = tooltest::run(f.args({"--credits-format", "ansi", "-q"}));
  ASSERT_EQ(as_ansi.exit_code, 0) << as_ansi.err;
  EXPECT_FALSE(f.dir.read("OUT.EXE") == kit::write_loader_image(linked_template(), f.assets));
}

// The build makes LOADER.EXE from assets/ with mkloader and gives it the
// template's ELF: right only while both are the same bytes.
TEST(Mkloader, BuildsLoaderFromAssetsIsTheLinkedOne) {
  EXPECT_TRUE(tools::read_file(LOADER_EXE) == linked_template().exe)
      << "mkloader's readers and the asset tools disagree on assets/";
}

TEST(Mkloader, WrongOptionsAreOneLineAndExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--tps", "5"},
      {"--tps", "ninety"},
      {"--credits-colour", "80"},
      {"--credits-colour", "zz"},
      {"--credits-format", "rtf"},
      {"--credits-encoding", "latin1"},
      {"--credits-rows", "0"},
      {"--credits-rows", "ten"},
      {"--credits-rows", "5x"},
      {"--credits-rows"},
      {"--instrument", "200=piano.sbi"},
      {"--instrument", "piano.sbi"},
      {"--instrument", "1=a.sbi", "--instrument", "1=b.sbi"},
      {"--dither"},
      {"--background", "12345"},
      {"--background", "00GG00"},
      {"--background", "0x000000"},
      {"--background"},
      {"--channels", "0"},
      {"--channels", "1,17"},
      {"--channels", "2,,3"},
      {"--priority", "1,1"},
      {"--from", "-1"},
      {"--from", "soon"},
      {"--length", "0"},
      {"--bank"},
      {"-q", "-v"},
      {"--template"},
      // A video's format is its extension's.
      {"--video", "show.avi"},
  };
  InputFiles f;
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra[0] + (extra.size() > 1 ? " " + extra[1] : ""));
    auto r = tooltest::run(f.args(extra));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(tooltest::one_line(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("mkloader: ", 0), 0u) << r.err;
    EXPECT_EQ(f.dir.entries(), f.inputs);
  }
  auto none = tooltest::run({MKLOADER, "--picture", f.dir.path("art.png")});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("--credits FILE is missing"), std::string::npos) << none.err;
}

TEST(Mkloader, BadFilesAreNamedExitOneAndLeaveNothing) {
  InputFiles f;
  f.dir.write("long.cmf", song_of_size(linked_template().layout.largest_song() + 1));
  f.dir.write("image.exe", Bytes(100, 'M'));
  f.dir.write("short.nfo", std::string("\xB0 three\r\nrows\r\nhere\r\n"));
  picture_fixtures::Paletted art = picture_fixtures::pattern_picture(64, 48);
  Bytes huge = picture_fixtures::ilbm(art);
  huge[20] = huge[22] = 0xEA, huge[21] = huge[23] = 0x60;  // BMHD: 60000x60000
  f.dir.write("huge.lbm", huge);
  Bytes photo = picture_fixtures::jpeg(64, 48, Bytes(64 * 48 * 3, 90));
  f.dir.write("cut.jpg", Bytes(photo.begin(), photo.begin() + std::ptrdiff_t(photo.size() / 2)));
  song_fixtures::Track t;
  f.dir.write("tune.mid", song_fixtures::smf(0, 96, {t.program(0, 0, 0).on(0, 0, 60).off(96, 0, 60).end()}));
  f.dir.write("bad.bnk", Bytes(40, 0));
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string file;     // the line names it
    std::string problem;  // and says this
  } cases[] = {
      {"a picture that is not there", {"--picture", f.dir.path("none.png")}, f.dir.path("none.png"), ""},
      // The largest song is the layout's to say: by how much it is over.
      {"a song one byte beyond 64 KB",
       {"--song", f.dir.path("long.cmf")},
       f.dir.path("long.cmf"),
       "1 over the " + tools::with_commas(linked_template().layout.largest_song()) + " the loader takes"},
      {"a forged ILBM",
       {"--picture", f.dir.path("huge.lbm"), "--fit"},
       f.dir.path("huge.lbm"),
       "picture is 60000x60000, too large to read"},
      {"a cut JPEG",
       {"--picture", f.dir.path("cut.jpg"), "--fit", "--quantize"},
       f.dir.path("cut.jpg"),
       "corrupt JPEG"},
      {"a template without its ELF", {"--template", f.dir.path("image.exe")}, f.dir.path("image.elf"), ""},
      {"credits from a row they do not have",
       {"--credits", f.dir.path("short.nfo"), "--credits-rows", "4"},
       f.dir.path("short.nfo"),
       "--credits-rows 4 starts past its last row with content (row 3, counted from 1)"},
      {"a bank that is none",
       {"--song", f.dir.path("tune.mid"), "--bank", f.dir.path("bad.bnk")},
       f.dir.path("bad.bnk"),
       "not an instrument bank"},
      {"a window past the end",
       {"--song", f.dir.path("tune.mid"), "--from", "30"},
       f.dir.path("tune.mid"),
       "--from 30: the song is only 0.5 seconds long"},
      // An output, found before anything is read or run.
      {"a video in no directory",
       {"--video", f.dir.path("none/show.mp4")},
       f.dir.path("none/show.mp4"),
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tooltest::run(f.args(c.extra));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(tooltest::one_line(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("mkloader: " + c.file + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    EXPECT_FALSE(f.dir.exists("OUT.EXE"));
    EXPECT_EQ(f.dir.entries().size(), f.inputs.size() + 7) << "a temp file was left";
  }
}

// A 43-line NFO in code page 437 from its 10th line: the loader carries
// lines 10-33 on the rows the scroll shows, with the box as drawn; -v says
// how the text was read, and the rows left out are one warning.
TEST(Mkloader, TallNfoFromTheChosenRow) {
  InputFiles f;
  std::string nfo;
  for (int n = 1; n <= 43; ++n) nfo += "\xBA\xB1 " + std::to_string(n) + "\r\n";
  f.dir.write("GROUP.NFO", nfo);
  auto r = tooltest::run(f.args({"--credits", f.dir.path("GROUP.NFO"), "--credits-rows", "10", "-v"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("mkloader: credits: plain text, read as code page 437 (byte BAh on line 1 is not UTF-8)\n"),
            std::string::npos)
      << r.err;
  std::istringstream lines(r.err);
  int warnings = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("mkloader: warning: ", 0) == 0) {
      ++warnings;
      EXPECT_NE(line.find("GROUP.NFO: 43 rows, and the loader's scroll shows 24: rows 10-33 show"),
                std::string::npos)
          << line;
    }
  EXPECT_EQ(warnings, 1) << r.err;
  Bytes credits = kit::read_loader_assets(f.dir.read("OUT.EXE"), linked_template().layout).credits;
  for (int row = 0; row < 25; ++row) {
    std::string want = row < 24 ? "\xBA\xB1 " + std::to_string(row + 10) : "";
    std::string got;
    for (int col = 0; col < 80; ++col) got += char(credits[std::size_t(2 * (80 * row + col))]);
    EXPECT_EQ(got, want + std::string(80 - want.size(), ' ')) << "row " << row;
  }
}

// A photo of another size says in its first line both options it needs;
// the run with them makes the loader.
TEST(Mkloader, APictureSaysEverythingItNeedsInOneLine) {
  InputFiles f;
  Bytes rgb;
  for (int i = 0; i < 800 * 600; ++i)
    rgb.insert(rgb.end(), {std::uint8_t(i % 800 / 4), std::uint8_t(i / 800 / 3), std::uint8_t(i % 7 * 9)});
  f.dir.write("photo.jpg", picture_fixtures::jpeg(800, 600, rgb));
  auto first = tooltest::run(f.args({"--picture", f.dir.path("photo.jpg")}));
  EXPECT_EQ(first.exit_code, 1) << first.err;
  EXPECT_TRUE(tooltest::one_line(first.err)) << first.err;
  EXPECT_EQ(first.err.rfind("mkloader: " + f.dir.path("photo.jpg") + ": 800x600 with ", 0), 0u) << first.err;
  const std::string ask = ": add --fit --quantize\n";
  ASSERT_TRUE(first.err.ends_with(ask)) << first.err;
  auto second = tooltest::run(f.args({"--picture", f.dir.path("photo.jpg"), "--fit", "--quantize"}));
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(f.dir.exists("OUT.EXE"));
}

// One figure for the largest song: the link's layout, the kit's readers
// (the notation compiler among them) and --help.
TEST(Mkloader, TheSongLimitIsTheLinksEverywhere) {
  std::size_t limit = linked_template().layout.largest_song();
  EXPECT_EQ(kit::cmf::max_file_bytes, limit);
  auto help = tooltest::run({MKLOADER, "--help"});
  EXPECT_NE(help.out.find(tools::with_commas(limit) + " bytes with this build's driver"), std::string::npos)
      << help.out;
}

// --help names every format of the tables of readers and stays within an
// 80-column terminal, so that a new row reaches it by itself.
TEST(Mkloader, HelpNamesEveryFormatOfTheTables) {
  auto r = tooltest::run({MKLOADER, "--help"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  std::string flat;  // the text with its line breaks and indents as single spaces
  for (char c : r.out) {
    bool blank = c == ' ' || c == '\n';
    if (!blank) flat += c;
    else if (!flat.empty() && flat.back() != ' ') flat += ' ';
  }
  const std::size_t inputs = flat.find("Inputs: --picture FILE");
  ASSERT_NE(inputs, std::string::npos) << flat;
  const std::string picture_line = flat.substr(inputs, flat.find("--credits FILE", inputs) - inputs);
  for (const auto& reader : kit::picture::readers()) {
    if (!reader.read) continue;
    EXPECT_NE(picture_line.find(std::string(" ") + reader.name), std::string::npos) << reader.name;
  }
  for (const auto& reader : kit::credits::readers())
    EXPECT_NE(flat.find(reader.in_help), std::string::npos) << reader.in_help;
  for (const auto& reader : kit::song::readers())
    EXPECT_NE(flat.find(reader.in_help), std::string::npos) << reader.in_help;
}

}  // namespace
}  // namespace kittest
#endif
