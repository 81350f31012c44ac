// mkdusk: draws the show's picture, "Dusk over the Lake", as a 640x480
// palette PNG. Everything comes from this file (no input, no randomness but
// a fixed hash), so the build draws the same picture on every machine.
//
// Palette ramps: 0 black; 1-15 star greys; 16-47 far mountains; 48-63
// water; 64-127 sky; 128-191 near mountains; 192-223 sun; 224-255 chrome.
// Every gradient is a 4x4 Bayer dither between neighbouring ramp entries.
// Before writing, the picture is checked for the properties the loader's
// tests use to find a misplaced pixel (see assets/README.md).
#include <png.h>
#include <unistd.h>
#include "common/tool_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int W = 640, H = 480;
constexpr int horizon = 330;    // the sky ends, the far range stands on it
constexpr int waterline = 350;  // the near range's foot; the lake mirrors about it
constexpr double sun_x = 452, sun_y = 236, sun_r = 80;
constexpr double pi = 3.14159265358979323846;

// Ramps of the palette.
constexpr int stars = 1, far_base = 16, water_base = 48, sky_base = 64, near_base = 128, sun_base = 192,
              chrome_base = 224;

struct Rgb6 {
  double r, g, b;  // 0..63
};

std::array<Rgb6, 256> palette{};

Rgb6 mix(Rgb6 a, Rgb6 b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A ramp of `n` entries through the given colours, evenly spaced.
void ramp(int first, int n, std::initializer_list<Rgb6> stops) {
  std::vector<Rgb6> s(stops);
  for (int i = 0; i < n; ++i) {
    double t = double(i) / (n - 1) * double(s.size() - 1);
    std::size_t k = std::min(std::size_t(t), s.size() - 2);
    palette[std::size_t(first + i)] = mix(s[k], s[k + 1], t - double(k));
  }
}

void make_palette() {
  palette[0] = {0, 0, 0};
  ramp(stars, 15, {{22, 22, 30}, {63, 63, 63}});
  ramp(far_base, 32, {{14, 9, 26}, {30, 20, 42}, {46, 34, 54}});   // violet haze, dark to lit
  ramp(water_base, 16, {{3, 3, 12}, {14, 10, 30}, {34, 22, 40}});  // deep to glinting
  ramp(sky_base, 64, {{1, 2, 10}, {8, 6, 24}, {22, 10, 36}, {44, 14, 40}, {60, 30, 30}, {63, 44, 20}});
  ramp(near_base, 64, {{4, 2, 9}, {12, 5, 18}, {24, 10, 28}, {44, 20, 34}});     // dark purple to rose
  ramp(sun_base, 32, {{63, 60, 26}, {63, 44, 12}, {63, 24, 20}, {56, 10, 40}});  // yellow to magenta
  // Chrome: a white sky fading to blue, a hard dark horizon, gold to rust.
  ramp(chrome_base + 1, 14, {{63, 63, 63}, {42, 54, 63}, {16, 30, 58}});
  ramp(chrome_base + 15, 16, {{40, 22, 10}, {63, 50, 22}, {58, 30, 8}, {30, 10, 4}});
  palette[chrome_base] = {63, 63, 63};     // bevel: lit edge
  palette[chrome_base + 31] = {20, 6, 4};  // bevel: shaded edge
}

// Ordered dither: entry floor(v), or the next one where the fraction beats
// the 4x4 Bayer threshold of this pixel.
constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
int dither(double v, int x, int y, int first, int count) {
  double f = std::floor(v);
  int i = int(f) + ((v - f) * 16 > bayer[y & 3][x & 3] + 0.5 ? 1 : 0);
  return first + std::clamp(i, 0, count - 1);
}

uint32_t hash(uint32_t x) {
  x ^= x >> 16, x *= 0x7feb352d, x ^= x >> 15, x *= 0x846ca68b, x ^= x >> 16;
  return x;
}
double hash01(uint32_t x) { return double(hash(x) & 0xFFFFFF) / double(0x1000000); }

// Smooth 1-D value noise, and ridges from it: sharp crests, soft valleys.
double noise(double x, uint32_t seed) {
  double f = std::floor(x), t = x - f;
  t = t * t * (3 - 2 * t);
  uint32_t i = uint32_t(int32_t(f) + 100000);
  return hash01(i * 2654435761u ^ seed) * (1 - t) + hash01((i + 1) * 2654435761u ^ seed) * t;
}
double ridges(double x, uint32_t seed, int octaves) {
  double sum = 0, amp = 1, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    double n = 1 - std::fabs(2 * noise(x, seed + uint32_t(o) * 977) - 1);
    sum += n * n * amp, norm += amp;
    amp *= 0.5, x *= 2.03;
  }
  return sum / norm;
}

