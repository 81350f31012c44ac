#include "av_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace pcsim {

VideoFormat video_format_of(const std::string& path) {
  std::string ext;
  size_t dot = path.find_last_of("./");
  if (dot != std::string::npos && path[dot] == '.') ext = path.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".mp4") return VideoFormat::mp4;
  if (ext == ".webm") return VideoFormat::webm;
  if (ext == ".mkv") return VideoFormat::mkv;
  throw std::runtime_error(path + ": unknown video format '" + ext + "' (.mp4, .webm or .mkv)");
}

namespace {

constexpr AVRational kNs = {1, 1'000'000'000};
constexpr AVRational kVideoTimeBase = {1, 90'000};

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Source coordinate of each target coordinate: nearest neighbour, no
// smoothing (an integer factor repeats each pixel exactly).
std::vector<int> nearest_map(unsigned target, unsigned source, unsigned step) {
  std::vector<int> m((target + step - 1) / step);
  for (unsigned i = 0; i < m.size(); ++i) m[i] = int(uint64_t(i) * step * source / target);
  return m;
}

// libavformat's view of the caller's file: reads and writes at a position
// of each context's own (the MP4 muxer reads with one while it writes with
// the other), never a name opened again.
struct FdFile {
  int fd;
  int64_t at = 0;

  static int write(void* opaque, uint8_t* buf, int size) {
    auto* f = static_cast<FdFile*>(opaque);
    for (int done = 0; done < size;) {
      ssize_t n = pwrite(f->fd, buf + done, size_t(size - done), f->at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
      done += int(n);
      f->at += n;
    }
    return size;
  }
  static int read(void* opaque, uint8_t* buf, int size) {
    auto* f = static_cast<FdFile*>(opaque);
    for (;;) {
      ssize_t n = pread(f->fd, buf, size_t(size), f->at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      if (n == 0) return AVERROR_EOF;
      f->at += n;
      return int(n);
    }
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<FdFile*>(opaque);
    struct stat st {};
    if (whence & AVSEEK_SIZE) return fstat(f->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: break;
      case SEEK_CUR: offset += f->at; break;
      case SEEK_END:
        if (fstat(f->fd, &st) != 0) return AVERROR(errno);
        offset += st.st_size;
        break;
      default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    return f->at = offset;
  }

  // An AVIOContext over `fd`, owning its FdFile; freed by close().
  static AVIOContext* open(int fd, bool writing) {
    constexpr int kBuffer = 1 << 16;
    auto* buf = static_cast<uint8_t*>(av_malloc(kBuffer));
    if (!buf) return nullptr;
    auto* f = new FdFile{fd};
    AVIOContext* pb = avio_alloc_context(buf, kBuffer, writing, f, writing ? nullptr : &FdFile::read,
                                         writing ? &FdFile::write : nullptr, &FdFile::seek);
    if (!pb) {
      delete f;
      av_free(buf);
    }
    return pb;
  }
  // Flushes a writing context; its first error, or 0.
  static int close(AVIOContext*& pb) {
    if (!pb) return 0;
    if (pb->write_flag) avio_flush(pb);
    int err = pb->error;
    delete static_cast<FdFile*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return err;
  }
};

// Which of VP9's eight reference slots hold the picture last shown, from
// the encoder's packets: a repeat is then a one-byte frame that shows that
// slot again (show_existing_frame), not a frame encoded anew, which would
// cost as much as a changed one.
class Vp9Slots {
 public:
  // Reads the frame headers of one packet (a superframe holds several).
  void packet(const uint8_t* data, size_t size) {
    std::vector<std::pair<const uint8_t*, size_t>> frames;
    const uint8_t marker = size ? data[size - 1] : 0;
    const size_t count = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1, index = 2 + bytes * count;
    if ((marker & 0xE0) == 0xC0 && size >= index && data[size - index] == marker) {
      const uint8_t* at = data + size - index + 1;
      size_t offset = 0;
      for (size_t i = 0; i < count; ++i) {
        size_t n = 0;
        for (size_t b = 0; b < bytes; ++b) n |= size_t(*at++) << (8 * b);
        if (offset + n > size - index) return lost();
        frames.push_back({data + offset, n});
        offset += n;
      }
    } else {
      frames.push_back({data, size});
    }
    for (const auto& [d, n] : frames) frame(d, n);
  }
  // The slot to show again, or -1 when none holds the last shown picture.
  int shown_slot() const {
    for (int k = 0; k < 8; ++k)
      if (shown_ >= 0 && slot_[k] == shown_) return k;
    return -1;
  }
  uint64_t shown_frames() const { return shown_frames_; }

 private:
  struct Bits {
    const uint8_t* d;
    size_t n, at = 0;
    bool ok() const { return at <= n * 8; }
    unsigned get(int count) {
      unsigned v = 0;
      for (int i = 0; i < count; ++i, ++at) v = v << 1 | (at < n * 8 ? (d[at / 8] >> (7 - at % 8)) & 1 : 0);
      return v;
    }
  };

  void frame(const uint8_t* d, size_t n) {
    Bits b{d, n};
    if (b.get(2) != 2) return lost();
    // Profile 0 (8-bit 4:2:0) is what the encoder is given; the one-byte
    // repeat says so.
    if (b.get(2) != 0) return lost();
    if (b.get(1)) {  // show_existing_frame
      shown_ = slot_[b.get(3)];
      ++shown_frames_;
      return;
    }
    const bool key = b.get(1) == 0, shown = b.get(1), error_resilient = b.get(1);
    unsigned refresh = 0xFF;
    if (!key) {
      const bool intra_only = shown ? false : b.get(1);
      if (!error_resilient) b.get(2);  // reset_frame_context
      if (intra_only) {
        if (b.get(24) != 0x498342) return lost();
      }
      refresh = b.get(8);
    }
    if (!b.ok()) return lost();
    ++serial_;
    for (int k = 0; k < 8; ++k)
      if (refresh >> k & 1) slot_[k] = serial_;
    if (shown) shown_ = serial_, ++shown_frames_;
  }
  // A packet not understood: no repeat shows a slot until a key frame.
  void lost() {
    for (auto& s : slot_) s = -2;
    shown_ = -1;
    ++shown_frames_;
  }

  int64_t slot_[8] = {-2, -2, -2, -2, -2, -2, -2, -2};
  int64_t shown_ = -1, serial_ = 0;
  uint64_t shown_frames_ = 0;
};

}  // namespace

struct AvEncoder::Impl {
  std::string name;
  VideoFormat format;
  int fd = -1;
  AVFormatContext* oc = nullptr;
  AVCodecContext* vc = nullptr;
  AVCodecContext* ac = nullptr;
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  AVFrame* vframe = nullptr;  // the last picture sent, at the target size
  AVFrame* native = nullptr;  // the same, planar at the source size
  AVFrame* aframe = nullptr;
  AVPacket* pkt = nullptr;
  AVPacket* last_pkt = nullptr;  // FFV1: every frame stands alone, a repeat is this again
  Vp9Slots vp9;
  uint64_t vp9_sent = 0;  // pictures given to the VP9 encoder
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  unsigned sound_rate = 0;
  int64_t audio_pts = 0;
  bool have_picture = false, header_written = false;
  std::vector<uint8_t> rgb;

  [[noreturn]] void fail(const std::string& what, int err = 0) const {
    throw std::runtime_error(name + ": " + what + (err ? ": " + av_text(err) : ""));
  }
  void check(int err, const char* what) const {
    if (err < 0) fail(what, err);
  }

  AVCodecContext* open_codec(const char* codec_name, AVCodecID id, AVStream*& st,
                             void (*setup)(AVCodecContext*, Impl&)) {
    const AVCodec* codec = codec_name ? avcodec_find_encoder_by_name(codec_name) : avcodec_find_encoder(id);
    if (!codec) fail(std::string("this FFmpeg has no encoder ") + (codec_name ? codec_name : avcodec_get_name(id)));
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) fail("out of memory");
    setup(c, *this);
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (format == VideoFormat::mp4 && c->codec_type == AVMEDIA_TYPE_VIDEO) {
      // The fastest preset: most frames repeat the last one, and at crf 18
      // it still keeps about 43 dB of the lossless frames on the show.
      av_dict_set(&opts, "preset", "ultrafast", 0);
      av_dict_set(&opts, "crf", "18", 0);
      // Frames are cheap to code: more threads than eight wait more than
      // they work, and the lookahead needs none of its own.
      av_dict_set(&opts, "x264-params", "sync-lookahead=0", 0);
    } else if (format == VideoFormat::webm && c->codec_type == AVMEDIA_TYPE_VIDEO) {
      av_dict_set(&opts, "deadline", "realtime", 0);
      av_dict_set(&opts, "cpu-used", "8", 0);
      // Each frame's packet comes out as it goes in: no frame is held back
      // to look ahead, so a repeat can show the one before it.
      av_dict_set(&opts, "lag-in-frames", "0", 0);
      av_dict_set(&opts, "row-mt", "1", 0);
      av_dict_set(&opts, "crf", "20", 0);
      av_dict_set(&opts, "tile-columns", "2", 0);
    } else if (format == VideoFormat::mkv && c->codec_type == AVMEDIA_TYPE_VIDEO) {
      av_dict_set(&opts, "level", "3", 0);
      av_dict_set(&opts, "slices", "16", 0);
      av_dict_set(&opts, "slicecrc", "0", 0);
    }
    int err = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (err < 0) {
      avcodec_free_context(&c);
      fail(std::string("cannot open the encoder ") + codec->name, err);
    }
    st = avformat_new_stream(oc, nullptr);
    if (!st) fail("out of memory");
    st->time_base = c->time_base;
    check(avcodec_parameters_from_context(st->codecpar, c), "codec parameters");
    return c;
  }

  static void setup_video(AVCodecContext* c, Impl& m) {
    c->width = kVideoWidth;
    c->height = kVideoHeight;
    c->sample_aspect_ratio = {1, 1};
    c->time_base = kVideoTimeBase;
    c->framerate = {60, 1};  // a hint for rate control; each frame has its own time
    c->pix_fmt = m.format == VideoFormat::mkv ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
    c->thread_count = m.format == VideoFormat::mkv ? 0 : std::min(8, av_cpu_count());
    if (m.format == VideoFormat::mkv) {
      c->gop_size = 1;
    } else {
      c->bit_rate = 0;
      c->colorspace = AVCOL_SPC_SMPTE170M;  // what libswscale converts with
      c->color_primaries = AVCOL_PRI_SMPTE170M;
      c->color_trc = AVCOL_TRC_SMPTE170M;
      c->color_range = AVCOL_RANGE_MPEG;
    }
  }

  static void setup_audio(AVCodecContext* c, Impl& m) {
    c->sample_rate = m.format == VideoFormat::webm ? 48'000 : int(m.sound_rate);
    c->sample_fmt = m.format == VideoFormat::mp4 ? AV_SAMPLE_FMT_FLTP
                    : m.format == VideoFormat::mkv ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&c->ch_layout, 1);
    c->time_base = {1, c->sample_rate};
    if (m.format != VideoFormat::mkv) c->bit_rate = m.format == VideoFormat::mp4 ? 128'000 : 96'000;
  }

  // What the muxer opens besides its output is the output again, for
  // reading (the MP4 index moved to the front); nothing else.
  static int io_open(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    auto* self = static_cast<Impl*>(s->opaque);
    if ((flags & AVIO_FLAG_WRITE) || !(*pb = FdFile::open(self->fd, false))) return AVERROR(EPERM);
    return 0;
  }
  static int io_close2(AVFormatContext*, AVIOContext* pb) { return FdFile::close(pb); }

  void open(unsigned rate) {
    sound_rate = rate;
    const char* muxer = format == VideoFormat::mp4 ? "mp4" : format == VideoFormat::webm ? "webm" : "matroska";
    check(avformat_alloc_output_context2(&oc, nullptr, muxer, name.c_str()), "cannot set up the muxer");
    oc->opaque = this;
    oc->io_open = &Impl::io_open;
    oc->io_close2 = &Impl::io_close2;
    vc = open_codec(format == VideoFormat::mp4 ? "libx264" : format == VideoFormat::webm ? "libvpx-vp9" : nullptr,
                    AV_CODEC_ID_FFV1, vs, &Impl::setup_video);
    if (rate) {
      ac = open_codec(format == VideoFormat::mp4 ? "aac" : format == VideoFormat::webm ? "libopus" : "flac",
                      AV_CODEC_ID_NONE, as, &Impl::setup_audio);
      AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
      if (ac->sample_fmt != AV_SAMPLE_FMT_S16 || ac->sample_rate != int(rate)) {
        check(swr_alloc_set_opts2(&swr, &ac->ch_layout, ac->sample_fmt, ac->sample_rate, &mono,
                                  AV_SAMPLE_FMT_S16, int(rate), 0, nullptr), "resampler");
        check(swr_init(swr), "resampler");
      }
      // WebM keeps no negative times: the muxer would move every stream by
      // the Opus encoder's delay, the pictures too. The sound starts that
      // delay (6.5 ms) late instead.
      if (format == VideoFormat::webm) audio_pts = ac->initial_padding;
      fifo = av_audio_fifo_alloc(ac->sample_fmt, 1, 8192);
      aframe = av_frame_alloc();
      if (!fifo || !aframe) fail("out of memory");
    }
    pkt = av_packet_alloc();
    last_pkt = av_packet_alloc();
    vframe = av_frame_alloc();
    native = av_frame_alloc();
    if (!pkt || !last_pkt || !vframe || !native) fail("out of memory");
    vframe->format = vc->pix_fmt;
    vframe->width = vc->width;
    vframe->height = vc->height;
    check(av_frame_get_buffer(vframe, 0), "frame buffer");

    if (!(oc->pb = FdFile::open(fd, true))) fail("out of memory");
    AVDictionary* opts = nullptr;
    if (format == VideoFormat::mp4) av_dict_set(&opts, "movflags", "+faststart", 0);
    int err = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    check(err, "cannot write the header");
    header_written = true;
  }

  void write_packets(AVCodecContext* c, AVStream* st, bool keep_last) {
    for (;;) {
      int err = avcodec_receive_packet(c, pkt);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      check(err, "encoding failed");
      if (keep_last) {
        av_packet_unref(last_pkt);
        check(av_packet_ref(last_pkt, pkt), "out of memory");
      }
      if (format == VideoFormat::webm && c == vc) vp9.packet(pkt->data, size_t(pkt->size));
      av_packet_rescale_ts(pkt, c->time_base, st->time_base);
      pkt->stream_index = st->index;
      check(av_interleaved_write_frame(oc, pkt), "cannot write");
    }
  }

  // The picture into `vframe`, every target pixel from its nearest source
  // pixel: packed B, G, R straight from the RGB (lossless), or converted to
  // full-chroma YUV at the source size first and then sampled per plane.
  void convert(const VideoFrame& f) {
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

  void video(const VideoFrame& f) {
    const int64_t pts = av_rescale_q(int64_t(f.time_ns), kNs, vc->time_base);
    const int64_t duration = std::max<int64_t>(1, av_rescale_q(int64_t(f.period_ns), kNs, vc->time_base));
    if (f.repeat && have_picture && format == VideoFormat::mkv && last_pkt->size) {
      check(av_packet_ref(pkt, last_pkt), "out of memory");
      pkt->pts = pkt->dts = pts;
      pkt->duration = duration;
      av_packet_rescale_ts(pkt, vc->time_base, vs->time_base);
      pkt->stream_index = vs->index;
      check(av_interleaved_write_frame(oc, pkt), "cannot write");
      return;
    }
    // VP9: the last picture again, once the encoder has put out every frame
    // it was given (so that the slots read are the decoder's at this point).
    const int slot = format == VideoFormat::webm ? vp9.shown_slot() : -1;
    if (f.repeat && have_picture && slot >= 0 && vp9.shown_frames() == vp9_sent) {
      check(av_new_packet(pkt, 1), "out of memory");
      // frame_marker 2, profile 0, show_existing_frame 1, the slot.
      pkt->data[0] = uint8_t(0x88 | slot);
      pkt->pts = pkt->dts = pts;
      pkt->duration = duration;
      av_packet_rescale_ts(pkt, vc->time_base, vs->time_base);
      pkt->stream_index = vs->index;
      check(av_interleaved_write_frame(oc, pkt), "cannot write");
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

  void encode_audio(bool all) {
    const int size = ac->frame_size > 0 ? ac->frame_size : 4096;
    while (av_audio_fifo_size(fifo) >= size || (all && av_audio_fifo_size(fifo) > 0)) {
      int n = std::min(size, av_audio_fifo_size(fifo));
      bool pad = n < size && !(ac->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
      av_frame_unref(aframe);
      aframe->format = ac->sample_fmt;
      aframe->nb_samples = pad ? size : n;
      check(av_channel_layout_copy(&aframe->ch_layout, &ac->ch_layout), "out of memory");
      aframe->sample_rate = ac->sample_rate;
      check(av_frame_get_buffer(aframe, 0), "frame buffer");
      if (pad) av_samples_set_silence(aframe->data, 0, size, 1, ac->sample_fmt);
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), n) != n) fail("sound buffer");
      aframe->pts = audio_pts;
      audio_pts += aframe->nb_samples;
      check(avcodec_send_frame(ac, aframe), "sound encoding failed");
      write_packets(ac, as, false);
    }
  }

  void sound(const int16_t* pcm, size_t n) {
    if (!ac || !n) return;
    if (!swr) {
      void* planes[1] = {const_cast<int16_t*>(pcm)};
      if (av_audio_fifo_write(fifo, planes, int(n)) != int(n)) fail("out of memory");
    } else {
      int room = swr_get_out_samples(swr, int(n));
      uint8_t** out = nullptr;
      check(av_samples_alloc_array_and_samples(&out, nullptr, 1, room, ac->sample_fmt, 0), "out of memory");
      const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm)};
      int got = pcm ? swr_convert(swr, out, room, in, int(n)) : swr_convert(swr, out, room, nullptr, 0);
      if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), got) != got) got = -1;
      av_freep(&out[0]);
      av_freep(&out);
      check(got, "resampling failed");
    }
    encode_audio(false);
  }

  void finish() {
    check(avcodec_send_frame(vc, nullptr), "encoding failed");
    write_packets(vc, vs, false);
    if (ac) {
      if (swr) {
        int room = swr_get_out_samples(swr, 0);
        if (room > 0) {
          uint8_t** out = nullptr;
          check(av_samples_alloc_array_and_samples(&out, nullptr, 1, room, ac->sample_fmt, 0), "out of memory");
          int got = swr_convert(swr, out, room, nullptr, 0);
          if (got > 0) av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), got);
          av_freep(&out[0]);
          av_freep(&out);
        }
      }
      encode_audio(true);
      check(avcodec_send_frame(ac, nullptr), "sound encoding failed");
      write_packets(ac, as, false);
    }
    check(av_write_trailer(oc), "cannot write");
    header_written = false;
    check(FdFile::close(oc->pb), "cannot write");
  }

  ~Impl() {
    if (oc) FdFile::close(oc->pb);
    avformat_free_context(oc);
    avcodec_free_context(&vc);
    avcodec_free_context(&ac);
    av_frame_free(&vframe);
    av_frame_free(&native);
    av_frame_free(&aframe);
    av_packet_free(&pkt);
    av_packet_free(&last_pkt);
    sws_freeContext(sws);
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
  }
};

AvEncoder::AvEncoder(int fd, const std::string& name, VideoFormat format, unsigned sound_rate)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = name;
  impl_->format = format;
  impl_->fd = fd;
  impl_->open(sound_rate);
}
AvEncoder::~AvEncoder() = default;
void AvEncoder::video(const VideoFrame& frame) { impl_->video(frame); }
void AvEncoder::sound(const int16_t* pcm, size_t n) { impl_->sound(pcm, n); }
void AvEncoder::finish() { impl_->finish(); }

}  // namespace pcsim
