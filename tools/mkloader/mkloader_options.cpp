// mkloader's options and its --help text.
#include "mkloader_options.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/tool_io.h"
#include "credits/credits_input.h"
#include "loader/web_page.h"
#include "picture/picture_input.h"
#include "preview/preview.h"
#include "song/song_cmf.h"
#include "song/song_input.h"

namespace mkloader {
namespace {

// One option of --help: its name in the first 25 columns, its text wrapped
// at 78 (a '\n' in the text breaks the line there too).
std::string option_help(const std::string& option, const std::string& text) {
  // Text gets 78 - 25 = 53 characters a line. The resize below also cuts: two blanks and the
  // option must stay within 25 characters, so an option name longer than 23 would lose its end,
  // and one of exactly 23 would touch its text.
  constexpr std::size_t text_column = 25, width = 78;
  std::string out = "  " + option, line;
  out.resize(text_column, ' ');
  // Counts from the left edge of the screen, not from the start of the text, so it can be compared
  // with width directly. It must change together with line.
  std::size_t column = text_column;
  // Ends the current output line and, when more follows, indents the next one to the text column.
  // The last call passes false, so no stray indent is left in front of the next option's name.
  auto flush = [&](bool more) {
    out += line + "\n";
    if (more) out += std::string(text_column, ' ');
    line.clear();
    column = text_column;
  };
  // Takes one word per round, up to the next blank, '\n' or the end of the text. Setting at to end
  // + 1 skips the separator and also ends the loop after the last word.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of(" \n", at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    // The 1 is the blank before the word: at column 70 a word of 7 letters ends at 78 and stays,
    // one of 8 wraps. A word on an empty line never wraps, so one longer than 53 characters runs
    // over the width instead of leaving a blank line before it.
    if (!line.empty() && column + 1 + word.size() > width) flush(true);
    if (!line.empty()) line += ' ', ++column;
    line += word;
    column += word.size();
    // Runs after the word is added, so the word before the '\n' still belongs to the line being
    // ended.
    if (end < text.size() && text[end] == '\n') flush(true);
    at = end + 1;
  }
  // Writes the last line, which the loop leaves in the buffer; with an empty text this is the line
  // holding just the option's name.
  flush(false);
  return out;
}

}  // namespace

