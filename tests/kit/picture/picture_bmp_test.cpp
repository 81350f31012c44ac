// BMP: whether a 32-bit pixel's fourth byte is alpha is the header's to say,
// and a cut or forged header is said plainly.
#include "picture/picture_input.h"
#include "picture_fixtures.h"

#include "common/tool_io.h"

using namespace picture_fixtures;

namespace {

// Rounds to the nearest of 64 levels: 127, half of 255, is added before the division, so 3 gives
// 316 / 255 = 1 while 2 stays at 0.
std::uint8_t dac6(std::uint8_t v) { return std::uint8_t((v * 63 + 127) / 255); }

// Overwrites four bytes in place, lowest first, as BMP stores its numbers; b must already reach at
// + 3.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = std::uint8_t(v >> (8 * k));
}

}  // namespace

// The four files carry the same colours and differ only in the fourth byte and the header, so a
// wrong colour here comes from how that byte was taken.
TEST(PictureBmp, TheFourthByteIsAlphaOnlyWhenTheHeaderSaysSo) {
  Paletted art = pattern_picture();
  for (auto& ix : art.indices) ix &= 127;  // room for the black of the clear pixels
  Bytes rgb;
  for (std::uint8_t ix : art.indices) rgb.insert(rgb.end(), &art.palette[3 * ix], &art.palette[3 * ix + 3]);
  const std::size_t count = art.indices.size();
  Bytes zeros(count, 0), noise(count), half_clear(count, 255);
  // i / 640 is the row: the 240 odd rows of 640 pixels get alpha 0, which makes the count / 2 =
  // 153,600 the warning must name.
  for (std::size_t i = 0; i < count; ++i)
    noise[i] = std::uint8_t(i * 31 + 7), half_clear[i] = (i / 640) % 2 ? 0 : 255;
  struct Case {
    const char* name;
    Bytes file;
    bool clear_rows;  // the odd rows transparent: black
    std::size_t warned_pixels;
  } cases[] = {
      {"padding_zero.bmp", bmp32(640, 480, rgb, zeros, false), false, 0},
      {"padding_noise.bmp", bmp32(640, 480, rgb, noise, false), false, 0},
      {"opaque_v5.bmp", bmp32(640, 480, rgb, Bytes(count, 255), true), false, 0},
      {"alpha_v5.bmp", bmp32(640, 480, rgb, half_clear, true), true, count / 2},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::Warnings w;
    kit::Picture p = kit::read_picture(dir.write(c.name, c.file), {}, w);
    for (std::size_t i = 0; i < count; ++i) {
      const bool black = c.clear_rows && (i / 640) % 2;
      // Colours are compared through the palette, not index by index: a 32-bit file holds no
      // indices, so the reader has to make its own.
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(p.palette[3 * p.indices[i] + k], black ? 0 : dac6(rgb[3 * i + k])) << "pixel " << i;
    }
    EXPECT_EQ(w.size(), c.warned_pixels ? 1u : 0u);
    // EXPECT_EQ does not stop the test, so w[0] is touched only when a warning exists.
    if (c.warned_pixels && !w.empty()) {
      EXPECT_NE(w[0].find(tools::with_commas(c.warned_pixels) + " pixels are transparent"), std::string::npos)
          << w[0];
    }
  }
}

TEST(PictureBmp, CutAndForgedHeadersSayWhatIsWrong) {
  const Paletted art = pattern_picture();
  const Bytes good = bmp(640, 480, art.indices, art.palette, 8);
  // Each case edits its own copy, so good stays whole. The offsets used below are 2 for the file
  // size, 10 for the start of the pixels, 14 for the header size, 18 for the width and 22 for the
  // height.
  auto edited = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  // cut_unsized expects this number too: with the size field at 0, the end has to come from the
  // pixels' start and extent, 1,078 + 640 * 480 = 308,278.
  const std::string size = tools::with_commas(good.size());
  struct Case {
    const char* name;
    Bytes file;
    std::string expect;
  } cases[] = {
      {"short.bmp", Bytes(good.begin(), good.end() - 1),
       "truncated BMP: its header gives the file " + size + " bytes, the file has " +
           tools::with_commas(good.size() - 1) + " bytes"},
      {"claims.bmp", edited([&](Bytes& b) { set32(b, 2, std::uint32_t(good.size() + 1000)); }),
       "truncated BMP: its header gives the file " + tools::with_commas(good.size() + 1000) + " bytes"},
      {"cut_unsized.bmp", edited([&](Bytes& b) { set32(b, 2, 0), b.erase(b.end() - 640, b.end()); }),
       "truncated BMP: its 640x480 pixels end at byte " + size},
      {"stub.bmp", Bytes{'B', 'M', 0, 0, 0, 0}, "truncated BMP: the file ends inside its file header"},
      {"header_cut.bmp", Bytes(good.begin(), good.begin() + 30), "truncated BMP: its header gives the file"},
      {"header_size.bmp", edited([&](Bytes& b) { set32(b, 14, 41); }), "an information header of 41 bytes"},
      {"huge.bmp", edited([&](Bytes& b) { set32(b, 18, 60000), set32(b, 22, 60000); }),
       "picture is 60000x60000, too large to read"},
      {"offset.bmp", edited([&](Bytes& b) { set32(b, 10, 0x7FFFFFFF); }),
       "its pixels would start at byte 2,147,483,647"},
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = failure_of(dir.write(c.name, c.file));
    ASSERT_FALSE(message.empty()) << "accepted";
    // rfind from position 0 can match only at the start, so the path must open the message.
    EXPECT_EQ(message.rfind(dir.path(c.name) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}
