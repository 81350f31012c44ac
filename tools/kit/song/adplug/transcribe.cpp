// Two passes over the score. The first writes only what decides which OPL
// channel the driver gives each note (notes, programs, rhythm mode) and plays
// it on the host build of the sequencer to learn those channels. The second
// writes the whole song, following a model of the driver's registers: after
// each tick's events, every register of a sounding voice that differs from
// the source's (a level slide, a patch changed under a held note, a pitch no
// note and bend gives) becomes a raw chip write on the driver's channel.
#include "transcribe.h"

#include <deque>

#include "common/tool_io.h"
#include "driver_model.h"
#include "driver_pitch.h"
#include "host_player.h"
#include "instrument_set.h"
#include "opl_score.h"
#include "song/song_cmf.h"

namespace kit::adplug {
namespace {

using Writes = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

void put_quantity(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  int n = 0;
  do {
    b[n++] = v & 0x7F;
    v >>= 7;
  } while (v && n < 4);
  while (n--) out.push_back(std::uint8_t(b[n] | (n ? 0x80 : 0)));
}

class MusicWriter {
 public:
  void at(std::uint64_t tick) { pending_ = tick; }
  void channel(std::uint8_t status, int first, int second = -1) {
    delta();
    if (status != running_) out_.push_back(status);
    running_ = status;
    out_.push_back(std::uint8_t(first));
    if (second >= 0) out_.push_back(std::uint8_t(second));
  }
  void raw(const Writes& w) {
    delta();
    put_raw_writes(out_, w);
    running_ = 0;  // a sysex cancels running status
  }
  Bytes finish(std::uint64_t tick) {
    at(tick);
    delta();
    out_.insert(out_.end(), {0xFF, 0x2F, 0x00});
    return std::move(out_);
  }

 private:
  void delta() {
    put_quantity(out_, std::uint32_t(pending_ - last_));
    last_ = pending_;
  }
  Bytes out_;
  std::uint64_t last_ = 0, pending_ = 0;
  std::uint8_t running_ = 0;
};

struct Choice {
  int program, velocity, note, bend;
};

// The note and bend that give a note start's F-number and block exactly, or
// the nearest sound when none does (the raw writes then set the registers).
Choice pitch_choice(const NoteStart& s, int program, int velocity) {
  int heard = sounding_pitch(s.fnumber, s.block);
  int pitch = exact_pitch(s.fnumber, s.block, heard).value_or(heard);
  int note = std::min(127, (pitch + 64) >> 7);
  return {program, velocity, note, std::max(kBendDown, std::min(kBendUp, pitch - note * 128))};
}

int wheel_of(int bend) { return 0x2000 + bend * 32; }

// Which registers of the source's voice are worth keeping in step, and where
// the driver holds them: (source register, driver register) pairs.
Writes voice_registers(int voice, int driver_channel) {
  Writes pairs;
  auto slot = [&](int from, int to) {
    for (std::uint8_t base : kOperatorRegister)
      pairs.push_back({std::uint8_t(base + from), std::uint8_t(base + to)});
  };
  if (!is_drum(voice) || voice == 9) {
    int from = is_drum(voice) ? 6 : voice, to = is_drum(voice) ? 6 : driver_channel;
    slot(kModulatorSlot[from], kModulatorSlot[to]);
    slot(kModulatorSlot[from] + 3, kModulatorSlot[to] + 3);
    pairs.push_back({std::uint8_t(0xC0 + from), std::uint8_t(0xC0 + to)});
  } else {
    slot(kDrumSlot[voice - 9], kDrumSlot[voice - 9]);
  }
  return pairs;
}

// A register as the OPL2 hears it (see opl_score.cpp); `test` is 01h.
std::uint8_t as_opl2(std::uint8_t reg, std::uint8_t value, std::uint8_t test) {
  if (reg >= 0xE0) return test & 0x20 ? value & 0x03 : 0;
  if (reg >= 0xC0 && reg <= 0xC8) return value & 0x0F;
  return value;
}

class Transcriber {
 public:
  Transcriber(const Score& score, const InstrumentSet& set, const std::vector<Choice>& choices)
      : score_(score), set_(set), choices_(choices) {}

  // Pass one: notes, programs and rhythm only.
  Bytes notes_only() { return walk(nullptr, -1); }
  // Pass two, with the OPL channel the driver gave each melodic note; with
  // `silent_program`, the end that makes every play choose voices alike.
  Bytes whole(std::deque<int> voices, int silent_program = -1) { return walk(&voices, silent_program); }
  bool wrote_raw() const { return wrote_raw_; }

