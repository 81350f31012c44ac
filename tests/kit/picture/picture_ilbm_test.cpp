// IFF ILBM and PBM, our own reader: the layouts Deluxe Paint writes, then
// every way a file can be cut, forged or damaged.
#include "ilbm_fixture.h"
#include "picture/picture_input.h"

#include "common/tool_io.h"

using namespace picture_fixtures;

namespace {

// Indices below 2^planes only, the palette of 2^planes entries.
Paletted art_of_planes(int width, int height, int planes) {
  Paletted p = pattern_picture(width, height);
  // With 5 planes the mask is 31 and the palette 3 * 32 = 96 bytes. Higher bits have to go: the
  // file has no plane to carry them, so the indices could not come back equal.
  for (auto& ix : p.indices) ix = std::uint8_t(ix & ((1 << planes) - 1));
  p.palette.resize(3 * (std::size_t(1) << planes));
  return p;
}

// Most significant byte first, as IFF stores its numbers, the reverse of BMP. It overwrites in
// place, so b must already reach at + 3.
void set_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = std::uint8_t(v >> (24 - 8 * k));
}

}  // namespace

TEST(PictureIlbm, LayoutsDeluxePaintWritesKeepIndicesAndPalette) {
  // planes shapes the art and layout.planes the file; where a layout names it, the two must agree,
  // or the indices read could not match those drawn.
  struct Case {
    const char* name;
    int width, height, planes;
    IlbmLayout layout;
  } cases[] = {
      {"eight.lbm", 640, 480, 8, {}},
      {"one.lbm", 640, 480, 1, {.planes = 1}},
      {"four.iff", 640, 480, 4, {.planes = 4}},
      {"five.lbm", 640, 480, 5, {.planes = 5}},                    // 32 colours, the Amiga's usual
      {"raw.lbm", 640, 480, 6, {.planes = 6, .byterun1 = false}},  // uncompressed, 64 colours (a PC's, not EHB)
      {"masked.lbm", 640, 480, 3, {.planes = 3, .masking = 1}},    // the mask plane is skipped
      {"odd.lbm", 317, 203, 7, {.planes = 7}},                     // rows padded to words
      {"chunky.lbm", 640, 480, 8, {.pbm = true}},                  // DPaint II's PBM
      {"chunky_odd.lbm", 319, 201, 8, {.pbm = true, .byterun1 = false}},  // rows padded to even
      {"lowres.lbm", 320, 200, 5, {.planes = 5, .camg = 0x4}},            // a CAMG without HAM or EHB
  };
  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paletted art = art_of_planes(c.width, c.height, c.planes);
    kit::Warnings w;
    // fit lets the smaller cases through to be scaled; at 640x480 the indices still have to come
    // back untouched.
    kit::Picture p = kit::read_picture(dir.write(c.name, ilbm(art, c.layout)), {.fit = true}, w);
    if (c.width == 640 && c.height == 480) {
      EXPECT_TRUE(p.indices == art.indices);
    } else {
      // --fit: the pixel under the centre of every screen pixel, as the PCX does.
      kit::Picture via_pcx = kit::read_picture(dir.write("same.pcx", pcx(art)), {.fit = true}, w);
      EXPECT_TRUE(p.indices == via_pcx.indices);
      // The PCX writer fills its palette up to 256 entries with zeros, so this also covers the
      // entries past 2^planes, which the loop below does not reach.
      EXPECT_EQ(p.palette, via_pcx.palette);
    }
    for (std::size_t e = 0; e < art.palette.size(); ++e)
      ASSERT_EQ(p.palette[e], (art.palette[e] * 63 + 127) / 255) << "palette byte " << e;
  }
}

// True colour in 24 planes reads as the same colours a 24-bit BMP of them
// gives; past 256 colours it needs --quantize like any photo.
TEST(PictureIlbm, DeepIlbmIsTrueColour) {
  tooltest::ScratchDir dir;
  for (int colours : {200, 300}) {
    SCOPED_TRACE(colours);
    Bytes rgb;
    for (int i = 0; i < 640 * 480; ++i) {
      // Splits each row into bands, one a colour: column 639 gives 639 * 300 / 640 = 299, so all
      // 300 values of c occur.
      const int c = i % 640 * colours / 640;
      // Red and blue repeat after 256 steps and green keeps the colours apart: c = 0 gives 0, 0,
      // 255 and c = 256 gives 0, 167, 255, since 85 * 11 = 935 wraps to 167.
      rgb.insert(rgb.end(), {std::uint8_t(c * 7), std::uint8_t(c / 3 * 11), std::uint8_t(255 - c)});
    }
    const std::string lbm = dir.write("deep.lbm", ilbm_deep(640, 480, rgb));
    const std::string same = dir.write("same.bmp", bmp(640, 480, rgb, {}, 24));
    if (colours > 256) {
      EXPECT_NE(failure_of(lbm).find("300 colours"), std::string::npos) << failure_of(lbm);
      continue;
    }
    kit::Warnings w;
    kit::Picture p = kit::read_picture(lbm, {}, w), q = kit::read_picture(same, {}, w);
    // Neither file has a palette, so equal indices mean that both colour tables were also built in
    // the same order.
    EXPECT_TRUE(p.indices == q.indices);
    EXPECT_EQ(p.palette, q.palette);
  }
}

