// mkcmf: our song notation -> a Creative Music File (CMF 1.1).
#include "song/song_compile.h"

// Compiles one notation file into one CMF file. The help text is a std::string built before main
// runs, because the size limit in it is formatted from the constant instead of being typed in;
// main then hands it to run_tool with the function that does the work. That function registers
// both paths, compiles the whole song in memory and commits last.
static const std::string usage =
    std::string(
        "usage: mkcmf INPUT.txt SONG.cmf\n"
        "\n"
        "Compiles a song written in a small text notation into a CMF 1.1 file.\n"
        "A '#' at the start of a line or after a space starts a comment.\n"
        "Commands, one a line:\n"
        "  tps 96                 clock ticks per second, 19-32767 (default 96)\n"
        "  tempo 120              quarter notes a minute, 30-600 (default 120)\n"
        "  instrument NAME b0 .. b10\n"
        "                         11 hex register bytes, modulator then carrier:\n"
        "                         20h 20h 40h 40h 60h 60h 80h 80h E0h E0h, then C0h\n"
        "                         (feedback, connection); program = definition order\n"
        "  voice NAME instrument=INAME [channel=0-15] [gate=1-100] [velocity=1-127]\n"
        "                         one monophonic part on its own MIDI channel (default:\n"
        "                         the lowest free one); gate = percent of each note's\n"
        "                         length that sounds (default 90); at most 9 voices\n"
        "  NAME: notes...         appends notes to voice NAME; any number of lines\n"
        "Notes: letter, optional # or b, optional octave 0-8 (c4 = middle C, MIDI 60;\n"
        "default: the voice's previous octave, at first 4), optional /value: 1 2 3 4 6\n"
        "8 12 16 24 32 48 64 (1/N of a whole note), dots and sums allowed: c#4/8.\n"
        "a3/2+8 (default: the voice's previous value, at first /4). Rests: r/4.\n"
        "Highest note f#8 (MIDI 114). '|' is a bar line for the reader. [ ... ]xN plays\n"
        "a group N times in all (1-99; a bare ] means twice); groups nest.\n"
        "\n"
        "Output: header 28h bytes (v1.1), the 16-byte instrument records, then the\n"
        "music: a program change per voice at tick 0, notes from tick 1, note offs as\n"
        "9n kk 00, running status, and a closing FF 2F 00 at the end of the longest\n"
        "voice. The file may have at most ") +
    tools::with_commas(kit::cmf::max_file_bytes) +
    " bytes (65,536 less the FM\n"
    "driver image's size modulo 16: the loader keeps the song right after it).\n";

int main(int argc, char** argv) {
  // The 2 is the number of file names the function uses, a[0] and a[1]; it indexes them without a
  // test of its own, so the two must change together.
  return tools::run_tool("mkcmf", argc, argv, 2, usage, [](const std::vector<std::string>& a) {
    tools::PendingOutputs out;
    // Input and output are both made known before the read, so that an unusable output is found
    // before any work is done.
    out.reads(a[0]);
    out.check(a[1]);
    tools::Bytes src = tools::read_file(a[0], tools::song_input);
    // No limit is passed, so the default largest_song applies, where the kit's notation reader
    // passes the limit from its options. A Failure thrown here leaves the function before commit.
    out.add(a[1], mkcmf::compile_song(std::string(src.begin(), src.end()), a[0]));
    out.commit();
  });
}
