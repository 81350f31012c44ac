#include "common/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "common/tool_io.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

std::string error_text(int err) { return std::strerror(err); }

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file's own name, short enough that a suffix keeps it under NAME_MAX.
std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1).substr(0, 200); }

std::string without_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Whether `dir` takes a new entry: tried with a file made and removed at
// once, since permission bits do not tell (root, read-only mounts, /proc).
void check_takes_files(const std::string& dir, const std::string& who) {
    std::string probe = dir + "/.probe-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) fail(who + ": cannot write in " + dir + ": " + error_text(errno));
    close(fd);
    unlink(probe.c_str());
}

// The folder the run makes that `dir` is or lies in, if any.
template <class Folders>
const typename Folders::value_type* made_by_run(const std::string& dir, const Folders& folders) {
    fs::path d = fs::path(without_trailing_slashes(dir)).lexically_normal();
    for (const auto& f : folders) {
        fs::path root = fs::path(without_trailing_slashes(f.dir)).lexically_normal();
        auto [r, ignored] = std::mismatch(root.begin(), root.end(), d.begin(), d.end());
        if (r == root.end()) return &f;
    }
    return nullptr;
}

// The folder `dir` does not exist yet: the nearest one that does must take
// new entries, and be its parent unless `with_parents`.
void check_makeable(const std::string& dir, bool with_parents, const std::string& who) {
    fs::path p = fs::path(without_trailing_slashes(dir));
    for (;;) {
        fs::path up = p.has_parent_path() && p.parent_path() != p ? p.parent_path() : fs::path(".");
        struct stat st {};
        if (stat(up.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) fail(who + ": " + up.string() + " is not a directory");
            check_takes_files(up.string(), who);
            return;
        }
        if (errno != ENOENT || !with_parents) fail(who + ": " + up.string() + ": " + error_text(errno));
        if (up == ".") return;
        p = up;
    }
}

enum class Kind { absent, regular, through };

struct Target {
    std::string given, real;  // as named, and the file the bytes go to
    Kind kind = Kind::absent;
    mode_t mode = 0;
};

template <class Inputs, class Folders>
Target resolve(const std::string& path, const Inputs& inputs, const Folders& folders) {
    if (path.empty()) fail("an output needs a file name, not an empty one");
    struct stat st {};
    if (path.back() == '/') {
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail(path + ": is a directory");
        fail(path + ": names a directory (it ends in /), not a file");
    }
    Target t{path, path};
    // A link to something that is no file is opened by its own name: the
    // kernel's links (/dev/stdout to "pipe:[...]") name nothing on the disk.
    struct stat followed {};
    bool special = stat(path.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode);
    // A link to a file is followed to it, which may not exist yet (as the
    // shell's ">" creates it).
    int links = 0;
    while (!special && lstat(t.real.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (++links > 40) fail(path + ": too many levels of symbolic links");
        std::string to(std::size_t(st.st_size ? st.st_size : 4096), '\0');
        ssize_t n = readlink(t.real.c_str(), to.data(), to.size());
        if (n <= 0) fail(path + ": " + error_text(errno));
        to.resize(std::size_t(n));
        t.real = to.front() == '/' ? to : directory_of(t.real) + "/" + to;
    }
    if (special) {
        st = followed;
    } else if (lstat(t.real.c_str(), &st) != 0) {
        if (errno == ENOTDIR) fail(path + ": " + directory_of(t.real) + " is not a directory");
        if (errno != ENOENT) fail(path + ": " + error_text(errno));
        if (t.real.back() == '/') fail(path + ": names a directory (" + t.real + "), not a file");
        std::string dir = directory_of(t.real);
        struct stat ds {};
        if (stat(dir.c_str(), &ds) != 0) {
            int err = errno;
            if (auto* f = err == ENOENT ? made_by_run(dir, folders) : nullptr) {
                // Checked from the folder the run makes; those inside it are made too.
                check_makeable(f->dir, f->with_parents, path);
                return t;
            }
            fail(path + ": " + dir + ": " + error_text(err));
        }
        if (!S_ISDIR(ds.st_mode)) fail(path + ": " + dir + " is not a directory");
        check_takes_files(dir, path);
        return t;
    }
    if (S_ISDIR(st.st_mode)) fail(path + ": is a directory");
    if (S_ISBLK(st.st_mode)) fail(path + ": is a block device (a disk); write the file elsewhere and copy it");
    if (S_ISSOCK(st.st_mode)) fail(path + ": is a socket");
    for (const auto& in : inputs)
        if (in.dev == st.st_dev && in.ino == st.st_ino) fail(path + ": is also an input of this run (" + in.path + ")");
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        t.kind = Kind::through;
        return t;
    }
    if (!S_ISREG(st.st_mode)) fail(path + ": is not a regular file");
    t.kind = Kind::regular;
    t.mode = st.st_mode & 07777;
    check_takes_files(directory_of(t.real), path);
    return t;
}

