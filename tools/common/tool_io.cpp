#include <stdlib.h>
#include <filesystem>
#include "common/tool_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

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

Bytes read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail(path + ": cannot open: " + std::strerror(errno));
    Bytes data;
    std::uint8_t buf[65536];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        data.insert(data.end(), buf, buf + n);
        if (n < sizeof buf) break;
    }
    bool bad = std::ferror(f);
    int err = errno;
    std::fclose(f);
    if (bad) fail(path + ": cannot read: " + std::strerror(err));
    return data;
}

void PendingOutputs::add(const std::string& path, Bytes bytes) { outputs_.push_back({path, std::move(bytes)}); }

namespace {

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes the bytes to a fresh temp file beside `path`; returns its name.
std::string write_temp(const std::string& path, const Bytes& bytes) {
    std::string tmpl = directory_of(path) + "/." + path.substr(path.rfind('/') + 1) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) fail(path + ": cannot create output: " + std::strerror(errno));
    std::string tmp(name.data());
    // mkstemp makes the file 0600; an output should get the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            close(fd);
            unlink(tmp.c_str());
            fail(path + ": cannot write output: " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        fail(path + ": cannot write output: " + std::strerror(err));
    }
    return tmp;
}

}  // namespace

void PendingOutputs::commit() {
    std::vector<std::string> temps;
    try {
        for (const auto& o : outputs_) temps.push_back(write_temp(o.path, o.bytes));
    } catch (...) {
        for (const auto& t : temps) unlink(t.c_str());
        throw;
    }
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (std::rename(temps[i].c_str(), outputs_[i].path.c_str()) != 0) {
            int err = errno;
            // Outputs already renamed belong to a run that failed: take them away too.
            for (std::size_t j = 0; j < i; ++j) unlink(outputs_[j].path.c_str());
            for (std::size_t j = i; j < temps.size(); ++j) unlink(temps[j].c_str());
            fail(outputs_[i].path + ": cannot write output: " + std::strerror(err));
        }
    }
    outputs_.clear();
}

namespace {

// Keeps a message on one line whatever a file name or input byte contains.
std::string one_line(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

int run_tool(const char* name, int argc, char** argv, std::size_t arg_count, const std::string& usage,
             const std::function<void(const std::vector<std::string>&)>& body) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            return 0;
        }
    }
    if (args.size() != arg_count) {
        std::cerr << name << ": expected " << arg_count << " arguments, got " << args.size()
                  << " (try --help)\n";
        return 2;
    }
    try {
        body(args);
        return 0;
    } catch (const Failure& e) {
        std::cerr << name << ": " << one_line(e.what()) << '\n';
    } catch (const std::bad_alloc&) {
        std::cerr << name << ": out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << name << ": internal error: " << one_line(e.what()) << '\n';
    }
    return 1;
}

std::string hex(unsigned value, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*Xh", digits, value);
    return b;
}

std::string lower(std::string_view s) {
    std::string out(s);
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
    if (at + len > text.size()) {
        r.fault = Utf8Char::Fault::cut_short;
        return r;
    }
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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

bool bytes_at(const Bytes& data, std::size_t at, std::string_view text) {
    return at <= data.size() && data.size() - at >= text.size() &&
           std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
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
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) fail(who + ": cannot make a scratch directory");
    path_ = tmpl;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tools
