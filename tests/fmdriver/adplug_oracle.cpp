#include "adplug_oracle.h"

#include <adplug/cmf.h>
#include <adplug/fprovide.h>
#include <adplug/opl.h>
#include <binstr.h>

#include <cmath>
#include <stdexcept>

#include "fmdriver/interface.h"

namespace fmtest {

namespace {

// Writes stamped with the tick the player loop is at.
class TickRecorder : public Copl {
 public:
  explicit TickRecorder(std::vector<pcsim::TimedOplWrite>& out) : out_(out) {}
  void write(int reg, int val) override { out_.push_back({now, uint8_t(reg), uint8_t(val)}); }
  void init() override {}
  uint64_t now = 0;

 private:
  std::vector<pcsim::TimedOplWrite>& out_;
};

// The file from memory, with the byte order AdPlug's own provider sets.
class MemoryProvider : public CFileProvider {
 public:
  explicit MemoryProvider(const Bytes& data) : data_(data) {}
  binistream* open(std::string) const override {
    auto* f = new binisstream(const_cast<uint8_t*>(data_.data()), data_.size());
    f->setFlag(binio::BigEndian, false);
    f->setFlag(binio::FloatIEEE);
    return f;
  }
  void close(binistream* f) const override { delete f; }

 private:
  const Bytes& data_;
};

}  // namespace

OracleRun play_with_adplug(const Bytes& cmf, uint64_t max_ticks) {
  using fmdriver::cmf_header_bytes, fmdriver::cmf_ticks_per_second;
  if (cmf.size() < cmf_header_bytes) throw std::runtime_error("AdPlug: file too short");
  const double tps = cmf[cmf_ticks_per_second] | cmf[cmf_ticks_per_second + 1] << 8;
  OracleRun run;
  TickRecorder opl(run.writes);
  CcmfPlayer player(&opl);
  if (!player.load("song.cmf", MemoryProvider(cmf))) throw std::runtime_error("AdPlug refused the file");
  while (opl.now <= max_ticks) {
    if (!player.update()) {
      run.ended = true;
      break;
    }
    opl.now += uint64_t(std::lround(tps / player.getrefresh()));
  }
  run.end_tick = opl.now;
  return run;
}

}  // namespace fmtest
