// The show's pictures into the video encoder: scaled to the target size,
// and a repeat as the packet before it (FFV1) or a one-byte VP9 frame.
#include "av_encoder_impl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pcsim {

namespace {

// Source coordinate of each target coordinate: nearest neighbour, no
// smoothing (an integer factor repeats each pixel exactly).
std::vector<int> nearest_map(unsigned target, unsigned source, unsigned step) {
  std::vector<int> m((target + step - 1) / step);
  for (unsigned i = 0; i < m.size(); ++i) m[i] = int(uint64_t(i) * step * source / target);
  return m;
}

}  // namespace

// The picture into `vframe`, every target pixel from its nearest source
// pixel: packed B, G, R straight from the RGB (lossless), or converted to
// full-chroma YUV at the source size first and then sampled per plane.
void AvEncoder::Impl::convert(const VideoFrame& f) {
  f.to_rgb(rgb);
  const int w = int(f.width()), h = int(f.height());
  check(av_frame_make_writable(vframe), "frame buffer");
  if (vc->pix_fmt == AV_PIX_FMT_BGR0) {
    std::vector<int> xs = nearest_map(kVideoWidth, unsigned(w), 1), ys = nearest_map(kVideoHeight, unsigned(h), 1);
    for (size_t y = 0; y < ys.size(); ++y) {
      uint8_t* out = vframe->data[0] + y * vframe->linesize[0];
      const uint8_t* in = rgb.data() + size_t(ys[y]) * w * 3;
      for (size_t x = 0; x < xs.size(); ++x) {
        const uint8_t* px = in + xs[x] * 3;
        out[4 * x] = px[2], out[4 * x + 1] = px[1], out[4 * x + 2] = px[0], out[4 * x + 3] = 0;
      }
    }
    return;
  }
  if (native->width != w || native->height != h) {
    av_frame_unref(native);
    native->format = AV_PIX_FMT_YUV444P;
    native->width = w;
    native->height = h;
    check(av_frame_get_buffer(native, 0), "frame buffer");
    sws_freeContext(sws);
    sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUV444P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) fail("cannot set up the colour conversion");
  }
  const uint8_t* src[1] = {rgb.data()};
  const int src_stride[1] = {w * 3};
  sws_scale(sws, src, src_stride, 0, h, native->data, native->linesize);
  for (int p = 0; p < 3; ++p) {
    const unsigned step = p > 0 ? 2 : 1;  // 4:2:0: a chroma sample per 2x2 pixels
    std::vector<int> xs = nearest_map(kVideoWidth, unsigned(w), step);
    std::vector<int> ys = nearest_map(kVideoHeight, unsigned(h), step);
    for (size_t y = 0; y < ys.size(); ++y) {
      uint8_t* out = vframe->data[p] + y * vframe->linesize[p];
      if (y > 0 && ys[y] == ys[y - 1]) {
        std::memcpy(out, out - vframe->linesize[p], xs.size());
        continue;
      }
      const uint8_t* in = native->data[p] + ys[y] * native->linesize[p];
      for (size_t x = 0; x < xs.size(); ++x) out[x] = in[xs[x]];
    }
  }
}

void AvEncoder::Impl::write_repeat(int64_t pts, int64_t duration) {
  pkt->pts = pkt->dts = pts;
  pkt->duration = duration;
  av_packet_rescale_ts(pkt, vc->time_base, vs->time_base);
  pkt->stream_index = vs->index;
  check(av_interleaved_write_frame(oc, pkt), "cannot write");
}

void AvEncoder::Impl::video(const VideoFrame& f) {
  const int64_t pts = av_rescale_q(int64_t(f.time_ns), kNs, vc->time_base);
  const int64_t duration = std::max<int64_t>(1, av_rescale_q(int64_t(f.period_ns), kNs, vc->time_base));
  if (f.repeat && have_picture && format == VideoFormat::mkv && last_pkt->size) {
    check(av_packet_ref(pkt, last_pkt), "out of memory");
    write_repeat(pts, duration);
    return;
  }
  // VP9: the last picture again, once the encoder has put out every frame
  // it was given (so that the slots read are the decoder's at this point).
  const int slot = format == VideoFormat::webm ? vp9.shown_slot() : -1;
  if (f.repeat && have_picture && slot >= 0 && vp9.shown_frames() == vp9_sent) {
    check(av_new_packet(pkt, 1), "out of memory");
    // frame_marker 2, profile 0, show_existing_frame 1, the slot.
    pkt->data[0] = uint8_t(0x88 | slot);
    write_repeat(pts, duration);
    return;
  }
  if (!f.repeat || !have_picture) convert(f);
  have_picture = true;
  ++vp9_sent;
  vframe->pts = pts;
  vframe->pkt_duration = duration;
  check(avcodec_send_frame(vc, vframe), "encoding failed");
  write_packets(vc, vs, format == VideoFormat::mkv);
}

}  // namespace pcsim
