/*
 * Decodes port numbers and passes each access to the OPL chip or the DSP, whichever of them the
 * configuration created. A null device pointer means the device is not fitted: its ports go
 * unclaimed, reads of them give FFh and writes are dropped. The OPL ports are matched before the
 * DSP's, and the log and WAV previews are made from the list of writes the chip keeps.
 */
#include "sound_card.h"

#include "opl2.h"
#include "opl_render.h"
#include "sb_dsp.h"

namespace pcsim {

namespace {
constexpr uint16_t kAdlibIndex = 0x388, kAdlibData = 0x389;
// Offsets from the card's base port.
constexpr uint16_t kDspReset = 0x06, kOplIndex = 0x08, kOplData = 0x09, kDspReadData = 0x0A, kDspWrite = 0x0C,
                   kDspReadStatus = 0x0E;
}  // namespace

SoundCard::SoundCard(const SoundConfig& config, const Clock& clock) : config_(config) {
  using Kind = SoundConfig::Kind;
  if (config.kind == Kind::sound_blaster) dsp_ = std::make_unique<SbDsp>(config, clock);
  // opl_absent leaves a Sound Blaster with its DSP alone; with Kind::none both pointers stay null
  // and claims() refuses every port.
  if (config.kind != Kind::none && !config.opl_absent) opl_ = std::make_unique<Opl2>(config, clock);
}

SoundCard::~SoundCard() = default;

// An AdLib (fm_only at 388h) has only the 388h pair: no B+08h/09h.
bool SoundCard::is_opl_index(uint16_t port) const {
  // Base 220h gives an index port at 388h and at 228h. At base 388h the second test is off, or
  // 390h would answer too.
  return port == kAdlibIndex || (config_.base != kAdlibIndex && port == config_.base + kOplIndex);
}

bool SoundCard::is_opl_data(uint16_t port) const {
  return port == kAdlibData || (config_.base != kAdlibIndex && port == config_.base + kOplData);
}

bool SoundCard::claims(uint16_t port) const {
  const uint16_t b = config_.base;
  if (opl_ && (is_opl_index(port) || is_opl_data(port))) return true;
  // The sums are ints and do not wrap: base FFFCh + 06h is 10002h, which no port equals.
  return dsp_ && (port == b + kDspReset || port == b + kDspReadData || port == b + kDspWrite ||
                  port == b + kDspReadStatus);
}

uint8_t SoundCard::in8(uint16_t port) {
  const uint16_t b = config_.base;
  if (opl_) {
    if (is_opl_index(port)) return opl_->read_status();
    if (is_opl_data(port)) return 0xFF;  // data port is write-only
  }
  if (dsp_) {
    if (port == b + kDspReadData) return dsp_->read_data();
    if (port == b + kDspWrite) return dsp_->read_write_status();
    if (port == b + kDspReadStatus) return dsp_->read_read_status();
  }
  return 0xFF;  // B+06h is write-only; unclaimed ports are the open bus
}

void SoundCard::out8(uint16_t port, uint8_t value) {
  const uint16_t b = config_.base;
  if (opl_) {
    // Returning here ends the decoding, so one write reaches one device at most.
    if (is_opl_index(port)) return opl_->write_index(value);
    if (is_opl_data(port)) return opl_->write_data(value);
  }
  if (dsp_) {
    if (port == b + kDspReset) return dsp_->write_reset(value);
    if (port == b + kDspWrite) return dsp_->write_command(value);
  }
  // B+0Ah and B+0Eh are read-only: writes go nowhere.
}

const std::vector<OplWrite>& SoundCard::opl_writes() const {
  // Static because a reference is returned: without a chip, callers and both preview writers get
  // this empty list.
  static const std::vector<OplWrite> none;
  return opl_ ? opl_->writes() : none;
}

uint8_t SoundCard::opl_register(uint8_t reg) const { return opl_ ? opl_->reg(reg) : 0; }

unsigned SoundCard::opl_timing_violations() const { return opl_ ? opl_->timing_violations() : 0; }

void SoundCard::write_opl_log(const std::string& path) const { write_opl_log_file(opl_writes(), path); }

void SoundCard::write_wav(const std::string& path) const { write_opl_wav_file(opl_writes(), path); }

}  // namespace pcsim