 private:
  Bytes walk(std::deque<int>* voices, int silent_program) {
    MusicWriter m;
    DriverModel model(set_.patches());
    std::array<int, 16> program{}, bend{};
    program.fill(-1);
    std::size_t next_choice = 0;
    for (const ScoreTick& t : score_.ticks) {
      m.at(t.tick);
      for (int v : t.ends) {
        int ch = midi_channel_of(v);
        m.channel(std::uint8_t(0x90 | ch), model.note_of(ch), 0);
        model.note_off(ch);
      }
      if (t.rhythm >= 0) {
        m.channel(0xB0, 0x67, t.rhythm);
        model.set_rhythm(t.rhythm);
      }
      for (const NoteStart& s : t.starts) {
        const Choice& c = choices_[next_choice++];
        int ch = midi_channel_of(s.voice);
        if (program[ch] != c.program) m.channel(std::uint8_t(0xC0 | ch), c.program);
        program[ch] = c.program;
        model.program(ch, c.program);
        if (voices && bend[ch] != c.bend) {
          m.channel(std::uint8_t(0xE0 | ch), wheel_of(c.bend) & 0x7F, wheel_of(c.bend) >> 7);
          bend[ch] = c.bend;
          model.bend(ch, c.bend);
        }
        m.channel(std::uint8_t(0x90 | ch), c.note, c.velocity);
        int voice = -1;
        if (voices && !is_drum(s.voice) && !voices->empty()) {
          voice = voices->front();
          voices->pop_front();
        }
        model.note_on(ch, c.note, c.velocity, voice);
      }
      if (voices) mend(t, model, m, bend);
    }
    if (silent_program >= 0) even_voices(m, model, silent_program);
    return m.finish(score_.end_tick);
  }

  // The driver gives a note the free voice that fell silent longest ago, so
  // a replay of the song (after its end every voice is free) chooses as the
  // first play did only if all voices fell silent together, as on a fresh
  // chip. At the end, then, all nine take a note of a patch that never
  // sounds (attack rate 0), and the end of the song keys them off at once.
  // Only a song with raw writes needs it: they name the driver's channels.
  void even_voices(MusicWriter& m, const DriverModel& model, int silent_program) {
    constexpr std::uint8_t spare_channel = 9;  // a MIDI channel no source voice uses
    m.at(score_.end_tick);
    if (model.rhythm()) m.channel(0xB0, 0x67, 0);
    m.channel(0xC0 | spare_channel, silent_program);
    for (int n = 0; n < 9; ++n) m.channel(0x90 | spare_channel, 60 + n, 127);
  }

  // Bends for the pitch of sounding melodic notes, then raw writes for
  // whatever still differs.
  void mend(const ScoreTick& t, DriverModel& model, MusicWriter& m, std::array<int, 16>& bend) {
    const Registers& src = t.registers;
    Writes raw;
    for (int v = 0; v < kSourceVoices; ++v) {
      if (!t.sounding[v]) continue;
      int ch = midi_channel_of(v);
      int driver_channel = is_drum(v) ? kDrumPitchChannel[v - 9] : model.voice_of(ch);
      if (driver_channel < 0) continue;  // the driver's channel is unknown: nothing to mend
      int source_channel = is_drum(v) ? driver_channel : v;
      std::uint8_t a = src[0xA0 + source_channel], b = src[0xB0 + source_channel];
      const Registers& d = model.registers();
      if (!is_drum(v) && (d[0xA0 + driver_channel] != a || (d[0xB0 + driver_channel] & 0x1F) != (b & 0x1F))) {
        int note = model.note_of(ch);
        auto p = exact_pitch(a | (b & 3) << 8, (b >> 2) & 7, note * 128 + model.bend_of(ch));
        if (p && *p - note * 128 >= kBendDown && *p - note * 128 <= kBendUp) {
          int nb = *p - note * 128;
          m.channel(std::uint8_t(0xE0 | ch), wheel_of(nb) & 0x7F, wheel_of(nb) >> 7);
          bend[ch] = nb;
          model.bend(ch, nb);
        }
      }
      Writes pairs = voice_registers(v, driver_channel);
      pairs.push_back({std::uint8_t(0xA0 + source_channel), std::uint8_t(0xA0 + driver_channel)});
      for (auto [from, to] : pairs) {
        std::uint8_t want = as_opl2(from, src[from], src[0x01]);
        if (model.registers()[to] != want) raw.push_back({to, want});
      }
      std::uint8_t key = model.registers()[0xB0 + driver_channel] & 0x20;
      std::uint8_t want_b = std::uint8_t((b & 0x1F) | key);
      if (model.registers()[0xB0 + driver_channel] != want_b)
        raw.push_back({std::uint8_t(0xB0 + driver_channel), want_b});
    }
    std::uint8_t depth = src[0xBD] & 0xC0;
    if ((model.registers()[0xBD] & 0xC0) != depth)
      raw.push_back({0xBD, std::uint8_t((model.registers()[0xBD] & 0x3F) | depth)});
    if (raw.empty()) return;
    // Two voices of the source may name one register (drums sharing a pitch
    // channel): the last word wins, once.
    Writes once;
    for (auto w : raw) {
      bool later = false;
      for (auto& o : once)
        if (o.first == w.first) o.second = w.second, later = true;
      if (!later) once.push_back(w);
    }
    for (auto [reg, value] : once) model.write({reg, value});
    m.raw(once);
    wrote_raw_ = true;
  }

