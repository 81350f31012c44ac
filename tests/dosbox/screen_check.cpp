// Compares what a DOSBox run left behind with what the loader must show.
//
//   screen_check picture CAPTURE.png PICTURE.bin PALETTE.bin
//   screen_check indices CAPTURE.png PICTURE.bin     (the palette may differ)
//   screen_check credits SCREEN.BIN CREDITS.bin
//   screen_check state STATE.BIN
//   screen_check nocard OUT.TXT ERRORLEVEL
//
// Exit status: 0 = equal, 1 = different (the first difference and a count go to
// stdout), 2 = a file could not be read.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "expected_output.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kColumns = 80;
constexpr int kRows = 25;

struct ReadError {
  std::string what;
};

std::vector<uint8_t> read_bytes(const std::string& path, size_t want) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ReadError{path + ": cannot open"};
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (want != 0 && data.size() != want)
    throw ReadError{path + ": " + std::to_string(data.size()) + " bytes, expected " + std::to_string(want)};
  return data;
}

struct Png {
  int width = 0;
  int height = 0;
  int color_type = 0;
  int bit_depth = 0;
  std::vector<uint8_t> pixels;  // 8-bit indexed images only, row-major
  std::vector<png_color> palette;
};

Png read_png(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw ReadError{path + ": cannot open"};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    std::fclose(f);
    throw ReadError{path + ": out of memory"};
  }
  Png out;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    throw ReadError{path + ": not a readable PNG"};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.color_type = png_get_color_type(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  if (out.color_type == PNG_COLOR_TYPE_PALETTE && out.bit_depth == 8) {
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &plte, &count)) out.palette.assign(plte, plte + count);
    out.pixels.resize(size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) rows.push_back(out.pixels.data() + size_t(y) * out.width);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

// An empty palette_path compares the pixel indices alone: during the fade the
// picture is complete while its colours change.
int check_picture(const std::string& capture, const std::string& picture_path, const std::string& palette_path) {
  const auto picture = read_bytes(picture_path, size_t(kWidth) * kHeight);
  const auto palette = palette_path.empty() ? std::vector<uint8_t>() : read_bytes(palette_path, 768);
  const Png png = read_png(capture);
  if (png.width != kWidth || png.height != kHeight || png.pixels.empty()) {
    std::printf("screen is %dx%d (colour type %d, depth %d), not 640x480 with 8-bit indices\n", png.width,
                png.height, png.color_type, png.bit_depth);
    return 1;
  }
  long differ = 0;
  int first = -1;
  int first_column = kWidth;  // the draw goes column by column: shows how far it got
  for (int i = 0; i < kWidth * kHeight; ++i) {
    if (png.pixels[i] == picture[i]) continue;
    if (first < 0) first = i;
    if (i % kWidth < first_column) first_column = i % kWidth;
    ++differ;
  }
  // DOSBox widens the DAC's 6-bit values to 8 bits by repeating the top bits.
  int palette_differ = 0;
  int first_entry = -1;
  for (int e = 0; !palette.empty() && e < 256; ++e) {
    bool same = e < int(png.palette.size());
    for (int c = 0; same && c < 3; ++c) {
      const int v = palette[3 * e + c];
      const png_byte want = png_byte((v << 2) | (v >> 4));
      const png_color& got = png.palette[e];
      same = (c == 0 ? got.red : c == 1 ? got.green : got.blue) == want;
    }
    if (same) continue;
    if (first_entry < 0) first_entry = e;
    ++palette_differ;
  }
  if (differ == 0 && palette_differ == 0) return 0;
  if (differ != 0)
    std::printf(
        "%ld of 307200 pixels differ; first at (%d,%d): index %u, expected %u; lowest differing column %d\n",
        differ, first % kWidth, first / kWidth, png.pixels[first], picture[first], first_column);
  if (palette_differ != 0) {
    if (first_entry >= int(png.palette.size())) {
      std::printf("capture has %zu palette entries, expected 256\n", png.palette.size());
    } else {
      const png_color& got = png.palette[first_entry];
      const uint8_t* want = &palette[3 * first_entry];
      std::printf("%d palette entries differ; first %d: %u,%u,%u, expected %u,%u,%u (6-bit %u,%u,%u)\n",
                  palette_differ, first_entry, got.red, got.green, got.blue, (want[0] << 2) | (want[0] >> 4),
                  (want[1] << 2) | (want[1] >> 4), (want[2] << 2) | (want[2] >> 4), want[0], want[1], want[2]);
    }
  }
  return 1;
}

