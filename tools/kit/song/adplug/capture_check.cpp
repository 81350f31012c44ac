// DRO v2 states its number of (code, value) pairs; an IMF is whole records
// of four bytes (type 0) or a data length word and those records (type 1);
// an RdosPlay RAW capture ends with the pair FFh FFh.
#include "capture_check.h"

namespace kit::adplug {
namespace {

std::uint32_t le(const tools::Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + std::size_t(i)];
  return v;
}

[[noreturn]] void cut(const std::string& path, const std::string& why) {
  tools::fail(path + ": cut short: " + why);
}

}  // namespace

void check_complete(const tools::Bytes& f, const std::string& format, const std::string& path) {
  if (format.rfind("DOSBox Raw OPL v2", 0) == 0) {
    if (f.size() < 26) cut(path, "the DRO header ends early");
    std::size_t start = 26 + f[25];
    std::uint64_t pairs = le(f, 12, 4);
    if (f.size() < start || (f.size() - start) / 2 < pairs)
      cut(path, "the DRO header promises " + tools::with_commas(pairs) + " register writes, " +
                    tools::with_commas(f.size() < start ? 0 : (f.size() - start) / 2) + " are there");
  } else if (format.rfind("IMF", 0) == 0) {
    bool type1 = f.size() >= 2 && le(f, 0, 2) != 0;  // a type-0 file starts with the empty record
    std::size_t data = type1 ? le(f, 0, 2) : f.size();
    if (type1 ? f.size() < 2 + data || data % 4 : f.size() % 4)
      cut(path, "an IMF holds whole 4-byte records" +
                    std::string(type1 ? " of the length its first word gives" : "") + "; " +
                    tools::with_commas(f.size()) + " bytes are not");
  } else if (format.rfind("Raw AdLib", 0) == 0) {
    if (f.size() < 12 || (f.size() - 10) % 2 || f[f.size() - 1] != 0xFF || f[f.size() - 2] != 0xFF)
      cut(path, "a RAW capture ends with its end mark FFh FFh, this one does not");
  }
}

}  // namespace kit::adplug
