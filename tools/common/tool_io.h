// Shared plumbing of the asset tools: one-line errors, whole-file reads and
// all-or-nothing output.
#pragma once

#include <cstdint>
#include <functional>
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

// The whole file; a Failure naming the file when it cannot be read.
Bytes read_file(const std::string& path);

// Collects every output of one run and writes them only when the run has
// succeeded: each goes to a temp file in its target's directory first, and the
// temps are renamed over the targets only after all of them were written, so a
// failure leaves no output (and no temp) behind.
class PendingOutputs {
public:
    void add(const std::string& path, Bytes bytes);
    void commit();

private:
    struct Output {
        std::string path;
        Bytes bytes;
    };
    std::vector<Output> outputs_;
};

// Runs a tool's body with the common command-line conventions: "--help" or
// "-h" prints the usage to stdout and exits 0; a wrong number of arguments is a
// usage error (exit 2); a Failure is printed as "tool: message" on one line to
// stderr (exit 1). The body gets the positional arguments.
int run_tool(const char* name, int argc, char** argv, std::size_t arg_count, const std::string& usage,
             const std::function<void(const std::vector<std::string>&)>& body);

}  // namespace tools