// After the credits: screen row 0 is what the text mode set left (blank cells,
// attribute 07h) and rows 1-24 hold the stored rows 0-23.
int check_credits(const std::string& screen_path, const std::string& credits_path) {
  const auto screen = read_bytes(screen_path, kColumns * kRows * 2);
  const auto credits = read_bytes(credits_path, kColumns * kRows * 2);
  int differ = 0;
  int first = -1;
  for (int cell = 0; cell < kColumns * kRows; ++cell) {
    const int row = cell / kColumns;
    const uint8_t want_char = row == 0 ? 0x20 : credits[2 * (cell - kColumns)];
    const uint8_t want_attr = row == 0 ? 0x07 : credits[2 * (cell - kColumns) + 1];
    if (screen[2 * cell] == want_char && screen[2 * cell + 1] == want_attr) continue;
    if (first < 0) first = cell;
    ++differ;
  }
  if (differ == 0) return 0;
  const int row = first / kColumns;
  std::printf("%d of 2000 cells differ; first at row %d column %d: %02Xh/%02Xh, expected %02Xh/%02Xh%s\n", differ,
              row, first % kColumns, screen[2 * first], screen[2 * first + 1],
              row == 0 ? 0x20 : credits[2 * (first - kColumns)],
              row == 0 ? 0x07 : credits[2 * (first - kColumns) + 1],
              row == 0 ? " (blank row left by the mode set)" : "");
  return 1;
}

// READSCR.COM's STATE.BIN after the loader: the cursor where the credits leave
// it (row 23, column 0) and the BIOS keyboard buffer holding the one Esc that
// ended the wait, never read by the loader, and nothing else.
int check_state(const std::string& state_path) {
  const auto state = read_bytes(state_path, 0);
  if (state.size() < 3 || state.size() != 3 + 2 * size_t(state[2]))
    throw ReadError{state_path + ": " + std::to_string(state.size()) + " bytes, not a READSCR state record"};
  int status = 0;
  if (state[0] != 23 || state[1] != 0) {
    std::printf("cursor at row %u column %u, expected row 23 column 0\n", state[0], state[1]);
    status = 1;
  }
  std::string keys;
  for (int i = 0; i < state[2]; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, " %04Xh", state[3 + 2 * i] | (state[4 + 2 * i] << 8));
    keys += word;
  }
  if (keys != " 011Bh") {
    std::printf("BIOS keyboard buffer after the run:%s, expected only the Esc (011Bh)\n",
                keys.empty() ? " empty" : keys.c_str());
    status = 1;
  }
  return status;
}

std::string printable(const std::string& s, size_t at) {
  std::string out;
  for (size_t i = at; i < s.size() && i < at + 24; ++i) {
    const unsigned char c = s[i];
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

int check_nocard(const std::string& out_path, const std::string& errorlevel) {
  const auto bytes = read_bytes(out_path, 0);
  const std::string got(bytes.begin(), bytes.end());
  const std::string& want = expected::no_card_output;
  int status = 0;
  if (got != want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    std::printf("output differs at byte %zu of %zu (expected %zu bytes): got \"%s\", expected \"%s\"\n", at,
                got.size(), want.size(), printable(got, at).c_str(), printable(want, at).c_str());
    status = 1;
  }
  if (errorlevel != std::to_string(expected::no_card_exit_code)) {
    std::printf("errorlevel %s, expected %d\n", errorlevel.c_str(), expected::no_card_exit_code);
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "picture") return check_picture(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "indices") return check_picture(args[1], args[2], "");
    if (args.size() == 3 && args[0] == "credits") return check_credits(args[1], args[2]);
    if (args.size() == 2 && args[0] == "state") return check_state(args[1]);
    if (args.size() == 3 && args[0] == "nocard") return check_nocard(args[1], args[2]);
  } catch (const ReadError& e) {
    std::fprintf(stderr, "screen_check: %s\n", e.what.c_str());
    return 2;
  }
  std::fprintf(
      stderr,
      "usage: screen_check picture CAPTURE.png PICTURE.bin PALETTE.bin | indices CAPTURE.png PICTURE.bin |"
      " credits SCREEN.BIN CREDITS.bin | state STATE.BIN | nocard OUT.TXT ERRORLEVEL\n");
  return 2;
}
