// --bank for MIDI conversion: IBK, AdLib BNK and OP2 banks written here
// from their public layouts; what each defines replaces our General MIDI
// bank's patch, --instrument still wins, -v names each patch's source.
#include <gtest/gtest.h>

#include "common/tool_io.h"
#include "song/song_bank.h"
#include "song/song_cmf.h"
#include "song/song_input.h"
#include "song_fixtures.h"

using namespace song_fixtures;
using kit::SongOptions;
using kit::Warnings;

namespace {

const Bytes patch_a{0x31, 0x21, 0x15, 0x07, 0xD3, 0xA2, 0x25, 0x36, 0x01, 0x02, 0x0B};
const Bytes patch_b{0x02, 0x01, 0x9F, 0x45, 0xF1, 0xD2, 0x53, 0x74, 0x02, 0x01, 0x0C};

void put16(Bytes& b, std::size_t at, unsigned v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); }
void put32(Bytes& b, std::size_t at, std::uint32_t v) { put16(b, at, v & 0xFFFF), put16(b, at + 2, v >> 16); }

// IBK: signature, 128 records of 16 bytes, 128 names of 9.
Bytes ibk(int program, const Bytes& patch) {
  Bytes b(4 + 128 * 16 + 128 * 9, 0);
  const char signature[] = "IBK\x1A";
  std::copy(signature, signature + 4, b.begin());
  std::copy(patch.begin(), patch.end(), b.begin() + 4 + 16 * program);
  std::string name = "IBKFIVE";
  std::copy(name.begin(), name.end(), b.begin() + 4 + 128 * 16 + 9 * program);
  return b;
}

// OP2: signature, 175 instruments of 36 bytes (flags, fine tune, note, two
// voices of 16: modulator 20h 60h 80h E0h, key scale, level, feedback,
// carrier the same six, unused, note offset), 175 names of 32.
Bytes op2(int program) {
  Bytes b(8 + 175 * 36 + 175 * 32, 0);
  const char signature[] = "#OPL_II#";
  std::copy(signature, signature + 8, b.begin());
  const std::uint8_t voice[16] = {0x02, 0xF1, 0x53, 0x02, 0x80, 0x1F, 0x0C, 0x01,
                                  0xD2, 0x74, 0x01, 0x40, 0x05, 0,    0,    0};
  std::copy(std::begin(voice), std::end(voice), b.begin() + 8 + 36 * program + 4);
  std::string name = "Op2 Five";
  std::copy(name.begin(), name.end(), b.begin() + 8 + 175 * 36 + 32 * program);
  return b;
}

// AdLib BNK: header (version, "ADLIB-", entries used and in all, offsets
// of the name list and the data), names (index, in-use flag, 9-byte name),
// data of 30 bytes (mode, voice, 13 modulator and 13 carrier parameters,
// two waveforms). Entry 2 is not in use, so entry 6 is program 5.
Bytes bnk() {
  const int entries = 8;
  Bytes b(28, 0);
  b[0] = 1;
  std::string sig = "ADLIB-";
  std::copy(sig.begin(), sig.end(), b.begin() + 2);
  put16(b, 8, entries - 1);
  put16(b, 10, entries);
  put32(b, 12, 28);
  put32(b, 16, 28 + 12 * entries);
  for (int e = 0; e < entries; ++e) {
    Bytes name(12, 0);
    put16(name, 0, unsigned(entries - 1 - e));  // data in reverse order: the index counts
    name[2] = e != 2;
    std::string text = "BNK" + std::to_string(e);
    std::copy(text.begin(), text.end(), name.begin() + 3);
    b.insert(b.end(), name.begin(), name.end());
  }
  for (int d = 0; d < entries; ++d) {
    Bytes record(30, 0);
    if (d == entries - 1 - 6) {
      // KSL, multiple, feedback, attack, sustain, EG, decay, release, level,
      // AM, vibrato, KSR, connection (1: FM).
      const std::uint8_t mod[13] = {1, 2, 5, 15, 3, 1, 4, 6, 20, 1, 0, 1, 1};
      const std::uint8_t car[13] = {2, 1, 0, 12, 7, 0, 2, 9, 0, 0, 1, 0, 0};
      std::copy(std::begin(mod), std::end(mod), record.begin() + 2);
      std::copy(std::begin(car), std::end(car), record.begin() + 15);
      record[28] = 1, record[29] = 2;
    }
    b.insert(b.end(), record.begin(), record.end());
  }
  return b;
}
const Bytes bnk_patch{0xB2, 0x41, 0x54, 0x80, 0xF4, 0xC2, 0x36, 0x79, 0x01, 0x02, 0x0A};

