/*
 * Turns the frames of a running machine into one or more video files, each with its own encoder,
 * queue and worker thread. The emulation thread receives a frame, pairs it with the OPL writes
 * logged since the last one and queues both for each file; the worker renders the sound up to the
 * frame's time and then encodes the picture. A full queue holds the emulation back. The end of the
 * run goes through the same queues as a last item, after which the workers are joined.
 */
#include "show_video.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../sound/opl_render.h"
#include "av_encoder.h"
#include "frame_recorder.h"

namespace pcsim {

// One output: a queue the emulation thread fills and a thread that renders
// the sound, converts, encodes and muxes in emulated-time order.
class ShowVideo::File {
 public:
  File(int fd, const std::string& path, bool with_sound)
      : enc_(fd, path, video_format_of(path), with_sound ? kWavRate : 0), with_sound_(with_sound) {
    // Started in the body, not the initialiser list, because the thread uses the mutex, conditions
    // and queue that are declared after worker_.
    worker_ = std::thread([this] { work(); });
  }
  ~File() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The worker looks at abort_ only once the queue is empty, so items already queued are still
      // taken before the join returns.
      abort_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void add(std::shared_ptr<const VideoFrame> f, std::vector<OplWrite> writes, uint64_t until_ns) {
    std::unique_lock<std::mutex> lock(mu_);
    // A bounded queue: a fast emulation waits for the encoder.
    room_.wait(lock, [&] { return queued_frames_ < kMaxQueued || failed_; });
    // A failed file ignores further frames, so the emulation and the other files carry on; the
    // stored error is thrown by finish().
    if (failed_) return;
    items_.push_back({std::move(f), std::move(writes), until_ns, false, 0});
    ++queued_frames_;
    wake_.notify_one();
  }

  void finish(std::vector<OplWrite> writes, uint64_t total_samples) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The end item has no frame and is not counted against kMaxQueued, so it is queued without
      // waiting for room.
      items_.push_back({nullptr, std::move(writes), 0, true, total_samples});
    }
    wake_.notify_one();
    worker_.join();
    // error_ can be read without the lock here, since the join has ended the thread that writes
    // it.
    if (!error_.empty()) throw std::runtime_error(error_);
  }

 private:
  static constexpr size_t kMaxQueued = 48;
  struct Item {
    std::shared_ptr<const VideoFrame> frame;
    std::vector<OplWrite> writes;
    uint64_t until_ns;
    bool end;
    uint64_t total_samples;
  };

  void work() {
    // One stream serves the whole file, because each item continues the sound where the previous
    // one stopped.
    OplPcmStream stream;
    auto sink = [&](const int16_t* pcm, size_t n) { enc_.sound(pcm, n); };
    for (;;) {
      Item it;
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return !items_.empty() || abort_; });
        if (items_.empty()) return;
        it = std::move(items_.front());
        items_.pop_front();
        if (it.frame) --queued_frames_;
      }
      room_.notify_one();
      // After a failure the worker goes on emptying the queue without encoding, until it meets the
      // end item.
      if (failed_) {
        if (it.end) return;
        continue;
      }
      try {
        if (with_sound_) {
          // The writes go in first, then the sound is rendered up to the frame's time, so the
          // encoder has the sound before the picture it leads up to. The end item renders to a
          // sample count instead, to include the tail.
          for (const OplWrite& w : it.writes) stream.write(w, sink);
          if (it.end) stream.render_to(it.total_samples, sink);
          else stream.render_to_ns(it.until_ns, sink);
        }
        if (it.frame) enc_.video(*it.frame);
        if (it.end) {
          enc_.finish();
          return;
        }
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mu_);
        error_ = e.what();
        failed_ = true;
        room_.notify_all();
      }
    }
  }

  AvEncoder enc_;
  bool with_sound_;
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable wake_, room_;
  std::deque<Item> items_;
  size_t queued_frames_ = 0;
  bool abort_ = false;
  // Atomic because the worker tests it outside the lock.
  std::atomic<bool> failed_{false};
  std::string error_;
};

ShowVideo::ShowVideo(Machine& m, tools::PendingOutputs& out, const std::vector<std::string>& paths,
                     bool with_sound, std::function<void(const std::string&)> progress)
    : m_(m), with_sound_(with_sound), progress_(std::move(progress)) {
  av_log_set_level(AV_LOG_ERROR);
  // All the paths are checked before the first output is opened, so an unknown extension leaves
  // none started.
  for (const std::string& p : paths) video_format_of(p);
  for (const std::string& p : paths) files_.push_back(std::make_unique<File>(out.stream(p), p, with_sound));
  m_.record_frames([this](VideoFrame&& f) { on_frame(std::move(f)); });
}

ShowVideo::~ShowVideo() {
  // The callback holds `this` and uses files_, so it is removed before the files are destroyed.
  m_.record_frames(nullptr);
  files_.clear();
}

void ShowVideo::on_frame(VideoFrame&& f) {
  ++frames_;
  const auto& all = m_.opl_writes();
  // Only the new tail of the log is copied: with 10 writes sent and 14 logged, entries 10 to 13.
  // The min keeps the start within the log if it has become shorter.
  std::vector<OplWrite> fresh(all.begin() + long(std::min(writes_sent_, all.size())), all.end());
  writes_sent_ = all.size();
  uint64_t at = f.time_ns;
  auto shared = std::make_shared<const VideoFrame>(std::move(f));
  for (auto& file : files_) file->add(shared, fresh, at);
  if (progress_) {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (wall - last_report_ >= 0.25) {
      last_report_ = wall;
      char line[64];
      std::snprintf(line, sizeof line, "video: %.1f s, %llu frames", at / 1e9, (unsigned long long)frames_);
      progress_(line);
    }
  }
}

void ShowVideo::finish() {
  // The callback must still be attached here, as the last frames reach the files through on_frame.
  // Writes left over after them go with the end item.
  m_.finish_frames();
  m_.record_frames(nullptr);
  const auto& all = m_.opl_writes();
  std::vector<OplWrite> fresh(all.begin() + long(std::min(writes_sent_, all.size())), all.end());
  writes_sent_ = all.size();
  const uint64_t total = with_sound_ ? opl_wav_samples(all) : 0;
  // If one file throws, the rest stay in files_ and their workers are joined by the destructors.
  for (auto& file : files_) file->finish(fresh, total);
  files_.clear();
}

}  // namespace pcsim