// The formats come from the kit's tables of readers.
std::string usage() {
  // Neighbouring literals join by themselves; + is needed just around the computed pieces.
  // Hand-written entries must keep the text at column 25 themselves. "--instrument
  // PROGRAM=FILE.SBI" is 29 characters, too long for option_help, which is why its text starts on
  // the next line.
  return std::string() +
         "usage: mkloader --picture FILE --credits FILE --song FILE -o OUT.EXE [options]\n"
         "       mkloader --picture FILE --credits FILE --song FILE --web DIR [options]\n"
         "\n"
         "Makes a loader (a DOS program: the picture in 640x480x256, the song on the\n"
         "Sound Blaster's FM chip, then the credits in 80x25 text) from the files your\n"
         "tools save. Needs nothing but the loader the build linked (the template).\n"
         "\n"
         "Inputs:\n" +
         option_help("--picture FILE",
                     "640x480 " + kit::picture_format_list() +
                         ", at most 256\ncolours (palette kept, 8-bit values become 6-bit); a picture that needs "
                         "--fit or --quantize says so, both at once") +
         option_help("--credits FILE", kit::credits_format_help()) +
         option_help("--song FILE", kit::song_format_help()) +
         "  -o, --output OUT.EXE   the loader to write\n"
         "Picture:\n"
         "  --quantize             more than 256 colours: reduce them\n"
         "  --dither               dither while reducing (with --quantize)\n"
         "  --fit                  another size: scale into 640x480 keeping the aspect\n"
         "                         ratio, the margins black\n"
         "  --background RRGGBB    the colour under transparent pixels (default 000000,\n"
         "                         black: the screen around the picture and its fades)\n"
         "Credits:\n"
         "  --credits-colour HEX   attribute of plain text, 01-7F (default 0F: white on\n"
         "                         black)\n" +
         option_help("--credits-format F", "auto (by content, the default), " + kit::credits_format_names()) +
         option_help("--credits-encoding E",
                     "plain text: auto (UTF-8 when all of it is, else code page 437, "
                     "the default), utf8 or cp437") +
         option_help("--credits-rows FIRST",
                     "text or ANSI art taller than the screen: the row (counted from 1, "
                     "as an editor numbers lines) that becomes the first of the 24 the scroll shows (default 1)") +
         "Song (MIDI files):\n"
         "  --tps N                song clock in ticks per second, 19-32767 (default 96)\n"
         "  --bank FILE            FM patches for the programs this bank defines: IBK,\n"
         "                         AdLib BNK (its n-th instrument in use is program n)\n"
         "                         or OP2 (GENMIDI); the others stay our bank's\n"
         "  --instrument PROGRAM=FILE.SBI\n"
         "                         play MIDI program 0-127 with this SBI patch instead of\n"
         "                         the banks'; repeatable\n"
         "  --channels LIST        play only these MIDI channels, 1-16 (e.g. 1,2,10)\n"
         "  --priority LIST        channels in order of importance, first kept whole,\n"
         "                         when more notes sound than the chip has voices\n"
         "                         (default: the melody and the bass, then the\n"
         "                         louder parts; doubled octaves and unisons go first)\n"
         "  --no-rhythm            drop the drums (channel 10): all nine voices melodic\n"
         "  --from SECONDS         start the song there\n"
         "  --length SECONDS       end it after this long: every note ends at the cut,\n"
         "                         and the song restarts from its start as usual\n"
         "Web page:\n"
         "  --web DIR              also (or, without -o, only) write a static folder\n"
         "                         that shows the loader in a web browser: index.html,\n"
         "                         LOADER.EXE, dosbox.conf and the DOS emulator\n"
         "  --title TEXT           the page's title (default: the loader's file name)\n"
         "  --emulator DIR         the npm package \"emulators\" to copy (default: the\n"
         "                         build's web-npm/node_modules/emulators beside mkloader)\n"
         "Other:\n"
         "  --preview DIR          also run the loader on the emulated PC and write\n"
         "                         DIR/picture.png, credits.png, song.wav, song.png\n"
         "                         (the whole song, up to where it starts again) and\n"
         "                         show.mp4 (the whole run as video)\n"
         "  --video FILE           also run it and write the run as 1280x960 video with\n"
         "                         the music, every frame the adapter scans out: .mp4\n"
         "                         (H.264, AAC), .webm (VP9, Opus) or .mkv (FFV1, FLAC:\n"
         "                         lossless); may be given more than once\n"
         "  --template EXE         the loader to start from (default: the build's\n"
         "                         loader/LOADER_TEMPLATE.EXE beside mkloader; its ELF,\n"
         "                         same name with .ELF, lies beside it)\n"
         "  -q                     no warnings\n"
         "  -v                     tell what it does\n"
         "  -h, --help             this text\n"
         "\n"
         "The song may have up to 65,536 bytes less the FM driver image's size modulo\n"
         "16: " +
         tools::with_commas(kit::cmf::max_file_bytes) +
         " bytes with this build's driver. A problem with a file is\n"
         "one line naming the file (exit 1, nothing written); a wrong option is one\n"
         "line too (exit 2).\n"
         "\n"
         "Example:\n"
         "  mkloader --picture art.png --credits thanks.ans --song tune.mid -o MY.EXE\n";
}

namespace {

// "1,2,10": MIDI channels as people count them, 0-15 as the file does.
std::vector<int> parse_channels(const std::string& text, const std::string& option) {
  // Keeps the order of the list, which --priority depends on: "10,1" gives 9, 0 and not 0, 9.
  std::vector<int> channels;
  std::size_t at = 0;
  // Leaves by the return at the last item or by a throw. A trailing comma, as in "1,", yields one
  // more, empty item, which is refused like an empty list.
  while (true) {
    std::size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    std::size_t used = 0;
    int c = 0;
    // stoi throws both for text without a number and for one too large for int; used = 0 turns
    // either into the same message below. For "2x" it doesn't throw but stops at used = 1, which
    // differs from the item's size of 2. Leading blanks count as used, so "1, 2" in one argument
    // is accepted.
    try {
      c = std::stoi(item, &used);
    } catch (const std::exception&) { used = 0; }
    if (item.empty() || used != item.size() || c < 1 || c > 16)
      throw UsageError(option + " takes MIDI channels 1-16 separated by commas, not '" + text + "'");
    // Compares the numbers, not the spelling, so "1,01" is a duplicate too. The list holds 0-15,
    // hence c - 1.
    if (std::find(channels.begin(), channels.end(), c - 1) != channels.end())
      throw UsageError(option + " lists channel " + item + " twice");
    channels.push_back(c - 1);
    if (comma == std::string::npos) return channels;
    at = comma + 1;
  }
}

// Takes fractions: "1.5" is 1.5 seconds, while "1.5s" is refused because the number ends before
// the text does. The upper limit of 86400 is one day.
double parse_seconds(const std::string& text, const std::string& option, bool zero_allowed) {
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) { used = 0; }
  // stod also reads "nan" and "inf". Every comparison with NaN is false, so !(v >= 0) refuses it
  // where v < 0 would let it pass; infinity fails the upper limit. The used == 0 test is needed
  // for an empty text, whose size is 0 too and whose v of 0 would otherwise do for --from.
  if (used == 0 || used != text.size() || !(v >= 0) || v > 86400 || (!zero_allowed && v == 0))
    throw UsageError(option + " takes seconds, " + (zero_allowed ? "0" : "more than 0") + " to 86400, not '" +
                     text + "'");
  return v;
}

