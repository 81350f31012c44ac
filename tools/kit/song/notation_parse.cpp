// The notation's lines: the song clock (tps, tempo), the instruments, the
// voices and the notes each voice line adds to its voice.
#include "notation.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "common/tool_io.h"
#include "song_cmf.h"

namespace mkcmf::notation {

namespace cmf = kit::cmf;

// The parser and the expander both report through here, which gives their messages one form. It is
// declared [[noreturn]], so it relies on tools::fail throwing.
void fail_at(const std::string& name, int line, int col, const std::string& problem) {
  tools::fail(tools::at(name, line, col) + ": " + problem);
}

// Nine digits reach 999,999,999 at most, which fits even a 32-bit long, so the sum can't overflow.
// Signs and blanks are refused; leading zeros are not, so "007" is 7.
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

namespace {

// The empty string is ruled out before s[0] is looked at. The casts matter because the <cctype>
// functions are undefined for negative char values.
bool is_name(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Takes "2F", "0x2F" and "2Fh", all 47. Only one marker is removed, so "0x2Fh" still has three
// characters and is refused. The h form needs both digits: "05h" is read, "5h" is not.
std::optional<int> parse_hex_byte(std::string s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  else if (s.size() == 3 && (s[2] == 'h' || s[2] == 'H')) s.pop_back();
  if (s.empty() || s.size() > 2) return std::nullopt;
  int v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

// Reads the text once from top to bottom, cutting each line into tokens and adding what it says to
// score_. A line sees only what stands above it, so an instrument must come before the voices that
// use it, and a voice before its note lines. Notes are stored here as unread tokens; a misspelt
// one comes to light only in expand().
class Parser {
 public:
  explicit Parser(const std::string& name) : name_(name) {}

  void parse(std::string_view text) {
    int line_no = 0;
    std::size_t pos = 0;
    // `<=` lets the round after a final newline run; it finds an empty rest and breaks. A last
    // line without a newline is parsed as usual and leaves pos past the end.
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

  // Moves the result out, so it is to be called once, after parse().
  Score score() { return std::move(score_); }

 private:
  [[noreturn]] void fail(int line, int col, const std::string& problem) const {
    fail_at(name_, line, col, problem);
  }

  std::vector<Token> split(const std::string& line, int line_no) const {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '#') break;  // a token that starts with # is a comment; c#4 is a note
      // Counting the carriage return as a blank lets files with CRLF line ends read the same.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      if (c < 0x20 || c >= 0x7F) fail(line_no, int(i) + 1, "unexpected character (the notation is plain ASCII)");
      // "[" and "|" stand alone and "]xN" starts a token, so "[c4/8 d4]x2" needs no spaces.
      std::size_t j = i + 1;
      // A ] ends the token before it but, standing first, carries on to take its count: "d4]x2|"
      // gives "d4", "]x2" and "|".
      if (c != '[' && c != '|')
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '[' &&
               line[j] != ']' && line[j] != '|')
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
    // Tested ahead of the commands, so a voice may even be called tempo: "tempo:" adds notes,
    // "tempo" sets the speed.
    if (head.size() > 1 && head.back() == ':') {
      std::string vname = head.substr(0, head.size() - 1);
      Voice* v = find_voice(vname);
      if (!v) fail(line_no, t[0].col, "no voice named '" + vname + "' (declare it with a voice line first)");
      // Note lines of one voice join into a single list, so a repeat may open on one line and
      // close on a later one, and octave and length carry over the line break. Each token keeps
      // its own line and column for messages.
      v->tokens.insert(v->tokens.end(), t.begin() + 1, t.end());
      return;
    }
    if (head == "tps") {
      // Line numbers start at 1, so 0 means that tps has not been given yet; tempo_line_ works the
      // same way.
      if (tps_line_) fail(line_no, t[0].col, "tps given twice");
      if (t.size() != 2) fail(line_no, t[0].col, "tps takes one number");
      auto v = parse_int(t[1].text, 0, 999999999);
      if (!v || *v < cmf::min_ticks_per_second || *v > cmf::max_ticks_per_second)
        fail(line_no, t[1].col,
             "tps must be " + std::to_string(cmf::min_ticks_per_second) + " to " +
                 std::to_string(cmf::max_ticks_per_second) + " clock ticks per second");
      score_.tps = int(*v);
      tps_line_ = line_no;
    } else if (head == "tempo") {
      if (tempo_line_) fail(line_no, t[0].col, "tempo given twice");
      if (t.size() != 2) fail(line_no, t[0].col, "tempo takes one number (quarter notes a minute)");
      auto v = parse_int(t[1].text, 30, 600);
      if (!v) fail(line_no, t[1].col, "tempo must be 30 to 600 quarter notes a minute");
      score_.bpm = int(*v);
      tempo_line_ = line_no;
    } else if (head == "instrument") {
      // 13 is the command word, the name and the 11 bytes, which is why byte k is read from t[2 +
      // k] below.
      if (t.size() != 13)
        fail(line_no, t[0].col,
             "instrument takes a name and 11 register bytes (20h 20h 40h 40h 60h 60h 80h 80h E0h E0h C0h)");
      if (!is_name(t[1].text)) fail(line_no, t[1].col, "bad instrument name '" + t[1].text + "'");
      for (const auto& i : score_.instruments)
        if (i.name == t[1].text) fail(line_no, t[1].col, "instrument '" + t[1].text + "' defined twice");
      if (score_.instruments.size() == cmf::max_instruments)
        fail(line_no, t[0].col, "more than " + std::to_string(cmf::max_instruments) + " instruments");
      Instrument ins{t[1].text, {}};
      for (int k = 0; k < 11; ++k) {
        auto b = parse_hex_byte(t[2 + k].text);
        if (!b) fail(line_no, t[2 + k].col, "register byte '" + t[2 + k].text + "' is not hexadecimal 00-FF");
        // The bytes keep the order of the message above: k 8 and 9 are the two E0h bytes, and k 10
        // is the C0h byte.
        if ((k == 8 || k == 9) && *b > 3)
          fail(line_no, t[2 + k].col, "waveform byte (E0h) must be 0-3 on an OPL2");
        if (k == 10 && *b > 0x0F)
          fail(line_no, t[2 + k].col, "C0h byte holds only feedback and connection (00-0F)");
        ins.regs[k] = static_cast<std::uint8_t>(*b);
      }
      // The position in this list becomes the program number in the voices, so the order of the
      // instruments must not change afterwards.
      score_.instruments.push_back(ins);
    } else if (head == "voice") {
      declare_voice(t);
    } else {
      fail(line_no, t[0].col, "unknown command '" + head + "' (tps, tempo, instrument, voice, or NAME: notes)");
    }
  }

  // Null means no such voice, which declare_voice needs for a new name and a note line reports.
  // The pointer goes into the vector, so it must not be kept while another voice is added.
  Voice* find_voice(const std::string& n) {
    for (auto& v : score_.voices)
      if (v.name == n) return &v;
    return nullptr;
  }

  // Fills a local Voice and adds it only when all its settings have passed, so the searches
  // through score_.voices meet earlier voices only.
  void declare_voice(const std::vector<Token>& t) {
    int line_no = t[0].line;
    if (t.size() < 2 || !is_name(t[1].text)) fail(line_no, t[0].col, "voice needs a name");
    if (find_voice(t[1].text)) fail(line_no, t[1].col, "voice '" + t[1].text + "' declared twice");
    if (int(score_.voices.size()) == cmf::melodic_voices)
      fail(line_no, t[0].col,
           "more than " + std::to_string(cmf::melodic_voices) + " voices (the FM chip has 9 melodic channels)");
    Voice v;
    v.name = t[1].text;
    v.line = line_no;
    // Settings may come in any order. Repeating one is no error: "gate=80 gate=50" leaves 50.
    for (std::size_t k = 2; k < t.size(); ++k) {
      const Token& o = t[k];
      auto eq = o.text.find('=');
      if (eq == std::string::npos) fail(line_no, o.col, "expected key=value, got '" + o.text + "'");
      std::string key = o.text.substr(0, eq), value = o.text.substr(eq + 1);
      if (key == "instrument") {
        for (std::size_t i = 0; i < score_.instruments.size(); ++i)
          if (score_.instruments[i].name == value) v.program = int(i);
        if (v.program < 0) fail(line_no, o.col, "no instrument named '" + value + "' defined above");
      } else if (key == "channel") {
        auto c = parse_int(value, 0, 15);
        if (!c) fail(line_no, o.col, "channel must be 0-15");
        // Stored voices have their channel settled already, including those that were given one
        // automatically.
        for (const auto& w : score_.voices)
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
    // Can be judged only after the whole line is read. The instrument alone is required; gate and
    // velocity have defaults in Voice, and a channel is found below.
    if (v.program < 0) fail(line_no, t[1].col, "voice '" + v.name + "' needs instrument=NAME");
    if (v.channel < 0) {
      // Takes the lowest channel free so far: with 0 and 2 in use, the voice gets 1. Later lines
      // are not looked at, so a voice without a channel may take 0 and a later "channel=0" then
      // fails.
      for (int c = 0; c < 16 && v.channel < 0; ++c)
        if (std::none_of(score_.voices.begin(), score_.voices.end(),
                         [c](const Voice& w) { return w.channel == c; }))
          v.channel = c;
    }
    score_.voices.push_back(v);
  }

  const std::string& name_;
  Score score_;
  int tps_line_ = 0, tempo_line_ = 0;
};

}  // namespace

// Gives back a whole score or throws at the first problem. The parser holds `name` by reference,
// which is enough as it lives only for this call.
Score parse(std::string_view text, const std::string& name) {
  Parser parser(name);
  parser.parse(text);
  return parser.score();
}

}  // namespace mkcmf::notation
