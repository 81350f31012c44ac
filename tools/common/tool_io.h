// Shared plumbing of the asset tools: one-line errors, bounded whole-file
// reads, option values; all-or-nothing output is in output_file.h.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

using Bytes = std::vector<std::uint8_t>;

// A complaint about the user's input, already phrased for the user
// ("file:line: problem"). The tool prints it on one line and exits 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message);

// "file:line: problem", "file:line:col: problem".
std::string at(const std::string& file, int line, int col = 0);

// A value for a message in the notation of the docs: hex(10) is "0Ah",
// hex(0x1234, 4) "1234h"; codepoint_name(0xE9) is "U+00E9".
std::string hex(unsigned value, int digits = 2);
std::string codepoint_name(char32_t c);
// A count as the docs write it: with_commas(65534) is "65,534".
std::string with_commas(std::uint64_t n);
// ASCII letters in lower case (keys, extensions, format names).
std::string lower(std::string_view s);
// One UTF-8 character at offset `at` of `text`. On a fault `length` is 0 and
// `fault` says which: no lead byte, the text ends inside the character, a
// continuation byte that is none (`continuation`), or an overlong form, a
// surrogate or a value past U+10FFFF.
struct Utf8Char {
  enum class Fault { none, bad_lead, cut_short, bad_continuation, bad_sequence };
  char32_t code = 0;
  std::size_t length = 0;
  Fault fault = Fault::none;
  std::uint8_t continuation = 0;
};
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// A file name's extension as written, without the dot; empty when there is
// none ("dir.d/file" has none).
std::string extension_of(const std::string& path);
// Whether `data` holds the bytes of `text` from offset `at` on (magic
// numbers, tags).
bool bytes_at(const Bytes& data, std::size_t at, std::string_view text);

// A file's 16- and 32-bit fields, little-endian (DOS, RIFF, BMP, IBK) or
// big-endian (IFF); the caller has checked that they lie inside.
inline unsigned le16(const Bytes& b, std::size_t at) { return b[at] | unsigned(b[at + 1]) << 8; }
inline std::uint32_t le32(const Bytes& b, std::size_t at) {
  return le16(b, at) | std::uint32_t(le16(b, at + 2)) << 16;
}
inline unsigned be16(const Bytes& b, std::size_t at) { return unsigned(b[at]) << 8 | b[at + 1]; }
inline std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(be16(b, at)) << 16 | be16(b, at + 2);
}

// A private directory under the system's temp directory (named after
// `prefix`), removed with everything in it when this object goes. A
// Failure "who: cannot make a scratch directory" when none can be made.
class ScratchDirectory {
 public:
  ScratchDirectory(const std::string& prefix, const std::string& who);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The most a reader takes from one input of its kind, and the kind's name for
// the message ("a picture file").
struct InputBound {
  std::uint64_t max_bytes;
  const char* kind;
};
// The whole file, at most `bound.max_bytes` of it: a file that says it is
// larger is refused before reading, one without a size (a pipe, /dev/zero)
// when the count passes the bound. A Failure naming the file (and the bound).
Bytes read_file(const std::string& path, InputBound bound);
// Bounds of the kinds more than one tool reads. A DOS program's image lives
// in the 640 KB below the video memory; an ELF of the loader's link with its
// debugging sections is a few hundred KB.
constexpr InputBound dos_program_input{1u << 20, "a DOS program"};
constexpr InputBound elf_input{64u << 20, "an ELF file"};
// What a person gives the tools: a picture may be a large photo to --fit; a
// credits screen is 4,000 bytes and its ANSI art or text a few KB; a song a
// CMF of at most 64 KB, a MIDI file seldom past 1 MB; an SBI patch 52 bytes.
constexpr InputBound picture_input{64u << 20, "a picture file"};
constexpr InputBound credits_input{1u << 20, "a credits file"};
constexpr InputBound song_input{16u << 20, "a song file"};
constexpr InputBound instrument_input{64u << 10, "an SBI instrument"};
// A file the build or a test made itself: bounded at 256 MiB.
Bytes read_file(const std::string& path);

// The text with every control character (C0, DEL, C1) and every byte that is
// not UTF-8 shown as \xNN, so that a message stays one line and sends the
// terminal nothing but text.
std::string one_line(std::string_view text);

// Whether `value` may be the value of `option`: one that begins with "--"
// (or is one of the tool's `short_options`) is another option forgotten
// before it. The problem ("-o takes a value, not the option --json ..."), or
// empty.
std::string option_value_problem(const std::string& option, const std::string& value,
                                 std::initializer_list<std::string_view> short_options = {});

// Runs a tool's body with the common command-line conventions: "--help" or
// "-h" prints the usage to stdout and exits 0; a wrong number of arguments is a
// usage error (exit 2); a Failure is printed as "tool: message" on one line to
// stderr (exit 1). The body gets the positional arguments.
int run_tool(const char* name, int argc, char** argv, std::size_t arg_count, const std::string& usage,
             const std::function<void(const std::vector<std::string>&)>& body);

}  // namespace tools

#include "common/output_file.h"
