/*
 * Gives command-line tools bounded file reads, message text and a common way to end. Problems
 * travel as a Failure thrown by fail(), which run_tool() catches around the tool's body and turns
 * into one stderr line and exit code 1. On that way the message passes through one_line(), which
 * steps through it with decode_utf8() and escapes what a terminal should not get. The remaining
 * helpers keep no shared state; only ScratchDirectory owns something, a directory that lives as
 * long as the object.
 */
#include "common/tool_io.h"
#include <stdlib.h>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

namespace tools {

void fail(const std::string& message) { throw Failure(message); }

std::string at(const std::string& file, int line, int col) {
  std::string s = file;
  s += ':';
  s += std::to_string(line);
  if (col > 0) {
    s += ':';
    s += std::to_string(col);
  }
  return s;
}

Bytes read_file(const std::string& path, InputBound bound) {
  const std::string most = with_commas(bound.max_bytes) + " bytes, the most " + bound.kind + " may have";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(path + ": cannot open: " + std::strerror(errno));
  // Zeroed so that a failed fstat leaves a mode that is neither directory nor regular file; the
  // read then relies on the running count alone.
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      close(fd);
      fail(path + ": is a directory");
    }
    if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > bound.max_bytes) {
      close(fd);
      fail(path + ": " + with_commas(std::uint64_t(st.st_size)) + " bytes, more than " + most);
    }
  }
  // Counted even when the size is known: a file may grow while it is read,
  // and a device or a pipe has no size at all.
  Bytes data;
  // The size was checked against the bound above, so the reservation cannot exceed it.
  if (S_ISREG(st.st_mode)) data.reserve(std::size_t(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close() may overwrite errno.
      int err = errno;
      close(fd);
      fail(path + ": cannot read: " + std::strerror(err));
    }
    if (n == 0) break;
    // Tested before the append, so `data` never grows past the bound; input of exactly max_bytes
    // still passes.
    if (data.size() + std::size_t(n) > bound.max_bytes) {
      close(fd);
      fail(path + ": goes on past " + most);
    }
    data.insert(data.end(), buf, buf + n);
  }
  close(fd);
  return data;
}

Bytes read_file(const std::string& path) { return read_file(path, {256u << 20, "a file"}); }

std::string one_line(std::string_view s) {
  std::string out;
  auto escaped = [&](unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  };
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = decode_utf8(s, i);
    if (c.length == 0) {
      // Only one byte is consumed, so decoding resumes right after it: C3 41 becomes \xC3 followed
      // by a plain A.
      escaped(static_cast<unsigned char>(s[i++]));
    } else if (c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0)) {
      // C1 controls (U+0080-U+009F) start sequences on many terminals too.
      for (std::size_t k = 0; k < c.length; ++k) escaped(static_cast<unsigned char>(s[i + k]));
      i += c.length;
    } else {
      out.append(s.substr(i, c.length));
      i += c.length;
    }
  }
  return out;
}

std::string option_value_problem(const std::string& option, const std::string& value,
                                 std::initializer_list<std::string_view> short_options) {
  // A bare "--" is let through by the length test, and so is "-" unless short_options lists it.
  bool is_option = value.size() > 2 && value.starts_with("--");
  for (auto o : short_options) is_option = is_option || value == o;
  if (!is_option) return {};
  return option + " takes a value, not the option " + value + " (a file named so is given as ./" + value + ")";
}

int run_tool(const char* name, int argc, char** argv, std::size_t arg_count, const std::string& usage,
             const std::function<void(const std::vector<std::string>&)>& body) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A pass of its own, so that help wins over an unknown option or a wrong count wherever it
  // stands.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    }
  }
  for (const auto& a : args)
    if (a.size() > 2 && a.starts_with("--")) {
      std::cerr << name << ": unknown option " << one_line(a) << " (a file named so is given as ./" << one_line(a)
                << "; try --help)\n";
      return 2;
    }
  if (args.size() != arg_count) {
    std::cerr << name << ": expected " << arg_count << " arguments, got " << args.size() << " (try --help)\n";
    return 2;
  }
  try {
    body(args);
    return 0;
  } catch (const Failure& e) {
    // Must come before the std::exception handler, which would also match a Failure and call it an
    // internal error.
    std::cerr << name << ": " << one_line(e.what()) << '\n';
  } catch (const std::bad_alloc&) { std::cerr << name << ": out of memory\n"; } catch (const std::exception& e) {
    std::cerr << name << ": internal error: " << one_line(e.what()) << '\n';
  }
  return 1;
}

std::string hex(unsigned value, int digits) {
  char b[16];
  // `digits` is a minimum width: hex(0x1234) still gives "1234h".
  std::snprintf(b, sizeof b, "%0*Xh", digits, value);
  return b;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower() is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  Utf8Char r;
  unsigned char b = static_cast<unsigned char>(text[at]);
  std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0) {
    r.fault = Utf8Char::Fault::bad_lead;
    return r;
  }
  // Ensures that the loop below stays inside `text`.
  if (at + len > text.size()) {
    r.fault = Utf8Char::Fault::cut_short;
    return r;
  }
  // The shift leaves the lead byte's payload bits: 1Fh for two bytes, 0Fh for three, 07h for four.
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char cb = static_cast<unsigned char>(text[at + k]);
    if ((cb & 0xC0) != 0x80) {
      r.fault = Utf8Char::Fault::bad_continuation;
      r.continuation = cb;
      return r;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  // Smallest code that needs each length, indexed by length. C0 80 decodes to 0, below 80h, and is
  // refused as overlong.
  static constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    r.fault = Utf8Char::Fault::bad_sequence;
    return r;
  }
  r.code = c;
  r.length = len;
  return r;
}

std::string extension_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory. A leading dot counts, so ".rc" gives "rc".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

bool bytes_at(const Bytes& data, std::size_t at, std::string_view text) {
  // Subtracting after the first test avoids the overflow that at + text.size() could have.
  return at <= data.size() && data.size() - at >= text.size() &&
         std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 65534 that is i = 2, with 534
    // left.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string codepoint_name(char32_t c) {
  char b[16];
  std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(c));
  return b;
}

ScratchDirectory::ScratchDirectory(const std::string& prefix, const std::string& who) {
  // mkdtemp() replaces the X's in place, so it needs a writable string, which then holds the real
  // name.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) fail(who + ": cannot make a scratch directory");
  path_ = tmpl;
}

ScratchDirectory::~ScratchDirectory() {
  // With an error_code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tools
