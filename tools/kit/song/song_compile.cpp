#include "song_compile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fmdriver/interface.h"

namespace mkcmf {

namespace cmf = kit::cmf;
using namespace fmdriver;

tools::Bytes vlq(std::uint32_t value) {
    if (value > cmf::max_delta) throw std::out_of_range("VLQ value above 0FFFFFFFh");
    tools::Bytes out{static_cast<std::uint8_t>(value & 0x7F)};
    while (value >>= 7) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

namespace {

// Durations count in 1/768 of a whole note: fine enough for 1/64 notes with
// two dots and for triplets.
constexpr int whole = 768;
constexpr std::size_t max_notes = 60000;  // more could never fit 64 KB
constexpr long max_units = 20000L * whole;

struct Token {
    std::string text;
    int line, col;
};

struct Instrument {
    std::string name;
    std::uint8_t regs[11];
};

struct Voice {
    std::string name;
    int line;
    int channel = -1;
    int program = -1;
    int gate = 90;  // percent of a note's length that it sounds
    int velocity = 127;
    std::vector<Token> tokens;
};

struct Note {
    long start;  // in 1/768 whole notes
    long length;
    int key;  // MIDI note, or -1 for a rest
    int line, col;
};

bool is_name(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::optional<long> parse_int(const std::string& s, long lo, long hi) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    long v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

std::optional<int> parse_hex_byte(std::string s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    else if (s.size() == 3 && (s[2] == 'h' || s[2] == 'H')) s.pop_back();
    if (s.empty() || s.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : s) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                                                             : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

class Compiler {
public:
    Compiler(const std::string& name, std::size_t limit) : name_(name), limit_(limit) {}

    tools::Bytes run(std::string_view text) {
        parse(text);
        if (instruments_.empty()) tools::fail(name_ + ": no instrument defined");
        if (voices_.empty()) tools::fail(name_ + ": no voice defined");
        return build();
    }

private:
    [[noreturn]] void fail(int line, int col, const std::string& problem) const {
        tools::fail(tools::at(name_, line, col) + ": " + problem);
    }

    void parse(std::string_view text) {
        int line_no = 0;
        std::size_t pos = 0;
        while (pos <= text.size()) {
            std::size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) nl = text.size();
            std::string line(text.substr(pos, nl - pos));
            pos = nl + 1;
            ++line_no;
            if (nl == text.size() && line.empty()) break;
            parse_line(line, line_no);
        }
    }

    std::vector<Token> split(const std::string& line, int line_no) const {
        std::vector<Token> out;
        std::size_t i = 0;
        while (i < line.size()) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c == '#') break;  // a token that starts with # is a comment; c#4 is a note
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            if (c < 0x20 || c >= 0x7F) fail(line_no, int(i) + 1, "unexpected character (the notation is plain ASCII)");
            // "[" and "|" stand alone and "]xN" starts a token, so "[c4/8 d4]x2" needs no spaces.
            std::size_t j = i + 1;
            if (c != '[' && c != '|')
                while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
                       line[j] != '[' && line[j] != ']' && line[j] != '|')
                    ++j;
            out.push_back({line.substr(i, j - i), line_no, int(i) + 1});
            i = j;
        }
        return out;
    }

    void parse_line(const std::string& line, int line_no) {
        std::vector<Token> t = split(line, line_no);
        if (t.empty()) return;
        const std::string& head = t[0].text;
        if (head.size() > 1 && head.back() == ':') {
            std::string vname = head.substr(0, head.size() - 1);
            Voice* v = find_voice(vname);
            if (!v) fail(line_no, t[0].col, "no voice named '" + vname + "' (declare it with a voice line first)");
            v->tokens.insert(v->tokens.end(), t.begin() + 1, t.end());
            return;
        }
        if (head == "tps") {
            if (tps_line_) fail(line_no, t[0].col, "tps given twice");
            if (t.size() != 2) fail(line_no, t[0].col, "tps takes one number");
            auto v = parse_int(t[1].text, 0, 999999999);
            if (!v || *v < cmf::min_ticks_per_second || *v > cmf::max_ticks_per_second)
                fail(line_no, t[1].col, "tps must be " + std::to_string(cmf::min_ticks_per_second) + " to " + std::to_string(cmf::max_ticks_per_second) +
                                            " clock ticks per second");
            tps_ = int(*v);
            tps_line_ = line_no;
        } else if (head == "tempo") {
            if (tempo_line_) fail(line_no, t[0].col, "tempo given twice");
            if (t.size() != 2) fail(line_no, t[0].col, "tempo takes one number (quarter notes a minute)");
            auto v = parse_int(t[1].text, 30, 600);
            if (!v) fail(line_no, t[1].col, "tempo must be 30 to 600 quarter notes a minute");
            bpm_ = int(*v);
            tempo_line_ = line_no;
        } else if (head == "instrument") {
            if (t.size() != 13)
                fail(line_no, t[0].col, "instrument takes a name and 11 register bytes (20h 20h 40h 40h 60h 60h 80h 80h E0h E0h C0h)");
            if (!is_name(t[1].text)) fail(line_no, t[1].col, "bad instrument name '" + t[1].text + "'");
            for (const auto& i : instruments_)
                if (i.name == t[1].text) fail(line_no, t[1].col, "instrument '" + t[1].text + "' defined twice");
            if (instruments_.size() == cmf::max_instruments)
                fail(line_no, t[0].col, "more than " + std::to_string(cmf::max_instruments) + " instruments");
            Instrument ins{t[1].text, {}};
            for (int k = 0; k < 11; ++k) {
                auto b = parse_hex_byte(t[2 + k].text);
                if (!b) fail(line_no, t[2 + k].col, "register byte '" + t[2 + k].text + "' is not hexadecimal 00-FF");
                if ((k == 8 || k == 9) && *b > 3)
                    fail(line_no, t[2 + k].col, "waveform byte (E0h) must be 0-3 on an OPL2");
                if (k == 10 && *b > 0x0F) fail(line_no, t[2 + k].col, "C0h byte holds only feedback and connection (00-0F)");
                ins.regs[k] = static_cast<std::uint8_t>(*b);
            }
            instruments_.push_back(ins);
        } else if (head == "voice") {
            declare_voice(t);
        } else {
            fail(line_no, t[0].col, "unknown command '" + head + "' (tps, tempo, instrument, voice, or NAME: notes)");
        }
    }

    Voice* find_voice(const std::string& n) {
        for (auto& v : voices_)
            if (v.name == n) return &v;
        return nullptr;
    }

    void declare_voice(const std::vector<Token>& t) {
        int line_no = t[0].line;
        if (t.size() < 2 || !is_name(t[1].text)) fail(line_no, t[0].col, "voice needs a name");
        if (find_voice(t[1].text)) fail(line_no, t[1].col, "voice '" + t[1].text + "' declared twice");
        if (int(voices_.size()) == cmf::melodic_voices)
            fail(line_no, t[0].col, "more than " + std::to_string(cmf::melodic_voices) + " voices (the FM chip has 9 melodic channels)");
        Voice v;
        v.name = t[1].text;
        v.line = line_no;
        for (std::size_t k = 2; k < t.size(); ++k) {
            const Token& o = t[k];
            auto eq = o.text.find('=');
            if (eq == std::string::npos) fail(line_no, o.col, "expected key=value, got '" + o.text + "'");
            std::string key = o.text.substr(0, eq), value = o.text.substr(eq + 1);
            if (key == "instrument") {
                for (std::size_t i = 0; i < instruments_.size(); ++i)
                    if (instruments_[i].name == value) v.program = int(i);
                if (v.program < 0) fail(line_no, o.col, "no instrument named '" + value + "' defined above");
            } else if (key == "channel") {
                auto c = parse_int(value, 0, 15);
                if (!c) fail(line_no, o.col, "channel must be 0-15");
                for (const auto& w : voices_)
                    if (w.channel == *c) fail(line_no, o.col, "channel " + value + " is already voice '" + w.name + "'");
                v.channel = int(*c);
            } else if (key == "gate") {
                auto g = parse_int(value, 1, 100);
                if (!g) fail(line_no, o.col, "gate must be 1-100 (percent of each note's length)");
                v.gate = int(*g);
            } else if (key == "velocity") {
                auto g = parse_int(value, 1, 127);
                if (!g) fail(line_no, o.col, "velocity must be 1-127");
                v.velocity = int(*g);
            } else {
                fail(line_no, o.col, "unknown voice setting '" + key + "' (instrument, channel, gate, velocity)");
            }
        }
        if (v.program < 0) fail(line_no, t[1].col, "voice '" + v.name + "' needs instrument=NAME");
        if (v.channel < 0) {
            for (int c = 0; c < 16 && v.channel < 0; ++c)
                if (std::none_of(voices_.begin(), voices_.end(), [c](const Voice& w) { return w.channel == c; }))
                    v.channel = c;
        }
        voices_.push_back(v);
    }

    // "/4", "/8.", "/2+8": a sum of note values, each 1/N of a whole with dots.
    long parse_duration(const Token& tk, const std::string& s) const {
        long total = 0;
        std::size_t i = 0;
        while (true) {
            std::size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            auto n = parse_int(s.substr(i, j - i), 1, 64);
            if (!n || whole % *n != 0)
                fail(tk.line, tk.col, "bad note value in '" + tk.text + "' (1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64)");
            long part = whole / *n, add = part;
            while (j < s.size() && s[j] == '.') {
                if (add % 2) fail(tk.line, tk.col, "too many dots in '" + tk.text + "'");
                add /= 2;
                part += add;
                ++j;
            }
            total += part;
            if (j == s.size()) return total;
            if (s[j] != '+') fail(tk.line, tk.col, "bad duration in '" + tk.text + "'");
            i = j + 1;
        }
    }

    // Expands one voice's tokens, repeats included, into timed notes.
    void expand(const Voice& v, std::size_t& i, int depth, std::vector<Note>& out, long& time, int& octave,
                long& length, const Token* open) const {
        while (i < v.tokens.size()) {
            const Token& tk = v.tokens[i++];
            const std::string& s = tk.text;
            if (s == "|") continue;  // bar line, for the reader
            if (s == "[") {
                if (depth == 8) fail(tk.line, tk.col, "repeats nested more than 8 deep");
                std::size_t first = out.size();
                long begin = time;
                expand(v, i, depth + 1, out, time, octave, length, &tk);
                // The group's closing token says how often it plays in all.
                const Token& close = v.tokens[i - 1];
                long times = 2;
                if (close.text.size() > 1) {
                    auto n = parse_int(close.text.size() > 2 ? close.text.substr(2) : "", 1, 99);
                    if (close.text[1] != 'x' || !n) fail(close.line, close.col, "repeat must close as ] or ]xN, N 1-99");
                    times = *n;
                }
                std::size_t count = out.size() - first;
                long span = time - begin;
                if (span > 0 && times - 1 > (max_units - time) / span) fail(tk.line, tk.col, "song is too long");
                if (count > 0 && out.size() + count * (times - 1) > max_notes)
                    fail(tk.line, tk.col, "repeats make too many notes to fit a CMF file");
                for (long r = 1; r < times; ++r)
                    for (std::size_t k = 0; k < count; ++k) {
                        Note n = out[first + k];
                        n.start += r * span;
                        out.push_back(n);
                    }
                time += (times - 1) * span;
                continue;
            }
            if (!s.empty() && s[0] == ']') {
                if (!open) fail(tk.line, tk.col, "']' without '['");
                return;
            }
            std::size_t p = 0;
            int key = -1;
            if (s[0] == 'r') {
                p = 1;
            } else if (s[0] >= 'a' && s[0] <= 'g') {
                static constexpr int semis[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
                key = semis[s[0] - 'a'];
                p = 1;
                if (p < s.size() && s[p] == '#') key += 1, ++p;
                else if (p < s.size() && s[p] == 'b') key -= 1, ++p;
                if (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
                    octave = s[p] - '0';
                    ++p;
                    if (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])))
                        fail(tk.line, tk.col, "octave in '" + s + "' must be one digit 0-8");
                }
                key += 12 * (octave + 1);  // c4 is MIDI note 60
                if (key < 0 || key > cmf::highest_true_note)
                    fail(tk.line, tk.col, "note '" + s + "' is outside c-1 to f#8 (MIDI 0-" + std::to_string(cmf::highest_true_note) + ")");
            } else {
                fail(tk.line, tk.col, "expected a note (c4/8), a rest (r/4), [, ]xN or |, got '" + s + "'");
            }
            if (p < s.size()) {
                if (s[p] != '/') fail(tk.line, tk.col, "bad note '" + s + "' (note, octave, /value: c#4/8)");
                length = parse_duration(tk, s.substr(p + 1));
            }
            if (out.size() == max_notes) fail(tk.line, tk.col, "too many notes to fit a CMF file");
            if (time + length > max_units) fail(tk.line, tk.col, "song is too long");
            if (key >= 0) out.push_back({time, length, key, tk.line, tk.col});
            time += length;
        }
        if (open) fail(open->line, open->col, "'[' without ']'");
    }

    long ticks(long units) const {
        // units / (whole / 4) quarter notes, 60 / bpm seconds each, tps ticks a second; rounded
        long long num = static_cast<long long>(units) * 60 * tps_ * 4;
        long long den = static_cast<long long>(whole) * bpm_;
        return static_cast<long>((2 * num + den) / (2 * den));
    }

    tools::Bytes build() {
        struct Event {
            long tick;
            int order;  // at one tick: offs before ons, so no note is struck while sounding
            int channel;
            std::uint8_t status, key, value;
        };
        std::vector<Event> events;
        long end = 0;
        for (const Voice& v : voices_) {
            std::vector<Note> notes;
            std::size_t i = 0;
            long time = 0, length = whole / 4;
            int octave = 4;
            expand(v, i, 0, notes, time, octave, length, nullptr);
            // The music starts one tick after the program changes at tick 0, so a
            // player that restarts the song never sounds tick-0 notes early.
            end = std::max(end, 1 + ticks(time));
            for (const Note& n : notes) {
                long on = 1 + ticks(n.start);
                long len = 1 + ticks(n.start + n.length) - on;
                if (len < 1) fail(n.line, n.col, "note is shorter than one clock tick at this tps and tempo");
                long off = on + std::max(1L, (len * v.gate + 50) / 100);
                if (off > cmf::max_delta || end > cmf::max_delta) fail(n.line, n.col, "song too long for CMF delta times");
                std::uint8_t st = static_cast<std::uint8_t>(0x90 | v.channel);
                events.push_back({on, 1, v.channel, st, static_cast<std::uint8_t>(n.key), static_cast<std::uint8_t>(v.velocity)});
                events.push_back({off, 0, v.channel, st, static_cast<std::uint8_t>(n.key), 0});
                end = std::max(end, off);
            }
            if (notes.empty()) fail(v.line, 1, "voice '" + v.name + "' has no notes");
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            if (a.order != b.order) return a.order < b.order;
            return a.channel < b.channel;
        });

        tools::Bytes music;
        int running = -1;  // running status: a repeated status byte is left out
        auto emit = [&](long delta, std::initializer_list<std::uint8_t> bytes, bool channel_message) {
            tools::Bytes d = vlq(static_cast<std::uint32_t>(delta));
            music.insert(music.end(), d.begin(), d.end());
            auto it = bytes.begin();
            if (channel_message && *it == running) ++it;
            running = channel_message ? *bytes.begin() : -1;
            music.insert(music.end(), it, bytes.end());
        };
        std::vector<const Voice*> by_channel;
        for (const Voice& v : voices_) by_channel.push_back(&v);
        std::sort(by_channel.begin(), by_channel.end(), [](auto a, auto b) { return a->channel < b->channel; });
        for (const Voice* v : by_channel)
            emit(0, {static_cast<std::uint8_t>(0xC0 | v->channel), static_cast<std::uint8_t>(v->program)}, true);
        long now = 0;
        for (const Event& e : events) {
            emit(e.tick - now, {e.status, e.key, e.value}, true);
            now = e.tick;
        }
        emit(end - now, {0xFF, 0x2F, 0x00}, false);

        std::size_t ins_off = cmf::header_v11_bytes, mus_off = ins_off + cmf::record_bytes * instruments_.size();
        tools::Bytes f(mus_off, 0);
        auto word = [&](std::size_t at, unsigned v) {
            f[at] = static_cast<std::uint8_t>(v & 0xFF);
            f[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        f[0] = 'C', f[1] = 'T', f[2] = 'M', f[3] = 'F';
        word(cmf_version, 0x0101);  // version 1.1
        word(cmf_instrument_offset, unsigned(ins_off));
        word(cmf_music_offset, unsigned(mus_off));
        word(cmf_ticks_per_quarter, unsigned((tps_ * 60 + bpm_ / 2) / bpm_));  // ticks per quarter note, for information
        word(cmf_ticks_per_second, unsigned(tps_));
        // 0Eh, 10h, 12h: no title, composer or remarks.
        for (const Voice& v : voices_) f[cmf_channels_in_use + v.channel] = 1;
        word(cmf_instrument_count, unsigned(instruments_.size()));
        word(cmf_tempo, unsigned(bpm_));
        for (std::size_t i = 0; i < instruments_.size(); ++i)
            std::copy(std::begin(instruments_[i].regs), std::end(instruments_[i].regs), f.begin() + ins_off + 16 * i);
        f.insert(f.end(), music.begin(), music.end());
        if (f.size() > limit_)
            tools::fail(name_ + ": song compiles to " + over_limit(f.size(), limit_) + " (" +
                        seconds_that_fit(f, limit_) + ")");
        return f;
    }

    const std::string& name_;
    std::size_t limit_;
    int tps_ = 96;
    int bpm_ = 120;
    int tps_line_ = 0, tempo_line_ = 0;
    std::vector<Instrument> instruments_;
    std::vector<Voice> voices_;
};

}  // namespace