// Both limits are included. With base 16 the message names the fixed range 01-7F instead of low
// and high, so another hexadecimal option with other limits needs its own wording.
int parse_int(const std::string& text, int low, int high, const std::string& option, int base = 10) {
  std::size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used, base);
  } catch (const std::exception&) { used = 0; }
  if (used == 0 || used != text.size() || v < low || v > high)
    throw UsageError(option +
                     (base == 16 ? " takes a hexadecimal attribute 01-7F"
                                 : " takes a number " + std::to_string(low) + "-" + std::to_string(high)) +
                     ", not '" + text + "'");
  // Nothing is lost here: v lies between two int limits by now, even where long is wider.
  return int(v);
}

// ANSI art's cursor goes no lower than row 1,000,000.
constexpr int max_credits_row = 1'000'000;

}  // namespace

// Two stages: the loop checks each option by itself and stores it, then the tests that involve
// several options run on the finished Settings. This way the order of the options doesn't matter:
// --dither may come before --quantize. The first problem found ends the parse.
Settings parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each call consumes an argument, so a branch must call this once and keep the result if it
    // needs it again, for instance in its message.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      // An empty string means no objection; otherwise the text is the message. The list holds the
      // short options of --help, so a new one belongs here as well.
      if (std::string problem = tools::option_value_problem(a, argv[i + 1], {"-o", "-q", "-v", "-h"});
          !problem.empty())
        throw UsageError(problem);
      // Moves i onto the value; the loop's own ++i then goes on to the next option.
      return argv[++i];
    };
    if (a == "--picture") s.picture = value();
    else if (a == "--credits") s.credits = value();
    else if (a == "--song") s.song = value();
    else if (a == "-o" || a == "--output") s.output = value();
    else if (a == "--quantize") s.picture_options.quantize = true;
    else if (a == "--dither") s.picture_options.dither = true;
    else if (a == "--fit") s.picture_options.fit = true;
    else if (a == "--background") {
      // v stays as typed for the message, and digits goes without the optional '#'.
      std::string v = value();
      std::string digits = v.starts_with('#') ? v.substr(1) : v;
      // Checked before converting, since stoul would take a sign or stop early at a wrong
      // character. After this test it can't throw.
      if (digits.size() != 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw UsageError("--background takes a colour RRGGBB in hexadecimal (000000 is black), not '" + v + "'");
      // Two digits a primary, red first: "FF8000" gives 255, 128, 0. The flag set afterwards tells
      // a black that was asked for from the default black.
      for (int k = 0; k < 3; ++k)
        s.picture_options.background[k] = std::uint8_t(std::stoul(digits.substr(2 * k, 2), nullptr, 16));
      s.picture_options.background_given = true;
    } else if (a == "--credits-colour" || a == "--credits-color") {
      std::string v = value();
      // Suffix and prefix are both optional: "1Fh", "0x1F" and "1F" all end as 1F. A bare "0x"
      // leaves an empty text, which parse_int refuses.
      if (v.size() > 2 && (v.ends_with('h') || v.ends_with('H'))) v.pop_back();
      if (v.starts_with("0x") || v.starts_with("0X")) v = v.substr(2);
      // Bit 7 would blink; a zero attribute hides the text.
      s.credits_options.text_colour = std::uint8_t(parse_int(v, 1, 0x7F, a, 16));
    } else if (a == "--credits-format") {
      std::string v = value();
      // The names come from the kit, so a format added there needs no change here. "auto" has no
      // branch of its own and goes through the same lookup.
      auto format = kit::credits_format_from_name(v);
      if (!format)
        throw UsageError("--credits-format takes auto, " + kit::credits_format_names() + ", not '" + v + "'");
      s.credits_options.format = *format;
    } else if (a == "--credits-encoding") {
      std::string v = value();
      // Unlike the formats, the encodings are spelled out in the message and in usage(), so a new
      // one must be added in both.
      auto encoding = kit::credits_encoding_from_name(v);
      if (!encoding) throw UsageError("--credits-encoding takes auto, utf8 or cp437, not '" + v + "'");
      s.credits_options.encoding = *encoding;
    } else if (a == "--credits-rows") s.credits_options.first_row = parse_int(value(), 1, max_credits_row, a);
    else if (a == "--tps")
      s.song_options.ticks_per_second =
          parse_int(value(), kit::cmf::min_ticks_per_second, kit::cmf::max_ticks_per_second, a);
    else if (a == "--instrument") {
      std::string v = value();
      // Splits at the first '=', so the file name may contain more of them: "40=a=b.sbi" is
      // program 40 with the file a=b.sbi. An empty program, as in "=a.sbi", passes here and is
      // refused by parse_int.
      auto eq = v.find('=');
      if (eq == std::string::npos || eq + 1 == v.size())
        throw UsageError("--instrument takes PROGRAM=FILE.SBI, not '" + v + "'");
      int program = parse_int(v.substr(0, eq), 0, 127, "--instrument's PROGRAM");
      // emplace doesn't replace an existing entry and returns false in second, which is how a
      // repeated program shows. Keys are numbers, so "7=" and "07=" collide.
      if (!s.song_options.instruments.emplace(program, v.substr(eq + 1)).second)
        throw UsageError("--instrument gives program " + std::to_string(program) + " twice");
    } else if (a == "--bank") s.song_options.bank = value();
    else if (a == "--channels") s.song_options.channels = parse_channels(value(), a);
    else if (a == "--priority") s.song_options.priority = parse_channels(value(), a);
    else if (a == "--no-rhythm") s.song_options.rhythm = false;
    else if (a == "--from") s.song_options.from = parse_seconds(value(), a, true);
    else if (a == "--length") s.song_options.length = parse_seconds(value(), a, false);
    else if (a == "--preview") s.preview_dir = value();
    else if (a == "--video") s.videos.push_back(value());
    else if (a == "--template") s.template_exe = value();
    else if (a == "--web") s.web_dir = value();
    else if (a == "--title") s.title = value(), s.title_given = true;
    else if (a == "--emulator") s.emulator_dir = value();
    else if (a == "-q") s.quiet = true;
    else if (a == "-v") s.verbose = true;
    else throw UsageError("unknown " + std::string(a.starts_with("-") ? "option " : "argument ") + a);
  }
  if (s.picture.empty()) throw UsageError("--picture FILE is missing");
  if (s.credits.empty()) throw UsageError("--credits FILE is missing");
  if (s.song.empty()) throw UsageError("--song FILE is missing");
  // Either target is enough: --web alone makes just the page's folder.
  if (s.output.empty() && s.web_dir.empty()) throw UsageError("-o OUT.EXE (or --web DIR) is missing");
  // Without a page these options would have no effect, so they are refused rather than ignored.
  // With both given, the message names --title.
  if (s.web_dir.empty() && (s.title_given || !s.emulator_dir.empty()))
    throw UsageError(std::string(s.title_given ? "--title" : "--emulator") + " needs --web DIR");
  if (s.title_given)
    if (std::string problem = web::title_problem(s.title); !problem.empty())
      throw UsageError("--title: " + problem);
  if (s.picture_options.dither && !s.picture_options.quantize) throw UsageError("--dither needs --quantize");
  if (s.quiet && s.verbose) throw UsageError("-q and -v exclude each other");
  // A video's format is its name's: another extension is a wrong option.
  for (const auto& v : s.videos) {
    // The kit reports a bad name with an exception of its own; rethrown as UsageError it counts as
    // a wrong option (exit 2), not as a problem with a file (exit 1).
    try {
      kit::check_video_format(v);
    } catch (const std::exception& e) { throw UsageError(e.what()); }
  }
  // From here on the three inputs have names and at least one of output and web_dir is set.
  // Whether the files exist is not tested by parse itself.
  return s;
}

}  // namespace mkloader
