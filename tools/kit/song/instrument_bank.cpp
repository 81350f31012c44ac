// IBK, AdLib BNK and OP2 banks -> CMF patches.
#include "instrument_bank.h"

#include "common/tool_io.h"

namespace kit::bank {
namespace {

// Recognises an instrument bank by its signature and turns its instruments into patches of
// register bytes keyed by program number. read_bank() picks one of three readers, and each checks
// sizes and offsets before it indexes the bytes they cover. The readers fill a patch in the same
// order: modulator then carrier for registers 20h, 40h, 60h, 80h and E0h, then the shared C0h.
// Patches pass through masked() and names through text_at() on their way into the BankFile.
constexpr std::size_t ibk_records_at = 4, ibk_names_at = 4 + 128 * 16, ibk_bytes = ibk_names_at + 128 * 9;
constexpr std::size_t bnk_header_bytes = 28, bnk_name_bytes = 12, bnk_data_bytes = 30;
constexpr std::size_t op2_instruments_at = 8, op2_instrument_bytes = 36, op2_instruments = 175;
constexpr std::size_t op2_names_at = op2_instruments_at + op2_instruments * op2_instrument_bytes;
// The names start at 8 + 175 x 36 = 6308 and take 175 x 32 = 5600 bytes more, 11908 in all.
constexpr std::size_t op2_bytes = op2_names_at + op2_instruments * 32;

// Stops at a zero byte or after `size` bytes, so a name that fills its field needs no terminator.
// There is no bounds check here: the caller must know that the field lies inside the file.
std::string text_at(const Bytes& b, std::size_t at, std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size && b[at + i]; ++i)
    s.push_back(b[at + i] >= 0x20 && b[at + i] < 0x7F ? char(b[at + i]) : '?');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What the chip makes of the bytes: E0h takes two bits, C0h four.
Patch masked(Patch p) {
  p[8] &= 3, p[9] &= 3, p[10] &= 0x0F;
  return p;
}

BankFile read_ibk(const Bytes& f, const std::string& path) {
  // The exact size puts the record and name offsets below in range, so the loop needs no checks of
  // its own.
  if (f.size() != ibk_bytes)
    tools::fail(path + ": an IBK bank is " + tools::with_commas(ibk_bytes) +
                " bytes (128 patches and names); this is " + tools::with_commas(f.size()));
  BankFile bank{{}, {}, "IBK"};
  for (int p = 0; p < 128; ++p) {
    Patch patch;
    for (std::size_t i = 0; i < patch.size(); ++i) patch[i] = f[ibk_records_at + std::size_t(p) * 16 + i];
    bank.programs[p] = masked(patch);
    bank.names[p] = text_at(f, ibk_names_at + std::size_t(p) * 9, 9);
  }
  return bank;
}

// One operator of the AdLib instrument format: KSL, multiple, feedback,
// attack, sustain level, sustaining (EG type), decay, release, output level,
// AM, vibrato, KSR, connection (1: FM).
struct Operator {
  std::uint8_t ksl, multiple, feedback, attack, sustain, eg, decay, release, level, am, vib, ksr, fm;
};
// Reads 13 bytes without a bounds check; the order of Operator's fields is the order of the bytes.
Operator operator_at(const Bytes& f, std::size_t at) {
  const std::uint8_t* b = f.data() + at;
  return {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12]};
}
// Each flag is cut to one bit so that an odd value cannot spill into its neighbours. With am 1, eg
// 1, multiple 2 and the rest 0 the result is 80h + 20h + 02h = A2h.
std::uint8_t reg20(const Operator& o) {
  return std::uint8_t((o.am & 1) << 7 | (o.vib & 1) << 6 | (o.eg & 1) << 5 | (o.ksr & 1) << 4 | (o.multiple & 15));
}

BankFile read_bnk(const Bytes& f, const std::string& path) {
  auto fail = [&](const std::string& problem) { tools::fail(path + ": " + problem); };
  if (f.size() < bnk_header_bytes) fail("an AdLib BNK bank's header is cut short");
  unsigned entries = tools::le16(f, 10);
  std::uint32_t names = tools::le32(f, 12), data = tools::le32(f, 16);
  // `names` is compared first because the unsigned subtraction after it would wrap for an offset
  // past the end.
  if (names > f.size() || entries > (f.size() - names) / bnk_name_bytes)
    fail("the name list of " + std::to_string(entries) + " entries at byte " + std::to_string(names) +
         " runs past the end of the file");
  BankFile bank{{}, {}, "BNK"};
  int program = 0;
  for (unsigned e = 0; e < entries && program < 128; ++e) {
    std::size_t at = names + e * bnk_name_bytes;
    if (!f[at + 2]) continue;  // an entry not in use
    // The entry holds a record index, the in-use byte and the name. The index picks the record, so
    // records need not be in the order of the names.
    unsigned index = tools::le16(f, at);
    std::size_t record = data + std::size_t(index) * bnk_data_bytes;
    // Checked for each entry taken, so a bad index in an entry not in use does not fail the bank.
    if (data > f.size() || record + bnk_data_bytes > f.size())
      fail("instrument " + std::to_string(index) + " (\"" + text_at(f, at + 3, 9) +
           "\") lies past the end of the file");
    // Two bytes precede the operators: the modulator fills bytes 2-14 of the record, the carrier
    // 15-27, and the two waveforms 28-29.
    Operator m = operator_at(f, record + 2), c = operator_at(f, record + 15);
    // clang-format off
    Patch p{reg20(m), reg20(c),
            std::uint8_t((m.ksl & 3) << 6 | (m.level & 63)), std::uint8_t((c.ksl & 3) << 6 | (c.level & 63)),
            std::uint8_t((m.attack & 15) << 4 | (m.decay & 15)), std::uint8_t((c.attack & 15) << 4 | (c.decay & 15)),
            std::uint8_t((m.sustain & 15) << 4 | (m.release & 15)), std::uint8_t((c.sustain & 15) << 4 | (c.release & 15)),
            f[record + 28], f[record + 29],
            // The register's bit 0 is 1 for additive, the format's field 1 for FM.
            std::uint8_t((m.feedback & 7) << 1 | (m.fm ? 0 : 1))};
    // clang-format on
    bank.programs[program] = masked(p);
    bank.names[program] = text_at(f, at + 3, 9);
    ++program;
  }
  if (bank.programs.empty()) fail("the AdLib BNK bank has no instrument in use");
  return bank;
}

BankFile read_op2(const Bytes& f, const std::string& path) {
  // A minimum, unlike the IBK check: bytes after the names are ignored.
  if (f.size() < op2_bytes)
    tools::fail(path + ": an OP2 bank is " + tools::with_commas(op2_bytes) +
                " bytes (175 instruments and names); this is " + tools::with_commas(f.size()));
  BankFile bank{{}, {}, "OP2"};
  for (int p = 0; p < 128; ++p) {
    const std::uint8_t* v =
        f.data() + op2_instruments_at + std::size_t(p) * op2_instrument_bytes + 4;  // the first voice
    // Voice: modulator 20h 60h 80h E0h, key scale, level; feedback; carrier
    // the same six.
    Patch patch{v[0],
                v[7],
                std::uint8_t((v[4] & 0xC0) | (v[5] & 0x3F)),
                std::uint8_t((v[11] & 0xC0) | (v[12] & 0x3F)),
                v[1],
                v[8],
                v[2],
                v[9],
                v[3],
                v[10],
                v[6]};
    bank.programs[p] = masked(patch);
    bank.names[p] = text_at(f, op2_names_at + std::size_t(p) * 32, 32);
  }
  return bank;
}

}  // namespace

BankFile read_bank(const Bytes& f, const std::string& path) {
  if (tools::bytes_at(f, 0, std::string("IBK\x1A", 4))) return read_ibk(f, path);
  if (tools::bytes_at(f, 0, "#OPL_II#")) return read_op2(f, path);
  // This signature is looked for at byte 2, as two other bytes come before it.
  if (tools::bytes_at(f, 2, "ADLIB-")) return read_bnk(f, path);
  tools::fail(path +
              ": not an instrument bank (neither IBK \"IBK\" 1Ah, OP2 \"#OPL_II#\" nor AdLib BNK \"ADLIB-\")");
}

}  // namespace kit::bank
