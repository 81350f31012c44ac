// mkcredits: a credits source text -> the loader's stored 80x25 text screen.
#include "credits/credits_convert.h"

// Builds one stored text screen from one text file. The help is a plain literal, as no number in
// it is computed: 80 x 25 cells of 2 bytes make the 4,000. An attribute byte is background times
// 16 plus foreground, so {fg=yellow,bg=1} and {attr=1Eh} give the same colour: 1 x 16 + 14 = 30 =
// 1Eh.
static const char usage[] =
    "usage: mkcredits INPUT.txt CREDITS.bin\n"
    "\n"
    "Builds the 4,000-byte 80x25 colour text screen (each cell a code page 437\n"
    "character byte, then its attribute byte) from a UTF-8 text file.\n"
    "\n"
    "Each line of the file is one screen row, from row 0; at most 23 rows of at\n"
    "most 80 characters (rows 23 and 24 are always blank: spaces on 0Fh). Cells\n"
    "a row does not reach, and rows not given, are spaces on the default colour.\n"
    "Every character must have a code page 437 glyph: ASCII, the blocks and\n"
    "shades (█ ▀ ▄ ▌ ▐ ░ ▒ ▓), box drawing, accented letters and so on.\n"
    "\n"
    "Colour markup, anywhere in a row, in braces, items separated by commas:\n"
    "  {fg=14}  {bg=blue}  {fg=yellow,bg=1}   foreground 0-15, background 0-7\n"
    "  {attr=1Eh}                             a whole attribute byte\n"
    "  {reset}                                back to the default colour\n"
    "  {fill} or {fill=▒}                     fill the rest of the row, current colour\n"
    "  {center}                               centre this row's text\n"
    "  {cp=DBh}                               one raw code page 437 byte\n"
    "  {{                                     a literal {\n"
    "Colours: black blue green cyan red magenta brown lightgray darkgray\n"
    "lightblue lightgreen lightcyan lightred lightmagenta yellow white, or 0-15.\n"
    "A colour holds to the end of its row; each row starts in the default\n"
    "colour. Blinking (background 8-15, attribute bit 7) is refused.\n"
    "\n"
    "Lines starting with @ are directives, before the first row:\n"
    "  @default fg=7,bg=0                     the default colour (else 0Fh)\n"
    "  @# text                                a comment (allowed anywhere)\n"
    "  @@...                                  a row that starts with @\n";

int main(int argc, char** argv) {
  // The function reads a[0] and a[1], which is why 2 arguments are asked for.
  return tools::run_tool("mkcredits", argc, argv, 2, usage, [](const std::vector<std::string>& a) {
    tools::PendingOutputs out;
    // The input is registered before the output is checked, so that the check can tell when both
    // name the same file.
    out.reads(a[0]);
    out.check(a[1]);
    tools::Bytes src = tools::read_file(a[0], tools::credits_input);
    // The bytes are copied as they are; the UTF-8 is still undecoded when build_credits gets it.
    std::string text(src.begin(), src.end());
    out.add(a[1], mkcredits::build_credits(text, a[0]));
    // Comes last, after the whole screen is built: an error thrown by the read or by build_credits
    // skips it.
    out.commit();
  });
}