tools::Bytes compile_song(std::string_view text, const std::string& name, std::size_t limit) {
    return Compiler(name, limit).run(text);
}

std::string seconds_that_fit(const tools::Bytes& f, std::size_t limit) {
    std::size_t at = std::size_t(f[0x08] | f[0x09] << 8);
    unsigned tps = std::max(1u, unsigned(f[0x0C] | f[0x0D] << 8));
    std::uint64_t tick = 0, fits = 0;
    std::uint8_t running = 0;
    auto quantity = [&] {
        std::uint32_t v = 0;
        for (int n = 0; n < 4 && at < f.size(); ++n) {
            std::uint8_t b = f[at++];
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return v;
    };
    while (at < f.size()) {
        tick += quantity();
        if (at >= f.size()) break;
        if (f[at] >= 0xF0) {
            std::uint8_t status = f[at++];
            if (status == 0xFF) {
                if (at < f.size() && f[at++] == 0x2F) break;
                at += quantity();
            } else if (status == 0xF0 || status == 0xF7) {
                at += quantity();
            }
            running = 0;
        } else {
            if (f[at] & 0x80) running = f[at++];
            at += (running >> 4) == 0xC || (running >> 4) == 0xD ? 1 : 2;
        }
        if (at + 3 + 4 <= limit) fits = tick;  // room left for a delta and the end of track
    }
    return std::to_string(fits / tps) + " seconds of it fit at " + std::to_string(tps) + " ticks a second";
}

std::string over_limit(std::size_t size, std::size_t limit) {
    return tools::with_commas(size) + " bytes, " + tools::with_commas(size - limit) + " over the " +
           tools::with_commas(limit) + " the loader takes";
}

}  // namespace mkcmf
