// AvEncoder's state, shared by its files: the set-up and the packets
// (av_encoder.cpp), the pictures (av_picture.cpp), the sound (av_sound.cpp).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "av_encoder.h"
#include "av_io.h"
#include "vp9_repeat.h"

namespace pcsim {

inline constexpr AVRational kNs = {1, 1'000'000'000};
inline constexpr AVRational kVideoTimeBase = {1, 90'000};

std::string av_text(int err);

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
  bool have_picture = false;
  std::vector<uint8_t> rgb;

  [[noreturn]] void fail(const std::string& what, int err = 0) const {
    throw std::runtime_error(name + ": " + what + (err ? ": " + av_text(err) : ""));
  }
  void check(int err, const char* what) const {
    if (err < 0) fail(what, err);
  }

  AVCodecContext* open_codec(const char* codec_name, AVCodecID id, AVStream*& st,
                             void (*setup)(AVCodecContext*, Impl&));
  static void setup_video(AVCodecContext* c, Impl& m);
  static void setup_audio(AVCodecContext* c, Impl& m);
  static int io_open(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**);
  static int io_close2(AVFormatContext*, AVIOContext* pb);
  void open(unsigned rate);
  void write_packets(AVCodecContext* c, AVStream* st, bool keep_last);

  void convert(const VideoFrame& f);
  void video(const VideoFrame& f);
  // `pkt`, a repeat made without the encoder, written at `pts` for `duration`.
  void write_repeat(int64_t pts, int64_t duration);

  void encode_audio(bool all);
  // `n` samples of the show's sound into `fifo`, at the codec's rate and
  // format; a null `pcm` drains what the resampler still holds.
  void resample(const int16_t* pcm, size_t n);
  void sound(const int16_t* pcm, size_t n);

  void finish();
  ~Impl();
};

}  // namespace pcsim
