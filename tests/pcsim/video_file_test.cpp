// `pcsim run --video`: the show as files, read back through libavformat.
// One run of the real loader (Esc 1 s into the wait) writes the three
// formats, the WAV and the PNGs; it is made once per build and shared by
// the tests of this file, which run as separate processes.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../tools/subprocess.h"
#include "pcsim_test_progs.h"
#include "video_reader.h"

namespace pcsim::video_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 960;
// Frame rates of the loader's two modes, from their CRTC timing.
const double kGraphicsHz = 25.175e6 / (800 * 525), kTextHz = 28.322e6 / (900 * 449);
const char kShowArgs[] = " --sound sb@220 --keys 'wait+1s:01,81'";

struct Result {
  int status;
  std::string out, err;
};

// The command with `args` as a shell would split them (they quote key scripts).
Result run(const std::string& args) {
  tooltest::RunResult r = tooltest::run({"/bin/sh", "-c", std::string(PCSIM_COMMAND) + " " + args}, 600'000);
  return {r.exit_code, r.out, r.err};
}

std::string file_stamp(const std::string& path) {
  std::error_code ec;
  return std::to_string(fs::last_write_time(path, ec).time_since_epoch().count());
}

// The shared run, redone when the command or the loader changed.
const fs::path& show_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::path(PCSIM_TEST_PROG_DIR).parent_path() / "video_show";
    fs::create_directories(d);
    int lock = ::open((d / "lock").c_str(), O_CREAT | O_RDWR, 0644);
    flock(lock, LOCK_EX);
    std::string stamp = file_stamp(PCSIM_COMMAND) + " " + file_stamp(PCSIM_LOADER_EXE);
    std::ifstream old(d / "stamp");
    std::string had((std::istreambuf_iterator<char>(old)), {});
    if (had != stamp) {
      fs::remove(d / "stamp");
      std::string s = d.string();
      Result r = run(std::string("run ") + PCSIM_LOADER_EXE + kShowArgs + " --video " + s + "/show.mkv --video " +
                     s + "/show.mp4 --video " + s + "/show.webm --wav " + s + "/song.wav --png " + s + " --json");
      std::ofstream(d / "report.json") << r.out;
      if (r.status == 0) std::ofstream(d / "stamp") << stamp;
      else ADD_FAILURE() << "the show did not run: " << r.err;
    }
    flock(lock, LOCK_UN);
    ::close(lock);
    return d;
  }();
  return dir;
}

std::string report() {
  std::ifstream in(show_dir() / "report.json");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

double number_after(const std::string& json, const std::string& key) {
  size_t at = json.find(key);
  if (at == std::string::npos) return NAN;
  return std::stod(json.substr(at + key.size()));
}
double phase_s(const std::string& json, const std::string& name) {
  return number_after(json, "{\"name\": \"" + name + "\", \"ms\": ") / 1000;
}

// A PNG as 8-bit RGB, scaled to the video's size by nearest neighbour.
std::vector<uint8_t> scaled_png(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return {};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_expand(png);
  png_read_update_info(png, info);
  const unsigned w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(png_get_rowbytes(png, info)));
  for (auto& row : rows) png_read_row(png, row.data(), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        out[(size_t(y) * kWidth + x) * 3 + c] = rows[y * h / kHeight][(x * w / kWidth) * 3 + c];
  return out;
}

size_t pixels_differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return ~size_t(0);
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 3) n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
  return n;
}