// Heights of the ranges above their feet, per column.
std::array<double, W> far_height, near_height;
void make_ranges() {
  for (int x = 0; x < W; ++x) {
    far_height[x] = 14 + 96 * std::pow(ridges(x / 160.0, 11, 5), 1.5);
    near_height[x] =
        26 + 88 * std::pow(ridges(x / 120.0 + 7.3, 29, 6), 1.3) * (0.6 + 0.4 * std::sin(x / 170.0 + 0.8));
  }
}

// The sky with its stars, sun and ranges: what the lake mirrors.
int sky(int x, int y) {
  double t = std::pow(double(y) / horizon, 1.15) * 63;
  return dither(t, x, y, sky_base, 64);
}

bool in_sun(double x, double y) {
  double dx = x - sun_x, dy = y - sun_y;
  if (dx * dx + dy * dy > sun_r * sun_r) return false;
  // Cuts in the lower half: bands of 12 rows whose gap grows downwards.
  double below = dy / sun_r;  // 0 at the middle, 1 at the bottom
  if (below > 0.05) {
    double band = std::fmod(dy, 12.0), gap = 1 + below * 7;
    if (band < gap) return false;
  }
  return true;
}

int scene(int x, int y) {
  x = std::clamp(x, 0, W - 1);
  y = std::clamp(y, 0, waterline - 1);
  double near_top = waterline - near_height[x], far_top = horizon - far_height[x];
  if (y >= near_top) {
    // Shaded by slope: faces turned to the sun lighter, darker towards the foot.
    double slope = (near_height[std::min(x + 5, W - 1)] - near_height[std::max(x - 5, 0)]) / 10;
    double towards = x < sun_x ? slope : -slope;
    double depth = (y - near_top) / std::max(1.0, near_height[x]);
    double v =
        20 + std::clamp(towards, -1.0, 1.0) * 16 - depth * 18 + std::max(0.0, 1 - (y - near_top) / 6.0) * 10;
    return dither(std::clamp(v, 0.0, 63.0), x, y, near_base, 64);
  }
  if (y >= far_top && y < horizon) {
    // Lit towards the sun, hazier (lighter) lower down.
    double slope = (far_height[std::min(x + 6, W - 1)] - far_height[std::max(x - 6, 0)]) / 12;
    double towards = x < sun_x ? slope : -slope;
    double haze = (y - far_top) / std::max(1.0, far_height[x]);
    double v =
        9 + std::clamp(towards, -1.0, 1.0) * 8 + haze * 12 + std::max(0.0, 1 - std::fabs(x - sun_x) / 240) * 7;
    return dither(std::clamp(v, 0.0, 31.0), x, y, far_base, 32);
  }
  if (in_sun(x, y)) {
    double t = (y - (sun_y - sun_r)) / (2 * sun_r) * 31;
    return dither(t, x, y, sun_base, 32);
  }
  if (y < 200) {
    // 260 stars at hashed places, brighter ones with a cross.
    for (int s = 0; s < 260; ++s) {
      int sx = int(hash(uint32_t(s) * 3 + 1) % W), sy = int(hash(uint32_t(s) * 3 + 2) % 200);
      int bright = 1 + int(hash(uint32_t(s) * 3 + 3) % 15);
      int d = std::abs(x - sx) + std::abs(y - sy);
      if (d == 0) return stars + bright - 1;
      if (d == 1 && bright > 11 && (x == sx || y == sy)) return stars + bright / 2 - 1;
    }
  }
  return sky(x, y);
}

