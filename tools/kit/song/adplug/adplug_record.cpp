// AdPlug as a library: its player for the file writes into a Copl of ours
// that keeps every register write with the time of the update that made it.
// A player asks for its next update after 1/getrefresh() seconds; a player
// whose rate never changes gives the song that rate as its clock, one whose
// rate follows each delay (DRO, VGM, ...) the finest rate it asked for.
#include "adplug_record.h"

#include <adplug/adplug.h>
#include <adplug/opl.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "capture_check.h"
#include "common/tool_io.h"

namespace kit::adplug {

namespace {

constexpr int kMinTicksPerSecond = 19;    // the PC timer's divisor must fit 16 bits
constexpr int kMaxTicksPerSecond = 1000;  // finer than a millisecond buys nothing
constexpr long kMaxUpdates = 4'000'000;   // a player asking for absurd rates stops here

struct TimedWrite {
  double seconds;
  int chip, reg, value;
};

class Recorder : public Copl {
 public:
  void write(int reg, int val) override { writes.push_back({now, currChip, reg, val}); }
  void init() override {}
  double now = 0;
  std::vector<TimedWrite> writes;
};

// A gzipped VGM (VGZ) unpacked into a scratch folder of its own, whose file
// AdPlug's VGM player reads; the folder goes when this goes out of scope.
// The unpacked song is bounded as a song file is: a few bytes of gzip can
// stand for gigabytes.
class Unpacked {
 public:
  explicit Unpacked(const std::string& path) : path_(path), bytes_(tools::read_file(path, tools::song_input)) {
    if (bytes_.size() < 2 || bytes_[0] != 0x1F || bytes_[1] != 0x8B) return;
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) return;
    tools::Bytes data;
    char buffer[16384];
    int n;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0) {
      data.insert(data.end(), buffer, buffer + n);
      if (data.size() > tools::song_input.max_bytes) {
        gzclose(in);
        tools::fail(path + ": unpacks to more than " + tools::with_commas(tools::song_input.max_bytes) +
                    " bytes, past what " + tools::song_input.kind + " may be");
      }
    }
    bool bad = n < 0;
    bad |= gzclose(in) != Z_OK;  // Z_BUF_ERROR: the stream stops before its end
    if (bad) tools::fail(path + ": a gzip stream that ends or breaks before its end");
    scratch_ = std::make_unique<tools::ScratchDirectory>("mkloader-vgm", path);
    path_ = scratch_->file("song.vgm");
    std::FILE* out = std::fopen(path_.c_str(), "wbx");
    bool written = out && std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (out && std::fclose(out) != 0) written = false;
    if (!written) tools::fail(path + ": cannot unpack it into a scratch file");
    bytes_ = std::move(data);
  }
  // What AdPlug reads: the file, or its unpacked copy, and those bytes.
  const std::string& path() const { return path_; }
  const tools::Bytes& bytes() const { return bytes_; }

 private:
  std::string path_;
  tools::Bytes bytes_;
  std::unique_ptr<tools::ScratchDirectory> scratch_;
};

// Some of AdPlug's players print their complaints about a file straight to
// stdout or stderr; the tool's one line is ours, so theirs go to /dev/null.
class QuietOutput {
 public:
  QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    int null = open("/dev/null", O_WRONLY);
    for (int fd : {1, 2}) {
      saved_[fd - 1] = dup(fd);
      if (null >= 0) dup2(null, fd);
    }
    if (null >= 0) close(null);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2})
      if (saved_[fd - 1] >= 0) dup2(saved_[fd - 1], fd), close(saved_[fd - 1]);
  }

 private:
  int saved_[2];
};

// The greatest time that both waits are whole numbers of, to a microsecond
// (the rates come as floats): 1/560 s for an IMF's 3/560 and 5/560 s.
double common_unit(double a, double b) {
  constexpr double tolerance = 1e-6;
  if (a < b) std::swap(a, b);
  while (b > tolerance) {
    double r = std::fmod(a, b);
    if (r > b - tolerance) r = 0;
    a = b;
    b = r;
  }
  return a;
}

bool needs_opl3(const std::vector<TimedWrite>& writes) {
  bool opl3_mode = false;
  for (const TimedWrite& w : writes) {
    bool second = w.chip == 1 || w.reg >= 0x100;
    int reg = w.reg & 0xFF;
    if (second && reg == 0x05) opl3_mode = w.value & 1;
    if (second && reg == 0x04 && opl3_mode && (w.value & 0x3F)) return true;    // four-operator voices
    if (second && reg >= 0xB0 && reg <= 0xB8 && (w.value & 0x20)) return true;  // a note on the second bank
  }
  return false;
}

}  // namespace

// AdPlug's players write their complaints to a log, stderr unless told;
// ours are the one line of the tool.
static void quiet_adplug() {
  static bool quiet = (CAdPlug::debug_output("/dev/null"), true);
  (void)quiet;
}

Recording record(const std::string& path, double max_seconds) {
  quiet_adplug();
  Unpacked file(path);
  Recorder opl;
  std::unique_ptr<QuietOutput> quiet = std::make_unique<QuietOutput>();
  std::unique_ptr<CPlayer> player(CAdPlug::factory(file.path(), &opl));
  if (!player) {
    // A ROL's instruments are in a bank file of their own, which AdPlug
    // looks for beside the song.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (tools::lower(tools::extension_of(path)) == "rol" && !std::filesystem::exists(folder / "standard.bnk") &&
        !std::filesystem::exists(folder / "STANDARD.BNK"))
      tools::fail(path +
                  ": not a ROL AdPlug plays (its instrument bank, standard.bnk, is not in the same folder)");
    tools::fail(path + ": not a song AdPlug plays (" KIT_ADPLUG_FORMATS ")");
  }

  Recording out;
  out.format = player->gettype();
  check_complete(file.bytes(), out.format, path);
  // The song clock: the longest time that every wait of the player is a
  // whole number of, no finer than a millisecond.
  double unit = 0;
  player->rewind(0);
  for (long updates = 0; opl.now < max_seconds && updates < kMaxUpdates; ++updates) {
    bool more = player->update();
    float rate = player->getrefresh();
    if (!(rate > 0.01f) || !std::isfinite(rate)) break;
    unit = unit == 0 ? 1.0 / rate : common_unit(unit, 1.0 / rate);
    opl.now += 1.0 / rate;
    if (!more) break;
  }
  quiet.reset();
  if (needs_opl3(opl.writes))
    tools::fail(
        path +
        ": needs an OPL3 (notes on its second register bank or four-operator voices); the loader plays an OPL2");

  double clock = unit > 0 ? 1.0 / unit : kMaxTicksPerSecond;
  if (clock > kMaxTicksPerSecond) clock = kMaxTicksPerSecond;
  for (double slow = clock; clock < kMinTicksPerSecond;) clock += slow;  // an 18.2 Hz player: whole multiples
  out.ticks_per_second = int(std::lround(clock));
  for (const TimedWrite& w : opl.writes)
    if (w.chip == 0 && w.reg < 0x100)
      out.writes.push_back({std::uint64_t(std::llround(w.seconds * out.ticks_per_second)), std::uint8_t(w.reg),
                            std::uint8_t(w.value)});
  out.end_tick = std::uint64_t(std::llround(opl.now * out.ticks_per_second));
  return out;
}

}  // namespace kit::adplug