Bytes record(const Bytes& cmf, int index) {
  std::size_t at = cmf[kit::cmf::at_instruments] | cmf[kit::cmf::at_instruments + 1] << 8;
  return Bytes(cmf.begin() + std::ptrdiff_t(at + 16 * std::size_t(index)),
               cmf.begin() + std::ptrdiff_t(at + 16 * std::size_t(index) + 11));
}

TEST(InstrumentBank, EachLayoutReplacesOurPatchesWhereItDefinesOne) {
  // Programs 5 then 6: the song's instrument records 0 and 1.
  Track t;
  t.program(0, 0, 5).on(0, 0, 60).off(96, 0, 60).program(0, 0, 6).on(0, 0, 62).off(96, 0, 62).end();
  tooltest::ScratchDir s;
  std::string song = s.write("song.mid", smf(0, 96, {t}));
  struct Case {
    const char* what;
    Bytes bank;
    Bytes five, six;
    const char* source;
  } cases[] = {
      {"IBK", ibk(5, patch_a), patch_a, Bytes(11, 0), "(IBK \"IBKFIVE\")"},
      {"OP2", op2(5), patch_b, Bytes(11, 0), "(OP2 \"Op2 Five\")"},
      // Entry 7 is program 6: an empty record, its connection field 0.
      {"BNK", bnk(), bnk_patch, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "(BNK \"BNK6\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongOptions options;
    options.bank = s.write(std::string("bank.") + c.what, c.bank);
    Warnings w;
    std::vector<std::string> details;
    Bytes f = kit::read_song(song, options, w, &details);
    EXPECT_EQ(record(f, 0), c.five);
    EXPECT_EQ(record(f, 1), c.six);
    EXPECT_TRUE(w.empty()) << w.front();
    bool named = false;
    for (const auto& d : details)
      named = named || (d.find("program 5 (") != std::string::npos && d.find(c.source) != std::string::npos);
    EXPECT_TRUE(named) << c.source;
    EXPECT_EQ(play(f).size(), 2u);
  }

  // An SBI for one program wins over the bank; one the song never plays is
  // said.
  SongOptions both;
  both.bank = s.write("bank.ibk", ibk(5, patch_a));
  both.instruments[5] = s.write("mine.sbi", sbi({patch_b.begin(), patch_b.end()}));
  both.instruments[80] = s.write("lead.sbi", sbi({patch_b.begin(), patch_b.end()}));
  Warnings w;
  std::vector<std::string> details;
  Bytes f = kit::read_song(song, both, w, &details);
  EXPECT_EQ(record(f, 0), patch_b);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find(": --instrument 80=" + both.instruments[80] + ": the song never plays program 80"),
            std::string::npos)
      << w[0];
  bool named = false;
  for (const auto& d : details)
    named = named || (d.find("program 5 (") != std::string::npos && d.find("mine.sbi") != std::string::npos);
  EXPECT_TRUE(named);
  bool our_bank = false;
  Bytes plain = kit::read_song(song, {}, w, &details);
  for (const auto& d : details)
    our_bank = our_bank || d.find("program 6 (Harpsichord): our General MIDI bank") != std::string::npos;
  EXPECT_TRUE(our_bank);
}

TEST(InstrumentBank, BrokenBanksAreOneLineNamingTheFile) {
  Track t;
  t.on(0, 0, 60).off(96, 0, 60).end();
  tooltest::ScratchDir s;
  std::string song = s.write("song.mid", smf(0, 96, {t}));
  auto with = [](Bytes b, auto change) {
    change(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bank;
    const char* problem;
  } cases[] = {
      {"IBK short", with(ibk(0, patch_a), [](Bytes& b) { b.pop_back(); }), "an IBK bank is 3,204 bytes"},
      {"OP2 short", with(op2(0), [](Bytes& b) { b.resize(1000); }), "an OP2 bank is 11,908 bytes"},
      {"BNK names past the end", with(bnk(), [](Bytes& b) { put16(b, 10, 2000); }),
       "the name list of 2000 entries"},
      {"BNK data past the end", with(bnk(), [](Bytes& b) { put32(b, 16, 100000); }),
       "lies past the end of the file"},
      {"BNK none in use",
       with(bnk(),
            [](Bytes& b) {
              for (int e = 0; e < 8; ++e) b[28 + 12 * e + 2] = 0;
            }),
       "no instrument in use"},
      {"BNK header", Bytes{1, 0, 'A', 'D', 'L', 'I', 'B', '-'}, "header is cut short"},
      {"no bank", Bytes(100, 0x20), "not an instrument bank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongOptions options;
    options.bank = s.write("bad.bank", c.bank);
    Warnings w;
    std::string why;
    try {
      kit::read_song(song, options, w);
    } catch (const tools::Failure& f) { why = f.what(); }
    EXPECT_EQ(why.rfind(options.bank + ": ", 0), 0u) << why;
    EXPECT_NE(why.find(c.problem), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

}  // namespace
