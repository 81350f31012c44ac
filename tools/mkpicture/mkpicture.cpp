// mkpicture: a 640x480 PNG -> the loader's stored picture and palette.
#include "picture/picture_convert.h"

// Worked numbers for the layout: pixel x = 10, y = 2 is byte 2*640+10 = 1290. For the colours, 128
// gives 31.6 and 130 gives 32.1, so both become 32.
static const char usage[] =
    "usage: mkpicture INPUT.png PICTURE.bin PALETTE.bin\n"
    "\n"
    "Converts a 640x480 PNG into the loader's stored picture and palette.\n"
    "  PICTURE.bin  307,200 bytes: one palette index a pixel, row by row from the\n"
    "               top, each row from the left (byte y*640+x).\n"
    "  PALETTE.bin  768 bytes: 256 entries of red, green, blue; entry i at byte 3i.\n"
    "\n"
    "Colours are reduced to the VGA DAC's 6 bits a primary: an 8-bit value v\n"
    "becomes round(v*63/255), 0-63, so colours that differ only in their low\n"
    "bits look alike on screen.\n"
    "\n"
    "An 8-bit (or smaller) palette PNG keeps its indices; palette entries beyond\n"
    "the PNG's palette are black. A truecolour or grey PNG may hold at most 256\n"
    "distinct colours; they get indices 0, 1, 2, ... in the order in which they\n"
    "first appear, rows from the top, each row from the left. 16-bit samples are\n"
    "cut to 8 bits first. Interlaced PNGs are fine; transparent pixels are not.\n"
    "Nothing is written unless both outputs can be.\n";

// The 3 is the number of arguments, in the order of the usage line: a[0] the PNG, a[1] the pixels,
// a[2] the palette.
int main(int argc, char** argv) {
  return tools::run_tool("mkpicture", argc, argv, 3, usage, [](const std::vector<std::string>& a) {
    tools::PendingOutputs out;
    out.reads(a[0]);
    // Both output names are checked before the PNG is read and converted.
    out.check(a[1]);
    out.check(a[2]);
    mkpicture::Picture pic = mkpicture::convert_png(tools::read_file(a[0], tools::picture_input), a[0]);
    out.add(a[1], std::move(pic.pixels));
    out.add(a[2], std::move(pic.palette));
    // Must stay last, after both add calls: an exception from reading or converting then leaves
    // before anything is committed, which keeps the usage text's promise of both files or none.
    out.commit();
  });
}