TEST(VideoFile, LosslessFileIsTheShowFrameByFrame) {
  const std::string json = report();
  const double wait = phase_s(json, "waiting"), fade = phase_s(json, "fade");
  const double graphics = phase_s(json, "graphics_mode"), text = phase_s(json, "text_mode");
  const double end = number_after(json, "\"emulated_ms\": ") / 1000;
  ASSERT_TRUE(wait > 0 && fade > wait + 0.5 && text > fade && end > text) << json;

  VideoReader r((show_dir() / "show.mkv").string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.video_codec(), "ffv1");
  EXPECT_EQ(r.audio_codec(), "flac");
  const std::vector<uint8_t> picture = scaled_png(show_dir() / "picture.png");
  const std::vector<uint8_t> credits = scaled_png(show_dir() / "credits.png");
  ASSERT_FALSE(picture.empty());
  ASSERT_FALSE(credits.empty());

  DecodedPicture p, last;
  bool compared_wait = false;
  std::array<int, 3> counts{};  // frames beginning in: text before, graphics, text after
  double prev = -1;
  while (r.next(p)) {
    ASSERT_EQ(p.width, kWidth);
    ASSERT_EQ(p.height, kHeight);
    int segment = p.seconds < graphics ? 0 : p.seconds < text ? 1 : 2;
    ++counts[segment];
    // Away from the two mode switches every frame follows the last after
    // one period of its mode (the file keeps milliseconds).
    const double period = 1 / (segment == 1 ? kGraphicsHz : kTextHz);
    if (prev >= 0 && std::abs(p.seconds - graphics) > 0.05 && std::abs(p.seconds - text) > 0.05) {
      EXPECT_NEAR(p.seconds - prev, period, 0.0011) << "frame at " << p.seconds << " s";
    }
    prev = p.seconds;
    if (!compared_wait && p.seconds > (wait + fade) / 2) {
      compared_wait = true;
      EXPECT_EQ(pixels_differing(p.rgb, picture), 0u)
          << "frame at " << p.seconds << " s, wait " << wait << "-" << fade;
    }
    last = p;
  }
  EXPECT_TRUE(compared_wait);
  EXPECT_EQ(pixels_differing(last.rgb, credits), 0u) << "last frame at " << last.seconds << " s";
  // Frames of each stretch: its length times its mode's refresh.
  EXPECT_NEAR(counts[0], graphics * kTextHz, 1);
  EXPECT_NEAR(counts[1], (text - graphics) * kGraphicsHz, 1);
  EXPECT_NEAR(counts[2], (end - text) * kTextHz, 1);

  // The sound track is song.wav sample for sample.
  std::ifstream wav(show_dir() / "song.wav", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(wav)), {});
  ASSERT_GT(bytes.size(), 44u);
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  EXPECT_EQ(r.sample_rate(), 44100);
  ASSERT_EQ(r.samples().size(), samples.size());
  size_t first_diff = 0;
  while (first_diff < samples.size() && samples[first_diff] == r.samples()[first_diff]) ++first_diff;
  EXPECT_EQ(first_diff, samples.size()) << "first different sample";
}

struct LossyCase {
  const char* file;
  const char* video_codec;
  const char* audio_codec;
  // Repeats of a picture are frames of one byte (VP9 shows a frame the
  // decoder keeps again, rather than coding it anew), each exactly the
  // picture before it.
  bool one_byte_repeats;
};

