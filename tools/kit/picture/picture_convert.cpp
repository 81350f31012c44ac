/*
 * Decodes a PNG held in memory with libpng, either into the loader's fixed-size indexed picture or
 * into plain pixels of any size within the bounds. Both public functions check the signature and
 * then run decode(), which pulls bytes through a Reader and fills a Decoded and a pixel buffer
 * that the caller owns. libpng reports errors by longjmp, so decode() answers with a code, and its
 * callers, outside the reach of that jump, build the message and throw. convert_png() refuses
 * transparency and colours that do not fit, while decode_png() passes them on.
 */
#include "picture_convert.h"

#include <png.h>
#include <csetjmp>
#include <cstring>
#include <unordered_map>

namespace mkpicture {

namespace {

// What libpng hands back. Filled by decode(), which runs between setjmp and a
// possible longjmp and therefore owns no object with a destructor.
struct Decoded {
  bool palette_type = false;
  // Stays 0 for the other colour types, as does trns_entries. Only that many leading elements of
  // plte and trns are ever filled.
  int palette_entries = 0;
  png_color plte[256];
  int trns_entries = 0;
  std::uint8_t trns[256];
  // Palette type: one index a pixel. Otherwise: R, G, B, A a pixel.
  std::uint8_t* pixels = nullptr;
  std::size_t pixel_size = 0;
  png_uint_32 w = 0, h = 0;
};

// Handed to libpng twice, as the source for on_read() and as the place where on_error() leaves its
// message. The message is a plain array because a longjmp would skip the destructor of a string
// made in the handler.
struct Reader {
  const tools::Bytes* data;
  std::size_t pos;
  char error[200];
};

// libpng requires that an error handler does not return, so this one jumps back to the setjmp in
// decode(). Messages longer than 199 characters are cut.
void on_error(png_structp png, png_const_charp msg) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(r->error, sizeof r->error, "%s", msg);
  png_longjmp(png, 1);
}

// Given so that libpng does not print warnings to stderr, as its default handler does.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // pos never passes the size, so the subtraction cannot wrap. With 100 bytes and pos at 96, a
  // request for 8 finds 4 left and fails; png_error() does not return.
  if (r->data->size() - r->pos < n) png_error(png, "file is truncated");
  std::memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}

// Returns 0 on success, 1 on a libpng error (message in r.error), 2 when the
// size is refused (d.w, d.h set): anything but 640x480 when `exact_size`,
// otherwise a side past max_side or more than max_pixels. `storage` and
// `rows` are sized here, before any pixel is read.
int decode(Reader& r, Decoded& d, tools::Bytes& storage, std::vector<png_bytep>& rows, bool exact_size) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
  if (!png) {
    std::snprintf(r.error, sizeof r.error, "out of memory");
    return 1;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(r.error, sizeof r.error, "out of memory");
    return 1;
  }
  // Returns 0 at first and 1 when on_error() jumps here. Both png and info are set before this
  // point and not reassigned until they are destroyed, so their values hold after the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
  }
  png_set_read_fn(png, &r, on_read);
  png_read_info(png, info);
  d.w = png_get_image_width(png, info);
  d.h = png_get_image_height(png, info);
  // Judged from the header alone, before memory is sized by it. Without exact_size, 16384x1024 is
  // just within max_pixels and 16384x1025 is refused.
  bool refused = exact_size ? d.w != kit::picture_width || d.h != kit::picture_height
                            : d.w > max_side || d.h > max_side || std::uint64_t(d.w) * d.h > max_pixels;
  if (refused) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 2;
  }
  int type = png_get_color_type(png, info);
  d.palette_type = type == PNG_COLOR_TYPE_PALETTE;
  if (d.palette_type) {
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &plte, &n) && n > 0) {
      d.palette_entries = n > 256 ? 256 : n;
      // The table belongs to libpng and goes away with the read struct, so it is copied, as are
      // the alphas below.
      std::memcpy(d.plte, plte, sizeof(png_color) * d.palette_entries);
    }
    png_bytep trns = nullptr;
    int nt = 0;
    if (png_get_tRNS(png, info, &trns, &nt, nullptr) && trns) {
      d.trns_entries = nt > 256 ? 256 : nt;
      std::memcpy(d.trns, trns, d.trns_entries);
    }
    png_set_packing(png);  // 1-, 2- and 4-bit indices become one byte each
    d.pixel_size = 1;
  } else {
    png_set_expand(png);  // low-bit grey to 8 bits; a tRNS colour to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte only where the pixels have no alpha yet, so alpha from the file
    // or from a tRNS colour survives.
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    d.pixel_size = 4;
  }
  png_set_interlace_handling(png);
  // Works out the row size after the transformations, so they all have to be requested before this
  // call.
  png_read_update_info(png, info);
  // The buffer is sized from w and pixel_size, so a longer row would run past its end. A width of
  // 640 must give 640 bytes for indices and 2560 for RGBA.
  if (png_get_rowbytes(png, info) != d.w * d.pixel_size) {
    std::snprintf(r.error, sizeof r.error, "unsupported pixel layout");
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
  }
  // Resizing creates no object that a longjmp would skip: the vectors live
  // in the caller's frame.
  storage.resize(std::size_t(d.w) * d.h * d.pixel_size);
  rows.resize(d.h);
  // These pointers lead into storage, which must not be resized from here on.
  for (png_uint_32 y = 0; y < d.h; ++y) rows[y] = storage.data() + std::size_t(y) * d.w * d.pixel_size;
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut off after its last pixel is still reported as
  // corrupt.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  d.pixels = storage.data();
  return 0;
}

