// A picture's colours as the loader's palette: exact where the file allows,
// reduced by libimagequant where the person asked for it.
#include "picture_source.h"

#include "common/tool_io.h"

#include <libimagequant.h>
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace kit::picture {

namespace {

// One deleter with an overload for each libimagequant handle, so that LiqPtr reaches the matching
// destroy call through its pointer type. The handles are then also released when tools::fail
// throws halfway.
struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <typename T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

// Packs pixel i into one integer to serve as a hash key: 255, 128, 0 becomes FF8000h. It reads
// s.rgb, so the source must not be paletted.
std::uint32_t rgb_at(const Source& s, std::size_t i) {
  const std::uint8_t* p = &s.rgb[3 * i];
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Reached from to_indexed() once the exact count has passed 256. The handles are built in the
// order attributes, image, result, and any refusal by the library becomes a failure naming the
// file.
Indexed quantize_colours(const Source& s, bool dither, bool keep_black, const std::string& name) {
  const std::size_t count = std::size_t(s.width) * s.height;
  Bytes rgba(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    rgba[4 * i] = s.rgb[3 * i], rgba[4 * i + 1] = s.rgb[3 * i + 1], rgba[4 * i + 2] = s.rgb[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
  LiqPtr<liq_attr> attr(liq_attr_create());
  if (!attr) tools::fail(name + ": out of memory while reducing colours");
  liq_set_max_colors(attr.get(), 256);
  // The DAC keeps 6 of the 8 bits: telling the quantizer so spends the 256
  // entries on colours that stay apart on screen.
  liq_set_min_posterization(attr.get(), 2);
  // The image keeps a pointer to rgba instead of a copy, so the buffer has to stay alive and
  // unchanged until remapping is done. A gamma of 0 selects the library's default, sRGB.
  LiqPtr<liq_image> image(liq_image_create_rgba(attr.get(), rgba.data(), s.width, s.height, 0));
  if (!image) tools::fail(name + ": libimagequant refused the picture");
  // The bars of --fit are black: one of the 256 is kept for them, and the
  // picture may use it too.
  if (keep_black && liq_image_add_fixed_color(image.get(), liq_color{0, 0, 0, 255}) != LIQ_OK)
    tools::fail(name + ": libimagequant could not keep black in the palette");
  liq_result* raw = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK || !raw)
    tools::fail(name + ": libimagequant could not reduce the colours");
  LiqPtr<liq_result> result(raw);
  // Dithering acts during remapping, so it is set before the remap call.
  liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f);
  Indexed out;
  out.width = s.width;
  out.height = s.height;
  out.indices.resize(count);
  if (liq_write_remapped_image(result.get(), image.get(), out.indices.data(), out.indices.size()) != LIQ_OK)
    tools::fail(name + ": libimagequant could not remap the picture");
  // Fetched after remapping, because that step may still refine the palette to suit the indices it
  // wrote.
  const liq_palette* palette = liq_get_palette(result.get());
  for (unsigned e = 0; e < palette->count; ++e)
    out.palette.insert(out.palette.end(), {palette->entries[e].r, palette->entries[e].g, palette->entries[e].b});
  return out;
}

}  // namespace

// Makes the picture opaque by mixing it with bg, and returns how many pixels were not fully opaque
// before. A paletted source is blended once per entry but still counted per pixel.
std::size_t lay_over_background(Source& s, Rgb bg) {
  auto blend = [&](std::uint8_t* c, std::uint8_t a) {
    // Adding 127 rounds to nearest: 200 at alpha 128 over 0 is (25600 + 127) / 255 = 100. Alpha
    // 255 returns the colour itself and alpha 0 the background.
    for (int k = 0; k < 3; ++k) c[k] = std::uint8_t((c[k] * a + bg[k] * (255 - a) + 127) / 255);
  };
  std::size_t clear = 0;
  if (s.paletted) {
    // The alpha list may be shorter than the palette; entries past its end count as opaque and
    // keep their colour.
    const std::size_t entries = std::min(s.alpha.size(), s.palette.size() / 3);
    for (std::uint8_t ix : s.indices) clear += ix < entries && s.alpha[ix] != 255;
    for (std::size_t e = 0; e < entries; ++e) blend(&s.palette[3 * e], s.alpha[e]);
  } else if (!s.alpha.empty()) {
    for (std::size_t i = 0; i < s.alpha.size(); ++i)
      if (s.alpha[i] != 255) ++clear, blend(&s.rgb[3 * i], s.alpha[i]);
  }
  // With the alphas gone, a second call changes nothing and returns 0.
  s.alpha.clear();
  return clear;
}

// For a paletted source this is the size of the palette, including unused and repeated entries;
// otherwise it is the number of distinct colours.
std::size_t colour_count(const Source& s) {
  if (s.paletted) return s.palette.size() / 3;
  std::unordered_set<std::uint32_t> seen;
  const std::size_t count = std::size_t(s.width) * s.height;
  for (std::size_t i = 0; i < count; ++i) seen.insert(rgb_at(s, i));
  return seen.size();
}

Indexed to_indexed(Source s, bool quantize, bool dither, bool keep_black, const std::string& name) {
  if (s.paletted) return Indexed{s.width, s.height, std::move(s.indices), std::move(s.palette)};
  const std::size_t count = std::size_t(s.width) * s.height;
  Indexed out;
  out.width = s.width;
  out.height = s.height;
  out.indices.resize(count);
  std::unordered_map<std::uint32_t, std::size_t> index_of;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &s.rgb[3 * i];
    // The size is taken before the insertion, so new colours are numbered 0, 1, 2 in order of
    // appearance, and a known colour keeps its number.
    auto [it, added] = index_of.emplace(rgb_at(s, i), index_of.size());
    // Past 256 colours the loop goes on only to get the full count for the message below. The
    // indices then wrap, but that result is dropped.
    if (added && it->second < 256) out.palette.insert(out.palette.end(), {p[0], p[1], p[2]});
    out.indices[i] = std::uint8_t(it->second);
  }
  // Exactly 256 colours still fit, so such a picture stays exact even when quantize is set.
  if (index_of.size() <= 256) return out;
  if (!quantize)
    tools::fail(name + ": " + std::to_string(index_of.size()) + " colours; the loader shows 256 (use --quantize)");
  return quantize_colours(s, dither, keep_black, name);
}

}  // namespace kit::picture
