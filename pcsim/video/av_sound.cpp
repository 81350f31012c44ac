// The show's sound into the audio encoder: resampled where the codec
// wants another rate or format, in frames of the size it takes.
#include "av_encoder_impl.h"

#include <algorithm>

namespace pcsim {

// Sends full frames while the fifo holds them; `all` sends the shorter rest too. With a size of
// 1024 and 2500 samples queued, two frames go out and 452 samples wait for more sound or for
// finish().
void AvEncoder::Impl::encode_audio(bool all) {
  // frame_size is 0 for a codec that takes any number of samples.
  const int size = ac->frame_size > 0 ? ac->frame_size : 4096;
  while (av_audio_fifo_size(fifo) >= size || (all && av_audio_fifo_size(fifo) > 0)) {
    int n = std::min(size, av_audio_fifo_size(fifo));
    // A codec with neither capability needs its last frame full: 452 samples go out as 1024, the
    // rest silence.
    bool pad = n < size &&
               !(ac->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    av_frame_unref(aframe);
    aframe->format = ac->sample_fmt;
    aframe->nb_samples = pad ? size : n;
    check(av_channel_layout_copy(&aframe->ch_layout, &ac->ch_layout), "out of memory");
    aframe->sample_rate = ac->sample_rate;
    check(av_frame_get_buffer(aframe, 0), "frame buffer");
    if (pad) av_samples_set_silence(aframe->data, 0, size, 1, ac->sample_fmt);
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), n) != n) fail("sound buffer");
    aframe->pts = audio_pts;
    // Counted in samples, padding included, as the codec's time base is 1 / sample_rate.
    audio_pts += aframe->nb_samples;
    check(avcodec_send_frame(ac, aframe), "sound encoding failed");
    write_packets(ac, as, false);
  }
}

void AvEncoder::Impl::resample(const int16_t* pcm, size_t n) {
  // Without a resampler the samples already fit the codec, and a null `pcm` has nothing to drain.
  if (!swr) {
    void* planes[1] = {const_cast<int16_t*>(pcm)};
    if (pcm && av_audio_fifo_write(fifo, planes, int(n)) != int(n)) fail("out of memory");
    return;
  }
  // An upper bound that includes samples held back from earlier calls.
  int room = swr_get_out_samples(swr, int(n));
  if (room <= 0) return;
  uint8_t** out = nullptr;
  check(av_samples_alloc_array_and_samples(&out, nullptr, 1, room, ac->sample_fmt, 0), "out of memory");
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm)};
  int got = swr_convert(swr, out, room, pcm ? in : nullptr, int(n));
  // A short write is kept as -1 so that the buffers are freed before check() throws.
  if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), got) != got) got = -1;
  av_freep(&out[0]);
  av_freep(&out);
  check(got, "resampling failed");
}

void AvEncoder::Impl::sound(const int16_t* pcm, size_t n) {
  if (!ac || !n) return;
  resample(pcm, n);
  encode_audio(false);
}

}  // namespace pcsim