class LossyVideo : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyVideo, SameFramesCloseToTheLossless) {
  const LossyCase& c = GetParam();
  VideoReader lossless((show_dir() / "show.mkv").string()), lossy((show_dir() / c.file).string());
  ASSERT_TRUE(lossless.ok());
  ASSERT_TRUE(lossy.ok());
  EXPECT_EQ(lossy.video_codec(), c.video_codec);
  EXPECT_EQ(lossy.audio_codec(), c.audio_codec);
  DecodedPicture a, b, before_a, before_b;
  size_t frames = 0, lossy_frames = 0, repeats = 0;
  double squared = 0, worst = 1e9;
  bool more_a = true, more_b = true;
  while ((more_a = lossless.next(a)) | (more_b = lossy.next(b))) {
    frames += more_a;
    lossy_frames += more_b;
    if (!more_a || !more_b) continue;
    EXPECT_NEAR(a.seconds, b.seconds, 0.0011) << "frame " << frames;
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    if (b.packet_bytes == 1) {
      ++repeats;
      EXPECT_TRUE(lossy_frames > 1 && b.rgb == before_b.rgb) << "frame " << frames << " at " << b.seconds << " s";
      EXPECT_TRUE(a.rgb == before_a.rgb)
          << "frame " << frames << " at " << b.seconds << " s: the show changed here";
    }
    before_a = a;
    before_b = b;
    double frame_squared = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) frame_squared += double(a.rgb[i] - b.rgb[i]) * (a.rgb[i] - b.rgb[i]);
    squared += frame_squared;
    double mse = frame_squared / a.rgb.size();
    worst = std::min(worst, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0);
  }
  EXPECT_EQ(lossy_frames, frames);
  ASSERT_GT(frames, 0u);
  if (c.one_byte_repeats) {
    EXPECT_GT(repeats, frames / 10) << "of " << frames << " frames";
  } else {
    EXPECT_EQ(repeats, 0u);
  }
  double mse = squared / (double(frames) * kWidth * kHeight * 3);
  double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
  EXPECT_GE(psnr, 38.0) << "worst frame " << worst << " dB";
  std::printf("%s: %zu frames, PSNR %.1f dB (worst frame %.1f dB)\n", c.file, frames, psnr, worst);
  EXPECT_GT(lossy.samples().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyVideo,
                         ::testing::Values(LossyCase{"show.mp4", "h264", "aac", false},
                                           LossyCase{"show.webm", "vp9", "opus", true}),
                         [](const auto& info) { return std::string(info.param.video_codec); });

// Recording stops the machine at every frame boundary; what the program
// does and when must not change.
TEST(VideoFile, RecordingLeavesTheRunAsItWas) {
  Result plain = run(std::string("run ") + PCSIM_LOADER_EXE + kShowArgs + " --json");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, report());
}

// A video is a function of the show: the lossless file of a second run is
// the first's byte for byte.
TEST(VideoFile, TheSameShowGivesTheSameFile) {
  const std::string again = (show_dir() / "again.mkv").string();
  Result r = run(std::string("run ") + PCSIM_LOADER_EXE + kShowArgs + " --video " + again);
  ASSERT_EQ(r.status, 0) << r.err;
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string first = bytes(show_dir() / "show.mkv");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(bytes(again) == first) << "the second run's file differs";
  fs::remove(again);
}

// Found before the run: one line, no file (nor a partial one). Another
// extension is a usage error (status 2); a path that cannot be written is
// one of the outputs' (status 3), as for --wav.
TEST(VideoFile, BadPathsStopBeforeTheRun) {
  fs::path d = fs::temp_directory_path() / ("video_bad_" + std::to_string(getpid()));
  fs::create_directories(d / "taken.mp4");
  std::ofstream(d / "plain") << "x";
  struct Case {
    std::string path, says;
    int status;
  } cases[] = {
      {(d / "show.avi").string(), "unknown video format '.avi'", 2},
      {(d / "show").string(), "unknown video format", 2},
      {(d / "missing" / "show.mp4").string(), "No such file or directory", 3},
      {(d / "taken.mp4").string(), "is a directory", 3},
      {(d / "plain" / "show.mkv").string(), "is not a directory", 3},
      {"/proc/show.webm", "cannot write", 3},
  };
  for (const Case& c : cases) {
    Result r = run(std::string("run ") + PCSIM_LOADER_EXE + " --keys none --png " + (d / "png").string() +
                   " --video " + c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.path << ": " << r.err;
    EXPECT_EQ(r.err.rfind("pcsim: " + c.path + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.path;
    // Neither the video nor a temp of it, nor the PNGs' folder.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(d)) left.push_back(fs::relative(e.path(), d).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"plain", "taken.mp4"})) << c.path;
  }
  fs::remove_all(d);
}

}  // namespace
}  // namespace pcsim::video_test
