// Our own character set. Letters, digits and symbols of text weight are
// drawn on a 5x8 grid (seven rows above the baseline and one descender row)
// and set into the 8x16 cell with a blank top row, each body row doubled and
// the descender row once, so that the cell's last row is the only one a
// descender reaches. Pictures that need the whole cell width or single-row
// detail (card suits, faces, arrows, fractions) are drawn pixel for pixel.
// Accented letters are composed from their base letter and a drawn accent,
// so that they keep its look. Shades, blocks and line drawing characters are
// computed to fill the cell edge to edge, so that they join across
// neighbouring cells as on a real screen.
#include "font8x16.h"

namespace pcsim {
namespace {

struct GridGlyph {
  uint8_t code;
  const char* rows;  // eight rows of five cells, '#' set, separated by blanks
};

constexpr GridGlyph kAscii[] = {
    {'!', "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. ....."},
    {'"', ".#.#. .#.#. .#.#. ..... ..... ..... ..... ....."},
    {'#', ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#. ....."},
    {'$', "..#.. .#### #.#.. .###. ..#.# ####. ..#.. ....."},
    {'%', "##... ##..# ...#. ..#.. .#... #..## ...## ....."},
    {'&', ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# ....."},
    {'\'', "..#.. ..#.. .#... ..... ..... ..... ..... ....."},
    {'(', "...#. ..#.. .#... .#... .#... ..#.. ...#. ....."},
    {')', ".#... ..#.. ...#. ...#. ...#. ..#.. .#... ....."},
    {'*', "..... ..#.. #.#.# .###. #.#.# ..#.. ..... ....."},
    {'+', "..... ..#.. ..#.. ##### ..#.. ..#.. ..... ....."},
    {',', "..... ..... ..... ..... ..... .##.. ..#.. .#..."},
    {'-', "..... ..... ..... ##### ..... ..... ..... ....."},
    {'.', "..... ..... ..... ..... ..... .##.. .##.. ....."},
    {'/', "..... ....# ...#. ..#.. .#... #.... ..... ....."},
    {'0', ".###. #...# #..## #.#.# ##..# #...# .###. ....."},
    {'1', "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. ....."},
    {'2', ".###. #...# ....# ...#. ..#.. .#... ##### ....."},
    {'3', "##### ...#. ..#.. ...#. ....# #...# .###. ....."},
    {'4', "...#. ..##. .#.#. #..#. ##### ...#. ...#. ....."},
    {'5', "##### #.... ####. ....# ....# #...# .###. ....."},
    {'6', "..##. .#... #.... ####. #...# #...# .###. ....."},
    {'7', "##### ....# ...#. ..#.. .#... .#... .#... ....."},
    {'8', ".###. #...# #...# .###. #...# #...# .###. ....."},
    {'9', ".###. #...# #...# .#### ....# ...#. .##.. ....."},
    {':', "..... .##.. .##.. ..... .##.. .##.. ..... ....."},
    {';', "..... .##.. .##.. ..... .##.. .##.. ..#.. .#..."},
    {'<', "...#. ..#.. .#... #.... .#... ..#.. ...#. ....."},
    {'=', "..... ..... ##### ..... ##### ..... ..... ....."},
    {'>', ".#... ..#.. ...#. ....# ...#. ..#.. .#... ....."},
    {'?', ".###. #...# ....# ...#. ..#.. ..... ..#.. ....."},
    {'@', ".###. #...# ....# .##.# #.#.# #.#.# .###. ....."},
    {'A', ".###. #...# #...# ##### #...# #...# #...# ....."},
    {'B', "####. #...# #...# ####. #...# #...# ####. ....."},
    {'C', ".###. #...# #.... #.... #.... #...# .###. ....."},
    {'D', "###.. #..#. #...# #...# #...# #..#. ###.. ....."},
    {'E', "##### #.... #.... ####. #.... #.... ##### ....."},
    {'F', "##### #.... #.... ####. #.... #.... #.... ....."},
    {'G', ".###. #...# #.... #.### #...# #...# .#### ....."},
    {'H', "#...# #...# #...# ##### #...# #...# #...# ....."},
    {'I', ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. ....."},
    {'J', "..### ...#. ...#. ...#. ...#. #..#. .##.. ....."},
    {'K', "#...# #..#. #.#.. ##... #.#.. #..#. #...# ....."},
    {'L', "#.... #.... #.... #.... #.... #.... ##### ....."},
    {'M', "#...# ##.## #.#.# #.#.# #...# #...# #...# ....."},
    {'N', "#...# #...# ##..# #.#.# #..## #...# #...# ....."},
    {'O', ".###. #...# #...# #...# #...# #...# .###. ....."},
    {'P', "####. #...# #...# ####. #.... #.... #.... ....."},
    {'Q', ".###. #...# #...# #...# #.#.# #..#. .##.# ....."},
    {'R', "####. #...# #...# ####. #.#.. #..#. #...# ....."},
    {'S', ".#### #.... #.... .###. ....# ....# ####. ....."},
    {'T', "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ....."},
    {'U', "#...# #...# #...# #...# #...# #...# .###. ....."},
    {'V', "#...# #...# #...# #...# #...# .#.#. ..#.. ....."},
    {'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. ....."},
    {'X', "#...# #...# .#.#. ..#.. .#.#. #...# #...# ....."},
    {'Y', "#...# #...# #...# .#.#. ..#.. ..#.. ..#.. ....."},
    {'Z', "##### ....# ...#. ..#.. .#... #.... ##### ....."},
    {'[', ".###. .#... .#... .#... .#... .#... .###. ....."},
    {'\\', "..... #.... .#... ..#.. ...#. ....# ..... ....."},
    {']', ".###. ...#. ...#. ...#. ...#. ...#. .###. ....."},
    {'^', "..#.. .#.#. #...# ..... ..... ..... ..... ....."},
    {'_', "..... ..... ..... ..... ..... ..... ..... #####"},
    {'`', ".#... ..#.. ...#. ..... ..... ..... ..... ....."},
    {'a', "..... ..... .###. ....# .#### #...# .#### ....."},
    {'b', "#.... #.... #.##. ##..# #...# #...# ####. ....."},
    {'c', "..... ..... .###. #.... #.... #...# .###. ....."},
    {'d', "....# ....# .##.# #..## #...# #...# .#### ....."},
    {'e', "..... ..... .###. #...# ##### #.... .###. ....."},
    {'f', "..##. .#..# .#... ###.. .#... .#... .#... ....."},
    {'g', "..... ..... .#### #...# #...# .#### ....# .###."},
    {'h', "#.... #.... #.##. ##..# #...# #...# #...# ....."},
    {'i', "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. ....."},
    {'j', "...#. ..... ..##. ...#. ...#. ...#. #..#. .##.."},
    {'k', "#.... #.... #..#. #.#.. ##... #.#.. #..#. ....."},
    {'l', ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. ....."},
    {'m', "..... ..... ##.#. #.#.# #.#.# #...# #...# ....."},
    {'n', "..... ..... #.##. ##..# #...# #...# #...# ....."},
    {'o', "..... ..... .###. #...# #...# #...# .###. ....."},
    {'p', "..... ..... ####. #...# #...# ####. #.... #...."},
    {'q', "..... ..... .##.# #..## #...# .#### ....# ....#"},
    {'r', "..... ..... #.##. ##..# #.... #.... #.... ....."},
    {'s', "..... ..... .###. #.... .###. ....# ####. ....."},
    {'t', ".#... .#... ###.. .#... .#... .#..# ..##. ....."},
    {'u', "..... ..... #...# #...# #...# #..## .##.# ....."},
    {'v', "..... ..... #...# #...# #...# .#.#. ..#.. ....."},
    {'w', "..... ..... #...# #...# #.#.# #.#.# .#.#. ....."},
    {'x', "..... ..... #...# .#.#. ..#.. .#.#. #...# ....."},
    {'y', "..... ..... #...# #...# #...# .#### ....# .###."},
    {'z', "..... ..... ##### ...#. ..#.. .#... ##### ....."},
    {'{', "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#. ....."},
    {'|', "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ....."},
    {'}', ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#... ....."},
    {'~', "..... ..... .#... #.#.# ...#. ..... ..... ....."},
};

// The rest of code page 437 that reads as text, on the same grid.
constexpr GridGlyph kSymbols[] = {
    {0x13, ".#.#. .#.#. .#.#. .#.#. .#.#. ..... .#.#. ....."},  // double exclamation
    {0x14, ".#### #.#.# #.#.# .##.# ..#.# ..#.# ..#.# ....."},  // pilcrow
    {0x15, ".###. #.... .###. #...# .###. ....# .###. ....."},  // section sign
    {0x1C, "..... ..... ..... #.... #.... ##### ..... ....."},  // right angle
    {0x7F, "..... ..#.. .#.#. #...# #...# #...# ##### ....."},  // house
    {0x9B, "..... ..#.. .###. #.#.# #.#.. #.#.# .###. ..#.."},  // cent
    {0x9C, "..##. .#..# .#... ###.. .#... ##... #.### ....."},  // pound
    {0x9D, "#...# .#.#. ..#.. ##### ..#.. ##### ..#.. ....."},  // yen
    {0x9F, "...## ..#.. ..#.. .###. ..#.. ..#.. ..#.. ##..."},  // florin
    {0xA6, ".###. ....# .#### #...# .#### ..... ##### ....."},  // feminine ordinal
    {0xA7, ".###. #...# #...# #...# .###. ..... ##### ....."},  // masculine ordinal
    {0xA9, "..... ..... ..... ##### #.... #.... ..... ....."},  // reversed not
    {0xAA, "..... ..... ..... ##### ....# ....# ..... ....."},  // not
    {0xAE, "..... ..... ..#.# .#.#. #.#.. .#.#. ..#.# ....."},  // left guillemet
    {0xAF, "..... ..... #.#.. .#.#. ..#.# .#.#. #.#.. ....."},  // right guillemet
    {0xE0, "..... ..... .##.# #..#. #..#. #..#. .##.# ....."},  // alpha
    {0xE1, ".##.. #..#. #.#.. #..#. #...# #...# #.##. #...."},  // sharp s, also beta
    {0xE2, "##### #.... #.... #.... #.... #.... #.... ....."},  // Gamma
    {0xE3, "..... ..... ##### .#.#. .#.#. .#.#. .#..# ....."},  // pi
    {0xE4, "##### #.... .#... ..#.. .#... #.... ##### ....."},  // Sigma
    {0xE5, "..... ..... .#### #..#. #...# #...# .###. ....."},  // sigma
    {0xE6, "..... ..... #...# #...# #...# #..## ###.# #...."},  // micro
    {0xE7, "..... ..... .#### #.#.. ..#.. ..#.. ...#. ....."},  // tau
    {0xE8, "..#.. .###. #.#.# #.#.# #.#.# .###. ..#.. ....."},  // Phi
    {0xE9, ".###. #...# #...# ##### #...# #...# .###. ....."},  // Theta
    {0xEA, ".###. #...# #...# #...# .#.#. .#.#. ##.## ....."},  // Omega
    {0xEB, "..##. .#... ..#.. .###. #...# #...# .###. ....."},  // delta
    {0xED, "..... ....# .###. #.#.# #.#.# .###. #.... ....."},  // phi
    {0xEE, "..... ..... .###. #.... ###.. #.... .###. ....."},  // epsilon
    {0xEF, "..... .###. #...# #...# #...# #...# #...# ....."},  // intersection
    {0xF0, "..... ##### ..... ##### ..... ##### ..... ....."},  // identical to
    {0xF1, "..#.. ..#.. ##### ..#.. ..#.. ..... ##### ....."},  // plus-minus
    {0xF2, ".#... ..#.. ...#. ..#.. .#... ..... ##### ....."},  // greater or equal
    {0xF3, "...#. ..#.. .#... ..#.. ...#. ..... ##### ....."},  // less or equal
    {0xF6, "..... ..#.. ..... ##### ..... ..#.. ..... ....."},  // division
    {0xF8, ".##.. #..#. .##.. ..... ..... ..... ..... ....."},  // degree
    {0xFB, "...## ...#. ...#. ...#. #.#.. .##.. ..#.. ....."},  // square root
    {0xFC, "###.. #..#. #..#. #..#. ..... ..... ..... ....."},  // superscript n
    {0xFD, ".##.. #..#. ..#.. .#... ####. ..... ..... ....."},  // superscript two
};

constexpr bool grid_table_well_formed(const GridGlyph* table, int n) {
  for (int k = 0; k < n; ++k) {
    const char* rows = table[k].rows;
    for (int i = 0; i < 47; ++i) {
      char c = rows[i];
      bool ok = (i % 6 == 5) ? c == ' ' : (c == '#' || c == '.');
      if (!ok) return false;
    }
    if (rows[47] != 0) return false;
  }
  return true;
}
static_assert(grid_table_well_formed(kAscii, sizeof kAscii / sizeof kAscii[0]) &&
                  grid_table_well_formed(kSymbols, sizeof kSymbols / sizeof kSymbols[0]),
              "each glyph is eight rows of five cells");
static_assert(sizeof kAscii / sizeof kAscii[0] == 94, "21h-7Eh");

// Pictures drawn in cell pixels: rows of eight, the first at cell row `top`.
// The letters among them, too wide for the grid, repeat each row to keep
// the text's two-row strokes.
struct Picture {
  uint8_t code;
  uint8_t top;
  const char* rows;  // rows of eight cells, '#' set, separated by blanks
};

// clang-format off
constexpr Picture kPictures[] = {
    {0x01, 3, "..####.. .#....#. #.#..#.# #......# #.#..#.# #..##..# .#....#. ..####.."},  // face
    {0x02, 3, "..####.. .######. ##.##.## ######## ##.##.## ###..### .######. ..####.."},  // solid face
    {0x03, 4, ".##.##.. #######. #######. #######. .#####.. ..###... ...#...."},            // heart
    {0x04, 4, "...#.... ..###... .#####.. #######. .#####.. ..###... ...#...."},            // diamond
    {0x05, 3, "..###... .#####.. ..###... ##.#.##. #######. ##.#.##. ...#.... ..###..."},   // club
    {0x06, 3, "...#.... ..###... .#####.. #######. #######. .#.#.#.. ...#.... ..###..."},   // spade
    {0x07, 5, "..####.. .######. .######. .######. .######. ..####.."},                     // bullet
    {0x09, 5, "..####.. .##..##. .#....#. .#....#. .##..##. ..####.."},                     // circle
    {0x0B, 2, "....#### ......## .....#.# ....#..# .###.... #...#... #...#... #...#... .###...."},  // male
    {0x0C, 2, "..###... .#...#.. .#...#.. .#...#.. ..###... ...#.... .#####.. ...#.... ...#...."},  // female
    {0x0D, 2, "...##... ...#.#.. ...#..#. ...#.... ...#.... ...#.... .###.... ####.... .##....."},  // note
    {0x0E, 2, "..###### ..#....# ..###### ..#....# ..#....# ..#....# ..#....# .##...## ###..### .#....#."},  // two notes
    {0x0F, 3, "...#.... #..#..#. .#####.. .#...#.. ##...##. .#...#.. .#####.. #..#..#. ...#...."},  // sun
    {0x10, 3, "#....... ##...... ####.... ######.. #######. ######.. ####.... ##...... #......."},  // right pointer
    {0x12, 2, "...#.... ..###... .#.#.#.. ...#.... ...#.... ...#.... ...#.... .#.#.#.. ..###... ...#...."},  // up-down arrow
    {0x16, 9, "#######. #######. #######. #######."},                                       // thick bar
    {0x17, 1, "...#.... ..###... .#.#.#.. ...#.... ...#.... ...#.... ...#.... .#.#.#.. ..###... ...#.... ........ #######."},  // up-down arrow with base
    {0x18, 2, "...#.... ..###... .#.#.#.. #..#..#. ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#...."},  // up arrow
    {0x1A, 5, "....#... .....#.. #######. .....#.. ....#..."},                              // right arrow
    {0x1D, 5, "..#..#.. .#....#. ######## .#....#. ..#..#.."},                              // left-right arrow
    {0x1E, 4, "...#.... ...#.... ..###... ..###... .#####.. .#####.. #######. #######."},   // up pointer
    {0x91, 5, ".##.##.. .##.##.. ...#..#. ...#..#. .######. .######. #..#.... #..#.... .##.###. .##.###."},  // ae
    {0x92, 1, ".######. .######. #..#.... #..#.... #..#.... #..#.... ######.. ######.. #..#.... #..#.... #..#.... #..#.... #..####. #..####."},  // AE
    {0x9E, 1, "###..... ###..... #..#.#.. #..#.#.. #..####. #..####. ###..#.. ###..#.. #....#.. #....#.. #....#.# #....#.# #.....#. #.....#."},  // peseta
    {0xAB, 1, ".#...... ##...... .#....#. .#...#.. ###.#... ...#.... ..#..... .#.###.. #.#...#. ......#. ....##.. ...#.... ..#####."},  // one half
    {0xAC, 1, ".#...... ##...... .#....#. .#...#.. ###.#... ...#.... ..#..... .#...#.. #...##.. ...#.#.. ..#..#.. ..#####. .....#.."},  // one quarter
    {0xEC, 6, ".##.##.. #..#..#. #..#..#. .##.##.."},                                       // infinity
    // The integral halves run to the cell edge so that they join when set
    // one above the other.
    {0xF4, 2, "....##.. ...#..#. ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#...."},
    {0xF5, 0, "...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... ...#.... #..#.... .##....."},
    {0xF7, 4, ".##..... #..#..#. ....##.. ........ .##..... #..#..#. ....##.."},  // almost equal
    {0xF9, 6, "...##... ..####.. ..####.. ...##..."},                                       // bullet operator
    {0xFA, 7, "...##... ...##..."},                                                         // middle dot
};
// clang-format on

constexpr bool pictures_well_formed() {
  for (const Picture& p : kPictures) {
    int n = 0;
    for (const char* s = p.rows;; s += 9, ++n) {
      for (int i = 0; i < 8; ++i)
        if (s[i] != '#' && s[i] != '.') return false;
      if (s[8] == 0) break;
      if (s[8] != ' ') return false;
    }
    if (p.top + n + 1 > 16) return false;
  }
  return true;
}
static_assert(pictures_well_formed(), "pictures are rows of eight cells inside the cell");

// Glyphs that are another one turned over: the arrows and pointers that
// face the other way, the inverted bullet and circle, and the Spanish
// opening marks, which are the closing ones turned upside down.
enum class Turn { kMirror, kFlip, kRotate, kInvert };
constexpr struct {
  uint8_t code, from;
  Turn turn;
} kTurned[] = {
    {0x08, 0x07, Turn::kInvert}, {0x0A, 0x09, Turn::kInvert}, {0x11, 0x10, Turn::kMirror},
    {0x19, 0x18, Turn::kFlip},   {0x1B, 0x1A, Turn::kMirror}, {0x1F, 0x1E, Turn::kFlip},
    {0xA8, '?', Turn::kRotate},  {0xAD, '!', Turn::kRotate},
};

// Accents, three rows of cell pixels over the letter's centre column; the
// cedilla is one row under it.
enum Accent { kAcute, kGrave, kCircumflex, kDiaeresis, kRing, kTilde, kCedilla };
constexpr const char* kAccentRows[] = {
    ".....#.. ....#... ...#....",  // acute
    ".#...... ..#..... ...#....",  // grave
    "...#.... ..#.#... .#...#..",  // circumflex
    "........ .#...#.. .#...#..",  // diaeresis
    "..###... ..#.#... ..###...",  // ring
    "........ ..##.#.. .#.##...",  // tilde
    "...##...",                    // cedilla
};

// clang-format off
constexpr struct {
  uint8_t code;
  char base;  // 'i' stands for the dotless i
  Accent accent;
} kAccented[] = {
    {0x80, 'C', kCedilla},    {0x81, 'u', kDiaeresis},  {0x82, 'e', kAcute},      {0x83, 'a', kCircumflex},
    {0x84, 'a', kDiaeresis},  {0x85, 'a', kGrave},      {0x86, 'a', kRing},       {0x87, 'c', kCedilla},
    {0x88, 'e', kCircumflex}, {0x89, 'e', kDiaeresis},  {0x8A, 'e', kGrave},      {0x8B, 'i', kDiaeresis},
    {0x8C, 'i', kCircumflex}, {0x8D, 'i', kGrave},      {0x8E, 'A', kDiaeresis},  {0x8F, 'A', kRing},
    {0x90, 'E', kAcute},      {0x93, 'o', kCircumflex}, {0x94, 'o', kDiaeresis},  {0x95, 'o', kGrave},
    {0x96, 'u', kCircumflex}, {0x97, 'u', kGrave},      {0x98, 'y', kDiaeresis},  {0x99, 'O', kDiaeresis},
    {0x9A, 'U', kDiaeresis},  {0xA0, 'a', kAcute},      {0xA1, 'i', kAcute},      {0xA2, 'o', kAcute},
    {0xA3, 'u', kAcute},      {0xA4, 'n', kTilde},      {0xA5, 'N', kTilde},
};
// clang-format on

// Line drawing characters B3h-DAh: the weight of the arm going up, down,
// left and right from the cell's centre (0 none, 1 single, 2 double).
constexpr uint8_t kBoxArms[][4] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0},  // B3-B8
    {2, 2, 2, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0},  // B9-BE
    {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1},  // BF-C4
    {1, 1, 1, 1}, {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2},  // C5-CA
    {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1},  // CB-D0
    {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1},  // D1-D6
    {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},                              // D7-DA
};

using Glyph = std::array<uint8_t, 16>;

uint8_t pixel_row(const char* cells) {
  uint8_t bits = 0;
  for (int x = 0; x < 8; ++x)
    if (cells[x] == '#') bits |= uint8_t(0x80 >> x);
  return bits;
}

uint8_t reversed(uint8_t bits) {
  uint8_t r = 0;
  for (int x = 0; x < 8; ++x)
    if (bits & (1 << x)) r |= uint8_t(0x80 >> x);
  return r;
}

struct Font {
  std::array<Glyph, 256> glyphs{};

  static void set(Glyph& g, int x, int y) { g[y] |= uint8_t(0x80 >> x); }

  static Glyph from_grid(const char* rows) {
    Glyph g{};
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 5; ++x) {
        if (rows[r * 6 + x] != '#') continue;
        if (r < 7) {
          set(g, x + 1, 1 + 2 * r);
          set(g, x + 1, 2 + 2 * r);
        } else set(g, x + 1, 15);
      }
    return g;
  }

  static Glyph from_picture(const Picture& p) {
    Glyph g{};
    for (int y = p.top;; ++y) {
      const char* cells = p.rows + 9 * (y - p.top);
      g[y] = pixel_row(cells);
      if (cells[8] == 0) break;
    }
    return g;
  }

  static Glyph turned(const Glyph& from, Turn turn) {
    Glyph g{};
    for (int y = 0; y < 16; ++y) {
      switch (turn) {
        case Turn::kMirror: g[y] = reversed(from[y]); break;
        case Turn::kFlip: g[y] = from[15 - y]; break;
        // Turning a letter moves it one column right of the text's
        // columns 1-5; shift it back.
        case Turn::kRotate: g[y] = uint8_t(reversed(from[15 - y]) << 1); break;
        case Turn::kInvert: g[y] = uint8_t(~from[y]); break;
      }
    }
    return g;
  }

  // A capital fills the cell from row 1, so an accent above it needs room:
  // its top three grid rows are set once instead of twice, which keeps
  // the lower body unchanged and frees rows 0-3. A small letter has room
  // above its x-height already; the dot of the i gives way to the accent.
  static Glyph accented(Glyph g, Accent accent, bool capital) {
    const char* rows = kAccentRows[accent];
    if (accent == kCedilla) {
      g[15] |= pixel_row(rows);
      return g;
    }
    int top;
    if (capital) {
      const Glyph body = g;
      for (int r = 0; r < 3; ++r) g[4 + r] = body[1 + 2 * r];
      g[0] = g[1] = g[2] = g[3] = 0;
      top = 0;
    } else {
      for (int y = 0; y < 5; ++y) g[y] = 0;
      top = 1;
    }
    for (int r = 0; r < 3; ++r) g[top + r] |= pixel_row(rows + 9 * r);
    return g;
  }

  static Glyph box(const uint8_t arms[4]) {
    // Single lines run along column 3 and row 7; double lines along
    // columns 2 and 4 and rows 6 and 8. Each arm runs from the cell edge to
    // the centre line.
    constexpr int cx = 3, cy = 7;
    Glyph g{};
    auto offsets = [](uint8_t weight, int* out) {
      if (weight == 1) {
        out[0] = 0;
        return 1;
      }
      out[0] = -1;
      out[1] = 1;
      return 2;
    };
    int off[2];
    if (arms[0])
      for (int n = offsets(arms[0], off), i = 0; i < n; ++i)
        for (int y = 0; y <= cy; ++y) set(g, cx + off[i], y);
    if (arms[1])
      for (int n = offsets(arms[1], off), i = 0; i < n; ++i)
        for (int y = cy; y < 16; ++y) set(g, cx + off[i], y);
    if (arms[2])
      for (int n = offsets(arms[2], off), i = 0; i < n; ++i)
        for (int x = 0; x <= cx; ++x) set(g, x, cy + off[i]);
    if (arms[3])
      for (int n = offsets(arms[3], off), i = 0; i < n; ++i)
        for (int x = cx; x < 8; ++x) set(g, x, cy + off[i]);
    return g;
  }

  Font() {
    // 00h, 20h and FFh stay blank, as on the adapter.
    for (const GridGlyph& a : kAscii) glyphs[a.code] = from_grid(a.rows);
    for (const GridGlyph& s : kSymbols) glyphs[s.code] = from_grid(s.rows);
    for (const Picture& p : kPictures) glyphs[p.code] = from_picture(p);
    for (const auto& t : kTurned) glyphs[t.code] = turned(glyphs[t.from], t.turn);
    for (const auto& a : kAccented) {
      Glyph base = glyphs[uint8_t(a.base)];
      bool capital = a.base >= 'A' && a.base <= 'Z';
      glyphs[a.code] = accented(base, a.accent, capital);
    }
    glyphs[0xB0] = glyphs[0xB1] = glyphs[0xB2] = Glyph{};
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        bool quarter = (x + 2 * (y & 1)) % 4 == 0;
        if (quarter) set(glyphs[0xB0], x, y);
        if ((x + y) % 2 == 0) set(glyphs[0xB1], x, y);
        if (!quarter) set(glyphs[0xB2], x, y);
      }
    for (int c = 0xB3; c <= 0xDA; ++c) glyphs[c] = box(kBoxArms[c - 0xB3]);
    for (int y = 0; y < 16; ++y) {
      glyphs[0xDB][y] = 0xFF;                               // full block
      glyphs[0xDC][y] = y >= 8 ? 0xFF : 0x00;               // lower half
      glyphs[0xDD][y] = 0xF0;                               // left half
      glyphs[0xDE][y] = 0x0F;                               // right half
      glyphs[0xDF][y] = y < 8 ? 0xFF : 0x00;                // upper half
      glyphs[0xFE][y] = (y >= 5 && y <= 10) ? 0x3C : 0x00;  // small square
    }
  }
};

const Font& font() {
  static const Font f;
  return f;
}

}  // namespace

const std::array<uint8_t, 16>& cp437_glyph(uint8_t code) { return font().glyphs[code]; }

}  // namespace pcsim