  const Score& score_;
  const InstrumentSet& set_;
  const std::vector<Choice>& choices_;
  bool wrote_raw_ = false;
};

// Never heard: attack rate 0 keeps the envelope at its quietest.
const Patch kSilentPatch = {0x00, 0x00, 0x3F, 0x3F, 0x00, 0x00, 0x0F, 0x0F, 0x00, 0x00, 0x00};

// The OPL channel of each melodic note-on, in order, as the host build of
// the sequencer assigns them: each one is the B0h write that sets a key bit.
std::deque<int> driver_voices(const Bytes& cmf, std::uint64_t ticks) {
  std::deque<int> voices;
  if (cmf.size() > 0xFFF0) return voices;  // too long to play; the size check reports it
  fmdriver::HostPlayer player(cmf);
  player.init();
  player.play();
  for (std::uint64_t i = 0; i < ticks + 2; ++i) player.tick();
  std::array<std::uint8_t, 9> b{};
  for (const fmdriver::OplEvent& w : player.writes()) {
    if (w.reg < 0xB0 || w.reg > 0xB8) continue;
    int ch = w.reg - 0xB0;
    if ((w.value & 0x20) && !(b[ch] & 0x20)) voices.push_back(ch);
    b[ch] = w.value;
  }
  return voices;
}

Bytes cmf_file(const std::vector<Patch>& patches, const std::array<bool, 16>& used, int tps, const Bytes& music) {
  Bytes f(cmf::header_v11_bytes, 0);  // filled in place
  auto word = [&](std::size_t at, unsigned v) {
    f[at] = std::uint8_t(v);
    f[at + 1] = std::uint8_t(v >> 8);
  };
  f[0] = 'C', f[1] = 'T', f[2] = 'M', f[3] = 'F', f[4] = 0x01, f[5] = 0x01;
  std::size_t instruments = f.size(), start = instruments + patches.size() * cmf::record_bytes;
  word(cmf::at_instruments, unsigned(instruments));
  word(cmf::at_music, unsigned(start));
  word(cmf::at_ticks_per_quarter, unsigned(std::max(1, tps / 2)));  // ticks per quarter at 120 BPM
  word(cmf::at_ticks_per_second, unsigned(tps));
  // No title, composer or remarks: their offsets stay 0.
  for (int c = 0; c < 16; ++c) f[cmf::at_channels_in_use + std::size_t(c)] = used[std::size_t(c)];
  word(cmf::at_instrument_count, unsigned(patches.size()));
  word(cmf::at_tempo, 120);
  for (const Patch& p : patches) {
    f.insert(f.end(), p.begin(), p.end());
    f.insert(f.end(), cmf::record_bytes - p.size(), 0);
  }
  f.insert(f.end(), music.begin(), music.end());
  return f;
}

}  // namespace

void put_raw_writes(Bytes& out, const Writes& writes) {
  out.push_back(0xF0);
  put_quantity(out, std::uint32_t(2 + 3 * writes.size()));
  out.push_back(kRawWritesId);
  for (auto [reg, value] : writes)
    out.insert(out.end(), {std::uint8_t(reg & 0x7F), std::uint8_t(value & 0x7F),
                           std::uint8_t((reg >> 7) | ((value >> 7) << 1))});
  out.push_back(0xF7);
}

Bytes transcribe(const Recording& recording, const std::string& name, Warnings& warnings) {
  Score score = read_score(recording);
  InstrumentSet set;
  std::vector<Choice> choices;
  std::array<bool, 16> used{};
  for (const ScoreTick& t : score.ticks)
    for (const NoteStart& s : t.starts) {
      auto [program, velocity] = set.choose(s.patch, s.voice);
      choices.push_back(pitch_choice(s, program, velocity));
      used[midi_channel_of(s.voice)] = true;
    }
  if (choices.empty()) tools::fail(name + ": AdPlug reads it as " + recording.format + ", but it plays no note");
  if (set.overflowed())
    warnings.push_back(name + ": more than " + std::to_string(InstrumentSet::kMax) +
                       " different patches; the rest are mended by raw chip writes");
  Transcriber t(score, set, choices);
  std::deque<int> voices =
      driver_voices(cmf_file(set.patches(), used, score.ticks_per_second, t.notes_only()), score.end_tick);
  Bytes music = t.whole(voices);
  if (t.wrote_raw()) {
    int silent = set.add(kSilentPatch);
    if (silent >= 0) {
      used[9] = true;
      music = t.whole(voices, silent);
    }
  }
  return cmf_file(set.patches(), used, score.ticks_per_second, music);
}

}  // namespace kit::adplug
