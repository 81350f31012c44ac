// The encoder's set-up (muxer, codecs, resampler), its packets to the
// muxer, and the end of the file.
#include "av_encoder.h"

#include "av_encoder_impl.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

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

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

AVCodecContext* AvEncoder::Impl::open_codec(const char* codec_name, AVCodecID id, AVStream*& st,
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

void AvEncoder::Impl::setup_video(AVCodecContext* c, Impl& m) {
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

void AvEncoder::Impl::setup_audio(AVCodecContext* c, Impl& m) {
  c->sample_rate = m.format == VideoFormat::webm ? 48'000 : int(m.sound_rate);
  // FFmpeg's AAC encoder takes planar float alone; FLAC and Opus take the
  // show's own 16-bit samples.
  c->sample_fmt = m.format == VideoFormat::mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&c->ch_layout, 1);
  c->time_base = {1, c->sample_rate};
  if (m.format != VideoFormat::mkv) c->bit_rate = m.format == VideoFormat::mp4 ? 128'000 : 96'000;
}

// What the muxer opens besides its output is the output again, for
// reading (the MP4 index moved to the front); nothing else.
int AvEncoder::Impl::io_open(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
  auto* self = static_cast<Impl*>(s->opaque);
  if ((flags & AVIO_FLAG_WRITE) || !(*pb = FdFile::open(self->fd, false))) return AVERROR(EPERM);
  return 0;
}
int AvEncoder::Impl::io_close2(AVFormatContext*, AVIOContext* pb) { return FdFile::close(pb); }

void AvEncoder::Impl::open(unsigned rate) {
  sound_rate = rate;
  const char* muxer = format == VideoFormat::mp4 ? "mp4" : format == VideoFormat::webm ? "webm" : "matroska";
  check(avformat_alloc_output_context2(&oc, nullptr, muxer, name.c_str()), "cannot set up the muxer");
  // The same show gives the same file: Matroska otherwise draws random
  // segment and track IDs for each file.
  oc->flags |= AVFMT_FLAG_BITEXACT;
  oc->opaque = this;
  oc->io_open = &Impl::io_open;
  oc->io_close2 = &Impl::io_close2;
  vc = open_codec(format == VideoFormat::mp4    ? "libx264"
                  : format == VideoFormat::webm ? "libvpx-vp9"
                                                : nullptr,
                  AV_CODEC_ID_FFV1, vs, &Impl::setup_video);
  if (rate) {
    ac = open_codec(format == VideoFormat::mp4    ? "aac"
                    : format == VideoFormat::webm ? "libopus"
                                                  : "flac",
                    AV_CODEC_ID_NONE, as, &Impl::setup_audio);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (ac->sample_fmt != AV_SAMPLE_FMT_S16 || ac->sample_rate != int(rate)) {
      check(swr_alloc_set_opts2(&swr, &ac->ch_layout, ac->sample_fmt, ac->sample_rate, &mono, AV_SAMPLE_FMT_S16,
                                int(rate), 0, nullptr),
            "resampler");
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
}

void AvEncoder::Impl::write_packets(AVCodecContext* c, AVStream* st, bool keep_last) {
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

void AvEncoder::Impl::finish() {
  check(avcodec_send_frame(vc, nullptr), "encoding failed");
  write_packets(vc, vs, false);
  if (ac) {
    resample(nullptr, 0);
    encode_audio(true);
    check(avcodec_send_frame(ac, nullptr), "sound encoding failed");
    write_packets(ac, as, false);
  }
  check(av_write_trailer(oc), "cannot write");
  check(FdFile::close(oc->pb), "cannot write");
}

AvEncoder::Impl::~Impl() {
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