// The lake: the scene mirrored about the waterline with a wobble that grows
// towards the viewer, ripple lines, the sky turned to water colours, the
// ranges darker, the sun kept in sun colours.
int lake(int x, int y) {
  int d = y - waterline;  // 0 at the waterline
  double wobble = std::sin(d * 0.5 + x * 0.023) * (0.6 + d * 0.025) + std::sin(d * 1.9 + x * 0.09) * 0.4;
  int mx = x + int(std::lround(wobble * 1.5)), my = waterline - 1 - d + int(std::lround(wobble * 0.4));
  int src = scene(mx, my);
  // Ripples: thin bright lines, further apart near the waterline's far side.
  double ripple_phase = std::sqrt(d + 4.0) * 3.1 + std::sin(x * 0.045 + d * 0.2) * 0.35;
  bool ripple = std::fmod(ripple_phase, 1.0) < 0.16;
  if (src >= sun_base && src < chrome_base) return ripple ? std::min(src + 2, sun_base + 31) : src;
  if (src >= near_base && src < sun_base) {
    int v = std::max(0, src - near_base - 14 + (ripple ? 10 : 0));
    return near_base + v;
  }
  if (src >= far_base && src < water_base) {
    int v = std::max(0, src - far_base - 6 + (ripple ? 6 : 0));
    return far_base + v;
  }
  // Sky (and stars) as water: its brightness on the water ramp.
  double level = src >= sky_base && src < near_base ? (src - sky_base) / 63.0 : 0.1;
  double v = level * 12 + (ripple ? 3 : 0) - d * 0.02;
  return dither(std::clamp(v, 0.0, 15.0), x, y, water_base, 16);
}