void write_all(int fd, const std::uint8_t* data, std::size_t size, const std::string& who) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            close(fd);
            fail(who + ": cannot write: " + error_text(err));
        }
        done += std::size_t(n);
    }
}

// What one output holds: its bytes, or the whole of its streamed file.
struct Source {
    const std::vector<std::uint8_t>* bytes;
    int fd;
};

void write_all(int fd, const Source& from, const std::string& who) {
    if (from.fd < 0) return write_all(fd, from.bytes->data(), from.bytes->size(), who);
    std::vector<std::uint8_t> chunk(1 << 20);
    for (off_t at = 0;;) {
        ssize_t n = pread(from.fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            fail(who + ": cannot read back what was written: " + error_text(err));
        }
        if (n == 0) return;
        write_all(fd, chunk.data(), std::size_t(n), who);
        at += n;
    }
}

mode_t mode_for(const Target& t) {
    if (t.kind != Kind::absent) return t.mode;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A fresh file beside the target, made with O_EXCL (never a file or link
// already there); its name in `name`.
int make_temp(const Target& t, std::string& name) {
    name = directory_of(t.real) + "/." + base_of(t.real) + ".XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail(t.given + ": cannot create a file in " + directory_of(t.real) + ": " + error_text(errno));
    return fd;
}

// The bytes in a fresh temp file beside the target; returns its name.
std::string write_temp(const Target& t, const Source& from) {
    std::string name;
    int fd = make_temp(t, name);
    fchmod(fd, mode_for(t));
    try {
        write_all(fd, from, t.given);
    } catch (...) {
        unlink(name.c_str());
        throw;
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(name.c_str());
        fail(t.given + ": cannot write: " + error_text(err));
    }
    return name;
}

// A device or a FIFO takes the bytes as they are (a FIFO waits for its reader).
void write_through(const Target& t, const Source& from) {
    // A reader that goes away is a failed write, not a signal that ends the tool.
    auto old = std::signal(SIGPIPE, SIG_IGN);
    int fd = open(t.real.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        std::signal(SIGPIPE, old);
        fail(t.given + ": cannot open: " + error_text(err));
    }
    try {
        write_all(fd, from, t.given);
    } catch (...) {
        std::signal(SIGPIPE, old);
        throw;
    }
    int rc = close(fd), err = errno;
    std::signal(SIGPIPE, old);
    if (rc != 0) fail(t.given + ": cannot write: " + error_text(err));
}

// A second name for the old file, so that it can come back; empty where the
// file system has no hard links.
std::string keep_old(const Target& t) {
    static std::mt19937_64 rng{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = directory_of(t.real) + "/." + base_of(t.real) + ".old-";
        for (int k = 0; k < 6; ++k) name += letters[rng() % (sizeof letters - 1)];
        if (link(t.real.c_str(), name.c_str()) == 0) return name;
        if (errno != EEXIST) return {};
    }
    return {};
}

// The declared folders that are missing, made outermost first.
template <class Folders>
std::vector<fs::path> make_folders(const Folders& folders) {
    std::vector<fs::path> made;
    try {
        for (const auto& f : folders) {
            fs::path p;
            for (const auto& part : fs::path(without_trailing_slashes(f.dir))) {
                p /= part;
                std::error_code ec;
                if (fs::is_directory(p, ec)) continue;
                if (!fs::create_directory(p, ec) || ec)
                    fail(p.string() + ": cannot make the directory" + (ec ? ": " + ec.message() : ""));
                made.push_back(p);
            }
        }
    } catch (...) {
        std::error_code ignored;
        for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove_all(*it, ignored);
        throw;
    }
    return made;
}

// The temps of streamed outputs while they exist: a stream lives as long as
// its run (minutes of video), and an interrupt, a hang-up or a kill in that
// time must not leave one behind. The handler only reads these fixed slots
// and unlinks, which is safe in a signal handler; then the signal ends the
// tool as it would have.
struct LiveTemp {
    std::atomic<bool> set{false};
    char name[4096];
};
LiveTemp live_temps[32];

extern "C" void remove_live_temps(int sig) {
    for (auto& t : live_temps)
        if (t.set.load()) unlink(t.name);
    raise(sig);  // the default action again (SA_RESETHAND)
}

// Taken only where the tool has not chosen its own handling.
void install_temp_removal() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction sa {};
            sa.sa_handler = remove_live_temps;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESETHAND;
            sigaction(sig, &sa, nullptr);
        }
    });
}

// The slot now naming `name`, or -1 when all are taken (the temp is then
// removed by the run's end only).
int remember_temp(const std::string& name) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    if (name.size() >= sizeof live_temps[0].name) return -1;
    for (int i = 0; i < int(std::size(live_temps)); ++i) {
        if (live_temps[i].set.load()) continue;
        std::memcpy(live_temps[i].name, name.c_str(), name.size() + 1);
        live_temps[i].set.store(true);
        install_temp_removal();
        return i;
    }
    return -1;
}