// Assumes rows of 640 pixels, which convert_png() has ensured: i = 1285 is pixel (5,2).
std::string pixel_name(std::size_t i) {
  return "pixel (" + std::to_string(i % kit::picture_width) + "," + std::to_string(i / kit::picture_width) + ")";
}

}  // namespace

Picture convert_png(const tools::Bytes& png, const std::string& name) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) tools::fail(name + ": not a PNG file");
  Reader r{&png, 0, {}};
  Decoded d;
  tools::Bytes storage;
  std::vector<png_bytep> rows;
  int rc = decode(r, d, storage, rows, true);
  if (rc == 1) tools::fail(name + ": corrupt PNG: " + r.error);
  if (rc == 2)
    tools::fail(name + ": picture is " + std::to_string(d.w) + "x" + std::to_string(d.h) + ", must be 640x480");

  Picture out{tools::Bytes(kit::picture_bytes), tools::Bytes(kit::palette_bytes, 0)};
  if (d.palette_type) {
    for (std::size_t i = 0; i < kit::picture_bytes; ++i) {
      std::uint8_t ix = d.pixels[i];
      // Packed indices can exceed the palette: a 4-bit picture with 10 entries can still hold a
      // 12.
      if (ix >= d.palette_entries)
        tools::fail(name + ": " + pixel_name(i) + " uses colour index " + std::to_string(ix) +
                    " but the palette has only " + std::to_string(d.palette_entries) + " entries");
      // Only entries that a pixel uses are tested, so an unused transparent entry does no harm.
      if (ix < d.trns_entries && d.trns[ix] != 255)
        tools::fail(name + ": " + pixel_name(i) + " is transparent; the picture must be opaque");
      out.pixels[i] = ix;
    }
    // Entries past the PNG's own palette keep the zeros they were created with, which is black.
    for (int e = 0; e < d.palette_entries; ++e) {
      out.palette[3 * e] = dac6(d.plte[e].red);
      out.palette[3 * e + 1] = dac6(d.plte[e].green);
      out.palette[3 * e + 2] = dac6(d.plte[e].blue);
    }
    return out;
  }
  // Keyed by the 8-bit colour, not the DAC value: 254 and 255 both become 63 in dac6(), yet take
  // separate entries.
  std::unordered_map<std::uint32_t, std::uint8_t> index_of;
  for (std::size_t i = 0; i < kit::picture_bytes; ++i) {
    const std::uint8_t* p = d.pixels + 4 * i;
    if (p[3] != 255) tools::fail(name + ": " + pixel_name(i) + " is transparent; the picture must be opaque");
    std::uint32_t rgb = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    auto it = index_of.find(rgb);
    if (it == index_of.end()) {
      // Tested before a new colour is added, so the index stays at 255 or below and the cast does
      // not wrap.
      if (index_of.size() == 256)
        tools::fail(name + ": more than 256 colours (the 257th first appears at " + pixel_name(i) + ")");
      std::uint8_t ix = static_cast<std::uint8_t>(index_of.size());
      it = index_of.emplace(rgb, ix).first;
      out.palette[3 * ix] = dac6(p[0]);
      out.palette[3 * ix + 1] = dac6(p[1]);
      out.palette[3 * ix + 2] = dac6(p[2]);
    }
    out.pixels[i] = it->second;
  }
  return out;
}

// Leaves indices past the palette and transparent pixels for the caller to deal with.
DecodedPng decode_png(const tools::Bytes& png, const std::string& name) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) tools::fail(name + ": not a PNG file");
  Reader r{&png, 0, {}};
  Decoded d;
  tools::Bytes storage;
  std::vector<png_bytep> rows;
  int rc = decode(r, d, storage, rows, false);
  if (rc == 1) tools::fail(name + ": corrupt PNG: " + r.error);
  if (rc == 2)
    tools::fail(name + ": picture is " + std::to_string(d.w) + "x" + std::to_string(d.h) +
                ", too large to read (at most " + std::to_string(max_side) + " a side, " +
                std::to_string(max_pixels) + " pixels)");
  DecodedPng out;
  // The bounds checked in decode() keep both sides at 16384 or less, so they fit an int.
  out.width = int(d.w);
  out.height = int(d.h);
  out.paletted = d.palette_type;
  for (int e = 0; e < d.palette_entries; ++e)
    out.palette.insert(out.palette.end(), {d.plte[e].red, d.plte[e].green, d.plte[e].blue});
  out.alpha.assign(d.trns, d.trns + d.trns_entries);
  // Hands the buffer over without copying; d.pixels is not used after this.
  out.pixels = std::move(storage);
  return out;
}

}  // namespace mkpicture
