// A voice's notes in time: note values and dots to lengths, repeats played
// out, octaves and lengths carried from note to note as the notation writes
// them.
#include "notation.h"

#include <cctype>

#include "song_cmf.h"

namespace mkcmf::notation {

namespace {

namespace cmf = kit::cmf;

// Turns a voice's token list into notes with absolute start times. One token index, one clock and
// the carried octave and length pass by reference through the recursion, so a repeat group picks
// up where the notes before it left off and hands its state on to those after it. A group is
// worked out once, and its notes are then copied for the further plays. The first problem ends the
// run through fail().
class Expander {
 public:
  explicit Expander(const std::string& name) : name_(name) {}

  // "/4", "/8.", "/2+8": a sum of note values, each 1/N of a whole with dots.
  long parse_duration(const Token& tk, const std::string& s) const {
    // The pieces between plus signs add up: "2+8" is 384 + 96 = 480 units.
    long total = 0;
    std::size_t i = 0;
    while (true) {
      std::size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      auto n = parse_int(s.substr(i, j - i), 1, 64);
      // Only values that divide 768 evenly pass, so lengths stay whole numbers and no rounding
      // builds up along a voice.
      if (!n || whole % *n != 0)
        fail(tk.line, tk.col, "bad note value in '" + tk.text + "' (1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64)");
      long part = whole / *n, add = part;
      // Each dot adds half of what was added last: "4.." is 192 + 96 + 48 = 336. An odd number has
      // no exact half, so "64" (12 units) takes two dots, 12 + 6 + 3 = 21, and a third is refused.
      while (j < s.size() && s[j] == '.') {
        if (add % 2) fail(tk.line, tk.col, "too many dots in '" + tk.text + "'");
        add /= 2;
        part += add;
        ++j;
      }
      total += part;
      if (j == s.size()) return total;
      if (s[j] != '+') fail(tk.line, tk.col, "bad duration in '" + tk.text + "'");
      // A plus sign at the very end leaves an empty piece, which parse_int turns down on the next
      // round.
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
        // This returns only at the group's ], with i just past it; running out of tokens fails
        // instead. So i - 1 is the closing token.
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
        // Dividing the room that is left tests the length before anything is multiplied out. An
        // empty group has a span of 0 and must not reach the division.
        if (span > 0 && times - 1 > (max_units - time) / span) fail(tk.line, tk.col, "song is too long");
        if (count > 0 && out.size() + count * (times - 1) > max_notes)
          fail(tk.line, tk.col, "repeats make too many notes to fit a CMF file");
        // The copies keep the pitches of the first play: in "[c d5]x2" entered at octave 4, the
        // second c is c4 again although the carried octave is 5 by then. With a span of 384, x3
        // shifts the copies by 384 and 768.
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
        // The accidental is added to the letter without changing the octave as written, so cb4 is
        // 59 and b#4 is 72.
        key += 12 * (octave + 1);  // c4 is MIDI note 60
        if (key < 0 || key > cmf::highest_true_note)
          fail(tk.line, tk.col,
               "note '" + s + "' is outside c-1 to f#8 (MIDI 0-" + std::to_string(cmf::highest_true_note) + ")");
      } else {
        fail(tk.line, tk.col, "expected a note (c4/8), a rest (r/4), [, ]xN or |, got '" + s + "'");
      }
      // A value written here, on a rest too, stays the length of what follows until another is
      // given.
      if (p < s.size()) {
        if (s[p] != '/') fail(tk.line, tk.col, "bad note '" + s + "' (note, octave, /value: c#4/8)");
        length = parse_duration(tk, s.substr(p + 1));
      }
      if (out.size() == max_notes) fail(tk.line, tk.col, "too many notes to fit a CMF file");
      if (time + length > max_units) fail(tk.line, tk.col, "song is too long");
      // A rest adds no note and only moves the clock, so a rest at the end shows in `time` alone.
      if (key >= 0) out.push_back({time, length, key, tk.line, tk.col});
      time += length;
    }
    if (open) fail(open->line, open->col, "'[' without ']'");
  }

 private:
  [[noreturn]] void fail(int line, int col, const std::string& problem) const {
    fail_at(name_, line, col, problem);
  }

  const std::string& name_;
};

}  // namespace

// Each voice starts afresh at octave 4 with quarter notes (192 units), whatever the voice before
// it ended on.
std::vector<Note> expand(const Voice& voice, const std::string& name, long& time) {
  std::vector<Note> notes;
  std::size_t i = 0;
  time = 0;
  long length = whole / 4;
  int octave = 4;
  Expander(name).expand(voice, i, 0, notes, time, octave, length, nullptr);
  return notes;
}

}  // namespace mkcmf::notation
