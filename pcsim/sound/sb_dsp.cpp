#include "sb_dsp.h"

namespace pcsim {

namespace {

// Data bytes that follow each DSP 2.01 command byte. Commands not listed take
// none and, unless handled in execute(), do nothing here.
unsigned data_bytes_of(uint8_t command) {
  switch (command) {
    case 0x10:  // direct 8-bit DAC output: sample
    case 0x40:  // set time constant
    case 0xE0:  // identification: any byte, its complement comes back
    case 0xE4:  // write test register
      return 1;
    case 0x14:  // 8-bit single-cycle DMA output: length - 1
    case 0x16:  // 2-bit ADPCM DMA output
    case 0x17:  // 2-bit ADPCM with reference byte
    case 0x24:  // 8-bit single-cycle DMA input
    case 0x48:  // set DMA block size
    // clang-format off
    case 0x74: case 0x75: case 0x76: case 0x77:  // 4/2.6-bit ADPCM DMA output
    // clang-format on
    case 0x80:  // silence block
      return 2;
    default: return 0;
  }
}

}  // namespace

SbDsp::SbDsp(const SoundConfig& config, const Clock& clock)
    : clock_(clock),
      ready_on_read_(config.dsp_ready_on_read),
      ident_reply_(config.dsp_ident_reply),
      write_busy_forever_(config.dsp_write_busy_forever) {}

// B+06h, reset (write only): bit 0 = 1 holds the DSP in reset, the 1 -> 0
// edge lets it restart. After its initialisation it puts AAh in the read
// buffer. A pulse shorter than kMinResetPulseNs is lost: the DSP then sits
// idle with an empty buffer. Bits 7-1 are ignored.
void SbDsp::write_reset(uint8_t value) {
  uint64_t now = clock_.now_ns();
  if (value & 0x01) {
    if (!in_reset_) {
      in_reset_ = true;
      reset_start_ns_ = now;
      out_.clear();
      args_needed_ = args_have_ = 0;
      speaker_on_ = false;
    }
    return;
  }
  if (!in_reset_) return;
  in_reset_ = false;
  if (now - reset_start_ns_ < kMinResetPulseNs) {
    running_from_ns_ = now;
    return;
  }
  running_from_ns_ = now + kResetReplyNs;
  busy_until_ns_ = 0;
  // dsp_ready_on_read = n: the AAh is the n-th byte read; 0: it never comes.
  if (ready_on_read_ == 0) return;
  not_ready_reads_ = ready_on_read_ - 1;
  out_.push_back(OutByte{0xAA, running_from_ns_, true});
}

bool SbDsp::data_waiting(uint64_t now) const {
  return !in_reset_ && !out_.empty() && out_.front().ready_ns <= now;
}

bool SbDsp::busy(uint64_t now) const {
  return write_busy_forever_ || in_reset_ || now < running_from_ns_ || now < busy_until_ns_;
}

// B+0Ah, read data: the byte at the head of the read buffer. With nothing
// waiting the latch still shows the last byte placed there.
uint8_t SbDsp::read_data() {
  uint64_t now = clock_.now_ns();
  if (!data_waiting(now)) return latch_;
  if (out_.front().reset_answer && not_ready_reads_ > 0) {
    --not_ready_reads_;  // data-waiting stays set: the next read counts too
    latch_ = kNotReadyByte;
    return latch_;
  }
  latch_ = out_.front().value;
  out_.pop_front();
  return latch_;
}

// B+0Eh, read-buffer status: bit 7 = 1 while a byte waits at B+0Ah. Bits 6-0
// are not driven and read 1 (DOSBox reads 7Fh/FFh the same way). On a real
// card this read also acknowledges the 8-bit DMA interrupt, which is not
// modelled.
uint8_t SbDsp::read_read_status() { return data_waiting(clock_.now_ns()) ? 0xFF : 0x7F; }

// B+0Ch read, write-buffer status: bit 7 = 1 while the DSP cannot take a byte
// (in reset, initialising, or still fetching the previous byte). Bits 6-0
// read 1.
uint8_t SbDsp::read_write_status() { return busy(clock_.now_ns()) ? 0xFF : 0x7F; }

// B+0Ch write: a command byte, or the next data byte of the pending command.
// A DSP that never clears busy never fetches the byte either; one in reset or
// still initialising does not listen.
void SbDsp::write_command(uint8_t value) {
  uint64_t now = clock_.now_ns();
  if (write_busy_forever_ || in_reset_ || now < running_from_ns_) return;
  busy_until_ns_ = now + kByteBusyNs;
  if (args_needed_ > args_have_) {
    args_[args_have_++] = value;
    if (args_have_ == args_needed_) execute(busy_until_ns_);
    return;
  }
  command_ = value;
  args_have_ = 0;
  args_needed_ = data_bytes_of(value);
  if (args_needed_ == 0) execute(busy_until_ns_);
}

void SbDsp::reply(uint8_t value, uint64_t ready_ns) { out_.push_back(OutByte{value, ready_ns, false}); }

void SbDsp::execute(uint64_t done_ns) {
  args_needed_ = args_have_ = 0;
  switch (command_) {
    case 0xE0:  // DSP identification: the complement of the data byte
      reply(ident_reply_ ? *ident_reply_ : static_cast<uint8_t>(~args_[0]), done_ns);
      break;
    case 0xE1:  // DSP version: major, then minor
      reply(kVersionMajor, done_ns);
      reply(kVersionMinor, done_ns);
      break;
    case 0xD1:  // speaker on
      speaker_on_ = true;
      break;
    case 0xD3:  // speaker off
      speaker_on_ = false;
      break;
    default:  // playback, recording and test commands: not modelled
      break;
  }
}

}  // namespace pcsim
