// Reads a video file back through libavformat/libavcodec for the tests: the
// pictures as 8-bit RGB with their times, the sound as 16-bit samples.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pcsim::video_test {

// Demuxes a file and decodes its first video and first audio stream side by side. Each call of
// next() hands out one picture, reading packets until the video decoder releases one; sound
// packets met on the way are decoded into a growing sample list. At the end of the file both
// decoders are flushed, so the list is complete only after next() has returned false. A failed
// open leaves ok() false, and next() then returns false at once.
struct DecodedPicture {
  double seconds = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  int packet_bytes = -1;  // of the packet it was decoded from; -1 when unknown
};

class VideoReader {
 public:
  explicit VideoReader(const std::string& path) {
    // This level is global to the process, not to this reader.
    av_log_set_level(AV_LOG_ERROR);
    // Each early return leaves ok_ false; the destructor still frees whatever was allocated by
    // then.
    if (avformat_open_input(&fc_, path.c_str(), nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(fc_, nullptr) < 0) return;
    for (unsigned i = 0; i < fc_->nb_streams; ++i) {
      AVCodecParameters* p = fc_->streams[i]->codecpar;
      AVCodecContext*& c = p->codec_type == AVMEDIA_TYPE_VIDEO ? vc_ : ac_;
      int& index = p->codec_type == AVMEDIA_TYPE_VIDEO ? vi_ : ai_;
      // Skips later streams of a kind already found, and kinds such as subtitles, which the two
      // references above would otherwise treat as sound.
      if (index >= 0 || (p->codec_type != AVMEDIA_TYPE_VIDEO && p->codec_type != AVMEDIA_TYPE_AUDIO)) continue;
      const AVCodec* codec = avcodec_find_decoder(p->codec_id);
      c = avcodec_alloc_context3(codec);
      avcodec_parameters_to_context(c, p);
      // 0 lets libavcodec choose the number of threads.
      c->thread_count = 0;
      if (avcodec_open2(c, codec, nullptr) < 0) return;
      index = int(i);
    }
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    // A file without sound is fine; one without video is not.
    ok_ = vi_ >= 0;
  }
  ~VideoReader() {
    avcodec_free_context(&vc_);
    avcodec_free_context(&ac_);
    avformat_close_input(&fc_);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    sws_freeContext(sws_);
  }
  // The reader owns raw FFmpeg pointers, so a copy would free them twice.
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  bool ok() const { return ok_; }
  // The name is that of the decoder libavcodec picked; empty when there is no such stream.
  std::string video_codec() const { return vc_ ? vc_->codec->name : ""; }
  std::string audio_codec() const { return ac_ ? ac_->codec->name : ""; }
  int sample_rate() const { return ac_ ? ac_->sample_rate : 0; }
  // The sound decoded so far (the whole track once next() returned false),
  // as 16-bit samples of the first channel.
  const std::vector<int16_t>& samples() const { return samples_; }

  // The next picture in display order; false at the end.
  bool next(DecodedPicture& out) {
    while (ok_) {
      // The decoder is asked before another packet is read, since it may hold several pictures. A
      // failure here usually means it needs more input.
      if (avcodec_receive_frame(vc_, frame_) == 0) {
        // Timestamps count ticks of the stream's time base: 40 ticks of 1/1000 are 0.04 s.
        out.seconds = frame_->best_effort_timestamp * av_q2d(fc_->streams[vi_]->time_base);
        out.width = frame_->width;
        out.height = frame_->height;
        // Decoders may hold back and reorder pictures, so the packet is matched by timestamp, not
        // by order of arrival.
        auto sized = packet_bytes_.find(frame_->best_effort_timestamp);
        out.packet_bytes = sized == packet_bytes_.end() ? -1 : sized->second;
        if (sized != packet_bytes_.end()) packet_bytes_.erase(sized);
        out.rgb.resize(size_t(out.width) * out.height * 3);
        // Source and target sizes are equal, so this only converts the pixel format; the context
        // is rebuilt when size or format changes.
        sws_ =
            sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), frame_->width,
                                 frame_->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* dst[1] = {out.rgb.data()};
        // Rows are packed without padding: 640 pixels take 1920 bytes.
        int stride[1] = {out.width * 3};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
        return true;
      }
      if (video_done_) return false;
      if (av_read_frame(fc_, pkt_) < 0) {
        // A null packet starts the flush; the loop then goes round again to collect the pictures
        // still held, and ends once none is left.
        avcodec_send_packet(vc_, nullptr);
        if (ac_) drain_audio(nullptr);
        video_done_ = true;
        continue;
      }
      if (pkt_->stream_index == vi_) {
        packet_bytes_[pkt_->pts] = pkt_->size;
        avcodec_send_packet(vc_, pkt_);
      } else if (pkt_->stream_index == ai_) drain_audio(pkt_);
      // The packet is reused, so its data is released after each read, also for streams that are
      // ignored.
      av_packet_unref(pkt_);
    }
    return false;
  }

 private:
  // Sends one packet, or null to flush, and takes every frame that is ready; sample formats other
  // than 16-bit and float add nothing.
  void drain_audio(AVPacket* p) {
    avcodec_send_packet(ac_, p);
    AVFrame* f = av_frame_alloc();
    while (avcodec_receive_frame(ac_, f) == 0) {
      for (int i = 0; i < f->nb_samples; ++i) {
        if (f->format == AV_SAMPLE_FMT_S16 || f->format == AV_SAMPLE_FMT_S16P)
          samples_.push_back(reinterpret_cast<const int16_t*>(f->data[0])[i]);
        else if (f->format == AV_SAMPLE_FMT_FLTP || f->format == AV_SAMPLE_FMT_FLT)
          samples_.push_back(int16_t(reinterpret_cast<const float*>(f->data[0])[i] * 32767));
      }
      av_frame_unref(f);
    }
    av_frame_free(&f);
  }

  AVFormatContext* fc_ = nullptr;
  AVCodecContext* vc_ = nullptr;
  AVCodecContext* ac_ = nullptr;
  // -1 means no such stream, which no packet's index equals.
  int vi_ = -1, ai_ = -1;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<int16_t> samples_;
  std::map<int64_t, int> packet_bytes_;  // by time, of the packets not yet decoded
  bool ok_ = false, video_done_ = false;
};

}  // namespace pcsim::video_test