TEST(PictureIlbm, BadFilesFailInOneLineNamingTheFile) {
  const Paletted art = art_of_planes(640, 480, 5);
  const Bytes good = ilbm(art, {.planes = 5});
  // Each offset is that of the chunk's four-letter name; its length is at + 4 and its data at + 8.
  // Within BMHD's data the width is at 0, the height at 2, the planes at 8 and the compression at
  // 10.
  const std::size_t bmhd = chunk_at(good, "BMHD"), body = chunk_at(good, "BODY"), cmap = chunk_at(good, "CMAP");
  auto edited = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  Bytes raw = ilbm(art, {.planes = 5, .byterun1 = false});
  // expect is a piece of the message. cut_body lowers the FORM length to match the cut, so that
  // BODY's own length is what fails. packed_short turns height 0x01E0 into 0x01F0, asking 496 rows
  // of data for 480. run_past makes the picture 528x257, less than the data fills. index.lbm keeps
  // 20 colours, and the first index past them is 3 * 7 = 21, at column 3 of the top row.
  struct Case {
    const char* name;
    Bytes file;
    const char* expect;
  } cases[] = {
      {"cut_header.lbm", Bytes(good.begin(), good.begin() + 10), "not a picture the kit reads"},
      {"cut.lbm", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() - 100)), "the FORM holds"},
      {"cut_body.lbm",
       edited([&](Bytes& b) { set_be32(b, 4, std::uint32_t(b.size() - 108)), b.resize(b.size() - 100); }),
       "chunk BODY at byte"},
      {"huge.lbm",
       edited([&](Bytes& b) { b[bmhd + 8] = 0xEA, b[bmhd + 9] = 0x60, b[bmhd + 10] = 0xEA, b[bmhd + 11] = 0x60; }),
       "picture is 60000x60000, too large to read"},
      {"empty.lbm", edited([&](Bytes& b) { b[bmhd + 8] = b[bmhd + 9] = 0; }), "picture is 0x480, no pixels"},
      {"magic.lbm", edited([&](Bytes& b) { b[11] = 'X'; }), "not a picture the kit reads"},
      {"bmhd_size.lbm", edited([&](Bytes& b) { set_be32(b, bmhd + 4, 0x7FFFFFF0); }),
       "chunk BMHD at byte 12 runs"},
      {"cmap_size.lbm", edited([&](Bytes& b) { set_be32(b, cmap + 4, 0xFFFFFFFF); }), "chunk CMAP at byte"},
      {"body_size.lbm", edited([&](Bytes& b) { set_be32(b, body + 4, std::uint32_t(b.size())); }),
       "chunk BODY at byte"},
      {"short_bmhd.lbm", edited([&](Bytes& b) { set_be32(b, bmhd + 4, 12); }), "BMHD has 12 bytes, not 20"},
      {"no_bmhd.lbm", edited([&](Bytes& b) { b[bmhd] = 'X'; }), "no BMHD chunk before the pixels"},
      {"no_body.lbm", edited([&](Bytes& b) { b[body] = 'X'; }), "no BODY chunk"},
      {"no_cmap.lbm", edited([&](Bytes& b) { b[cmap] = 'X'; }), "no CMAP chunk"},
      {"packed_short.lbm", edited([&](Bytes& b) { b[bmhd + 8 + 3] = 0xF0; }), "BODY ends after"},  // 61,440 rows
      {"run_past.lbm", edited([&](Bytes& b) { b[bmhd + 8 + 3] = 1, b[bmhd + 8 + 1] = 16; }),
       "run past the picture's end"},
      {"raw_short.lbm", Bytes(raw.begin(), raw.end() - 0), "BODY has"},  // filled in below
      {"nine.lbm", edited([&](Bytes& b) { b[bmhd + 8 + 8] = 9; }), "9 bit planes; the kit reads ILBM with 1 to 8"},
      {"pbm4.lbm",
       edited([&](Bytes& b) { b[10] = 'M', b[8] = 'P', b[9] = 'B', b[11] = ' ', b[bmhd + 8 + 8] = 4; }),
       "4 bit planes; the kit reads PBM with 8"},
      {"packed2.lbm", edited([&](Bytes& b) { b[bmhd + 8 + 10] = 2; }), "compression 2 is not read"},
      {"ham.lbm", ilbm(art_of_planes(320, 200, 6), {.planes = 6, .camg = 0x800}), "a HAM picture"},
      {"ehb.lbm", ilbm(art_of_planes(320, 200, 6), {.planes = 6, .camg = 0x80, .cmap_entries = 32}),
       "an extra-half-brite picture"},
      {"index.lbm", ilbm(art, {.planes = 5, .cmap_entries = 20}), "uses colour index 2"},
  };
  // An uncompressed BODY that lost its last row, the FORM length fixed to match.
  Bytes& raw_short = cases[15].file;
  // The 15 above is raw_short.lbm's place in the list, so a case added before it has to change
  // that number.
  const std::size_t raw_body = chunk_at(raw_short, "BODY");
  // Counts what follows BODY's eight-byte header, less one row: 640 / 8 = 80 bytes in each of 5
  // planes. This has to run before the resize and the FORM length after it, because each uses the
  // size at that moment.
  set_be32(raw_short, raw_body + 4, std::uint32_t(raw_short.size() - raw_body - 8 - 80 * 5));
  raw_short.resize(raw_short.size() - 80 * 5);
  set_be32(raw_short, 4, std::uint32_t(raw_short.size() - 8));

  tooltest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With fit, size alone does not refuse the 320x200 HAM and half-brite cases.
    std::string message = failure_of(dir.write(c.name, c.file), {.fit = true});
    ASSERT_FALSE(message.empty()) << "accepted";
    EXPECT_NE(message.find(c.name), std::string::npos) << message;
    EXPECT_NE(message.find(c.expect), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}
