// mkloader with a song in one of the FM musician's formats: it makes the
// loader; a cut, broken or unplayable one gets one line naming the file,
// exit 1, and leaves nothing behind (no loader, no unpacked scratch file).
#ifdef MKLOADER
#include <gtest/gtest.h>

#include <filesystem>

#include "../tools/png_fixture.h"
#include "../tools/subprocess.h"
#include "loader_fixture.h"
#include "song/fm_song_fixtures.h"
#include "song/fm_tracker_fixtures.h"

namespace kittest {
namespace {

struct Inputs {
  tooltest::ScratchDir dir;
  Inputs() {
    kit::LoaderAssets assets = pattern_assets(short_song());
    tooltest::PngImage png;
    for (auto v : assets.palette) png.palette.push_back(std::uint8_t((v * 255 + 31) / 63));
    png.samples = assets.picture;
    dir.write("art.png", tooltest::encode_png(png));
    dir.write("CREDITS.BIN", assets.credits);
  }
  tooltest::RunResult make(const std::string& song) const {
    return tooltest::run({MKLOADER, "--picture", dir.path("art.png"), "--credits", dir.path("CREDITS.BIN"),
                          "--song", dir.path(song), "-o", dir.path("OUT.EXE")});
  }
};

std::size_t scratch_files() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/tmp"))
    n += e.path().filename().string().rfind("mkloader-vgm", 0) == 0;
  return n;
}

TEST(MkloaderFmSong, MakesTheLoaderOfEachFormat) {
  Inputs in;
  std::vector<std::pair<std::string, fm_songs::Bytes>> songs = {{"tune.hsc", fm_trackers::hsc()},
                                                                {"tune.rad", fm_trackers::rad()}};
  for (const auto& f : fm_songs::kFormats)
    songs.push_back({std::string("tune.") + f.name, f.encode(fm_songs::plain_song())});
  for (const auto& [name, bytes] : songs) {
    SCOPED_TRACE(name);
    in.dir.write(name, bytes);
    auto r = in.make(name);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(in.dir.exists("OUT.EXE"));
    in.dir.remove("OUT.EXE");
  }
}

// AdPlug's DRO player prints a complaint about a code its codemap lacks and
// ends the song there; the tool stays quiet.
TEST(MkloaderFmSong, AdPlugsOwnComplaintsStayOutOfTheOutput) {
  Inputs in;
  fm_songs::Bytes dro = fm_songs::dro(fm_songs::plain_song());
  dro[dro.size() - 2] = 0x7E;  // the last pair's code: beyond the codemap
  in.dir.write("odd.dro", dro);
  auto r = in.make("odd.dro");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(MkloaderFmSong, BadSongsAreNamedExitOneAndLeaveNothing) {
  using fm_songs::Bytes;
  Bytes dro = fm_songs::dro(fm_songs::plain_song()), imf = fm_songs::imf(fm_songs::plain_song());
  Bytes raw = fm_songs::rdos_raw(fm_songs::plain_song()), vgz = fm_songs::vgz(fm_songs::plain_song());
  fm_songs::Stream second_bank;
  fm_songs::key(second_bank, 100, 0, 580, 4, true);
  fm_songs::Stream silent = {{0, 0x01, 0x20}, {10, 0x20, 0x01}, {500, 0x40, 0x10}};
  struct Case {
    const char* file;
    Bytes bytes;
    const char* problem;
  } cases[] = {
      {"cut.dro", Bytes(dro.begin(), dro.begin() + std::ptrdiff_t(dro.size() / 2)), "cut short"},
      {"cut.imf", Bytes(imf.begin(), imf.end() - 2), "cut short"},
      {"cut.raw", Bytes(raw.begin(), raw.end() - 20), "cut short"},
      {"cut.vgz", Bytes(vgz.begin(), vgz.begin() + std::ptrdiff_t(vgz.size() / 2)), "gzip"},
      {"noise.rad", Bytes(3000, 0x5A), "not a song"},
      // A few KB of gzip that unpack past what a song file may be.
      {"bomb.vgz", fm_songs::gzip(Bytes(17u << 20, 0)), "unpacks to more than"},
      {"silent.imf", fm_songs::imf(silent), "plays no note"},
      {"opl3.vgm", fm_songs::vgm(fm_songs::plain_song(), true, second_bank), "needs an OPL3"},
      {"tune.rol", fm_songs::Bytes(400, 0x01), "standard.bnk"},
  };
  Inputs in;
  std::size_t scratch_before = scratch_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = in.dir.write(c.file, c.bytes);
    auto r = in.make(c.file);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(tooltest::one_line(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("mkloader: " + path + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    EXPECT_FALSE(in.dir.exists("OUT.EXE"));
    in.dir.remove(c.file);
  }
  EXPECT_EQ(scratch_files(), scratch_before);
}

}  // namespace
}  // namespace kittest
#endif