void forget_temp(int& slot) {
    if (slot >= 0) live_temps[slot].set.store(false);
    slot = -1;
}

}  // namespace

void PendingOutputs::reads(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) inputs_.push_back({path, st.st_dev, st.st_ino});
}

void PendingOutputs::folder(const std::string& dir, bool with_parents) { folders_.push_back({dir, with_parents}); }

void PendingOutputs::check(const std::string& path) const { resolve(path, inputs_, folders_); }

void PendingOutputs::add(const std::string& path, std::vector<std::uint8_t> bytes) {
    Output o;
    o.path = path;
    o.bytes = std::move(bytes);
    outputs_.push_back(std::move(o));
}

PendingOutputs::~PendingOutputs() { drop_streams(); }

void PendingOutputs::drop_streams() {
    for (auto& o : outputs_) {
        if (o.fd >= 0) close(o.fd);
        if (!o.temp.empty()) unlink(o.temp.c_str());
        forget_temp(o.live);
        o.fd = -1;
        o.temp.clear();
    }
}

int PendingOutputs::stream(const std::string& path) {
    Target t = resolve(path, inputs_, folders_);
    Output o;
    o.path = path;
    struct stat ds {};
    if (t.kind != Kind::through && stat(directory_of(t.real).c_str(), &ds) == 0) {
        o.fd = make_temp(t, o.temp);
        o.temp_dir = directory_of(t.real);
        o.live = remember_temp(o.temp);
    } else {
        // Kept under no name: nothing to remove if the run ends.
        std::string dir = fs::temp_directory_path().string();
        std::string name = dir + "/.pending-output.XXXXXX";
        o.fd = mkostemp(name.data(), O_CLOEXEC);
        if (o.fd < 0) fail(path + ": cannot create a scratch file in " + dir + ": " + error_text(errno));
        unlink(name.c_str());
    }
    outputs_.push_back(std::move(o));
    return outputs_.back().fd;
}

void PendingOutputs::commit() {
    // Every target is looked at before the first byte goes anywhere.
    std::vector<Target> targets;
    // Two files of one run in one place would leave only one of them; a
    // device takes any number (--wav /dev/null --opl-log /dev/null).
    std::vector<fs::path> seen;
    for (const auto& o : outputs_) {
        targets.push_back(resolve(o.path, inputs_, folders_));
        std::error_code ec;
        fs::path where = targets.back().kind == Kind::through ? fs::path() : fs::weakly_canonical(targets.back().real, ec);
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (!ec && !where.empty() && where == seen[i])
                fail(o.path + ": is also the output " + outputs_[i].path + " of this run");
        seen.push_back(where);
    }
    std::vector<fs::path> made = make_folders(folders_);
    const std::size_t n = outputs_.size();
    std::vector<std::string> temps(n), olds(n);
    std::vector<bool> renamed(n, false);
    auto undo = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            if (renamed[i]) {
                if (!olds[i].empty()) {
                    if (std::rename(olds[i].c_str(), targets[i].real.c_str()) == 0) olds[i].clear();
                } else if (targets[i].kind == Kind::absent) {
                    unlink(targets[i].real.c_str());
                }
            } else if (!temps[i].empty()) {
                unlink(temps[i].c_str());
            }
            if (!olds[i].empty()) unlink(olds[i].c_str());
        }
        std::error_code ignored;
        for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove_all(*it, ignored);
    };
    try {
        for (std::size_t i = 0; i < n; ++i) {
            Output& o = outputs_[i];
            if (targets[i].kind == Kind::through) continue;
            if (!o.temp.empty() && o.temp_dir == directory_of(targets[i].real)) {
                // Streamed beside the target: the temp itself is renamed.
                temps[i] = std::move(o.temp);
                o.temp.clear();
                fchmod(o.fd, mode_for(targets[i]));
                int rc = close(o.fd), err = errno;
                o.fd = -1;
                if (rc != 0) fail(targets[i].given + ": cannot write: " + error_text(err));
            } else {
                temps[i] = write_temp(targets[i], {&o.bytes, o.fd});
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            if (targets[i].kind == Kind::through) write_through(targets[i], {&outputs_[i].bytes, outputs_[i].fd});
    } catch (...) {
        undo();
        throw;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (targets[i].kind == Kind::regular) olds[i] = keep_old(targets[i]);
    for (std::size_t i = 0; i < n; ++i) {
        if (temps[i].empty()) continue;
        if (std::rename(temps[i].c_str(), targets[i].real.c_str()) != 0) {
            int err = errno;
            undo();
            fail(targets[i].given + ": cannot write: " + error_text(err));
        }
        renamed[i] = true;
    }
    for (const auto& old : olds)
        if (!old.empty()) unlink(old.c_str());
    drop_streams();
    outputs_.clear();
}

void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    PendingOutputs out;
    out.add(path, bytes);
    out.commit();
}

}  // namespace tools