// "LOADER" in 5x7 blocks of 18 pixels, 12 pixels between letters.
constexpr int cell = 18, gap = 12, logo_x = 20, logo_y = 46;
constexpr const char* glyphs[6][7] = {
    {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"},  // L
    {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."},  // O
    {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"},  // A
    {"XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX."},  // D
    {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"},  // E
    {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"},  // R
};
bool logo_block(int x, int y) {
  int lx = x - logo_x, ly = y - logo_y;
  if (lx < 0 || ly < 0 || ly >= 7 * cell) return false;
  int letter = lx / (5 * cell + gap), within = lx % (5 * cell + gap);
  if (letter >= 6 || within >= 5 * cell) return false;
  return glyphs[letter][ly / cell][within / cell] == 'X';
}

void draw_logo(std::vector<uint8_t>& px) {
  // The drop shadow first, 6 pixels down and right, in black.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (logo_block(x - 6, y - 6) && !logo_block(x, y)) px[std::size_t(y) * W + x] = 0;
  for (int y = logo_y; y < logo_y + 7 * cell; ++y)
    for (int x = logo_x; x < W; ++x) {
      if (!logo_block(x, y)) continue;
      // Two-pixel bevel: lit where the block ends above or to the left.
      bool lit = !logo_block(x, y - 1) || !logo_block(x, y - 2) || !logo_block(x - 1, y) || !logo_block(x - 2, y);
      bool shade =
          !logo_block(x, y + 1) || !logo_block(x, y + 2) || !logo_block(x + 1, y) || !logo_block(x + 2, y);
      int c;
      if (shade) c = chrome_base + 31;
      else if (lit) c = chrome_base;
      else {
        // The chrome runs down the letters with a slight slope to the right;
        // the hard horizon falls between entries 238 and 239.
        double t = (y - logo_y + (x - logo_x) * 0.06) / (7.0 * cell + 38) * 29.0;
        c = dither(t, x, y, chrome_base + 1, 30);
      }
      px[std::size_t(y) * W + x] = uint8_t(c);
    }
}

// The properties assets/README.md lists; a picture without them would let
// a misplaced pixel through the loader's tests.
std::string check(const std::vector<uint8_t>& px) {
  for (int chunk = 0; chunk < 5; ++chunk) {
    int high = 0;
    for (int i = chunk * 96 * W; i < (chunk + 1) * 96 * W; ++i) high += px[std::size_t(i)] >= 0x80;
    if (high <= 1000)
      return "chunk " + std::to_string(chunk) + " has only " + std::to_string(high) + " pixels of 80h and above";
  }
  for (int row : {95, 191, 287, 383}) {
    int differ = 0;
    for (int x = 0; x < W; ++x) differ += px[std::size_t(row) * W + x] != px[std::size_t(row + 1) * W + x];
    if (differ < 200)
      return "rows " + std::to_string(row) + "/" + std::to_string(row + 1) + " differ in only " +
             std::to_string(differ) + " columns";
  }
  if (px[102 * W + 255] != 237 || px[102 * W + 256] != 238)
    return "row 102 has " + std::to_string(px[102 * W + 255]) + " and " + std::to_string(px[102 * W + 256]) +
           " at columns 255/256, not 237 and 238";
  bool seen[256] = {};
  int used = 0;
  for (uint8_t v : px) used += !seen[v], seen[v] = true;
  if (used <= 128) return "only " + std::to_string(used) + " palette entries used";
  return "";
}

// The PNG file's bytes, encoded into memory `f` (an open_memstream).
bool encode_png(FILE* f, const std::vector<uint8_t>& px) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color pal[256];
  for (int i = 0; i < 256; ++i) {
    // 6-bit values as 8 bits the way the DAC shows them; mkpicture's
    // round(v*63/255) gives the 6-bit value back.
    auto to8 = [](double v) {
      int six = std::clamp(int(std::lround(v)), 0, 63);
      return png_byte(six << 2 | six >> 4);
    };
    pal[i] = {to8(palette[std::size_t(i)].r), to8(palette[std::size_t(i)].g), to8(palette[std::size_t(i)].b)};
  }
  png_set_PLTE(png, info, pal, 256);
  png_write_info(png, info);
  for (int y = 0; y < H; ++y) png_write_row(png, px.data() + std::size_t(y) * W);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) ? stdout : stderr,
                 "usage: mkdusk OUT.png\n"
                 "Draws the show's picture \"Dusk over the Lake\" (640x480, 256-colour palette).\n");
    return argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) ? 0 : 2;
  }
  make_palette();
  make_ranges();
  std::vector<uint8_t> px(std::size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) px[std::size_t(y) * W + x] = uint8_t(y < waterline ? scene(x, y) : lake(x, y));
  draw_logo(px);
  if (std::string why = check(px); !why.empty()) {
    std::fprintf(stderr, "mkdusk: the picture lost a property the loader's tests need: %s\n", why.c_str());
    return 1;
  }
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  bool encoded = f && encode_png(f, px);
  if (f) std::fclose(f);
  std::vector<uint8_t> bytes(data, data + (encoded ? size : 0));
  std::free(data);
  if (!encoded) {
    std::fprintf(stderr, "mkdusk: %s: cannot encode the PNG\n", tools::one_line(argv[1]).c_str());
    return 1;
  }
  // Two build rules may draw the picture at once (the same bytes): each
  // writes a temp of its own and renames it whole.
  try {
    tools::write_output(argv[1], bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkdusk: %s\n", tools::one_line(e.what()).c_str());
    return 1;
  }
  return 0;
}
