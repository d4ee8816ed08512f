// What a channel's encoder puts out, encoded once and replayed: a short loop of H.264 access
// units (closed GOPs of one second, a test pattern) and one of MPEG-1 Layer II audio frames (a
// tone), each for one set of settings. Replaying a loop with fresh timestamps costs next to
// nothing; encoding it costs a moment at first use, after which it is cached.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chassis/mux_budget.h"

namespace emu::stream {

// One elementary stream's loop: its access units in order and how long each lasts.
struct Loop {
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<bool> randomAccess;  // an IDR picture (every audio frame is one)
  std::uint64_t unitDuration90k = 0;  // numerator over unitDurationDivisor
  std::uint64_t unitDurationDivisor = 1;
};

struct VideoSettings {
  int width = 1920, height = 1080;
  int frameRateNum = 60, frameRateDen = 1;  // frames a second
  bool interlaced = false;                  // two fields a frame, top field first
  int bitrateKbps = 6000;    // constant: the encoder fills what the picture leaves
  bool mainProfile = false;  // else high
  int level = 40;            // level_idc (40: level 4.0); 0: the encoder's choice
  std::string label;         // drawn into the picture: chassis and channel
};

struct AudioSettings {
  int sampleRate = 48000;
  double toneHz = 440;
  bool muted = false;
};

// Encodes with libavcodec (libx264 for video, its own mp2 encoder for audio); throws
// std::runtime_error when an encoder is missing or refuses the settings.
Loop encodeVideo(const VideoSettings& s);
Loop encodeAudio(const AudioSettings& s);

// A loop asked for: its encode (ready once done; an exception when the encoder refused or
// the encode was dropped) and the asker's claim on it. An encode whose claims are all given
// up before a worker takes it up is dropped.
struct LoopTicket {
  std::shared_future<std::shared_ptr<const Loop>> loop;
  std::shared_ptr<const void> claim;
};

// Loops by settings, each encoded once (whoever asks again gets the same one), by a fixed
// pool of workers (two, or one on a single core; each encoder uses several threads of the
// machine's cores), in the order asked. Finished loops are kept up to kCacheBytes, the least
// recently asked for dropped first (a stream keeps its own loops for as long as it runs).
class LoopCache {
 public:
  static constexpr std::size_t kCacheBytes = 64u << 20;
  // notes hears what went wrong (an encoder that refused, a worker that could not start);
  // it is called on the workers' threads, without the cache's lock.
  explicit LoopCache(std::function<void(const std::string&)> notes = {});
  ~LoopCache();
  LoopCache(const LoopCache&) = delete;
  LoopCache& operator=(const LoopCache&) = delete;

  LoopTicket video(const VideoSettings& s);
  LoopTicket audio(const AudioSettings& s);

 private:
  struct Entry;
  LoopTicket ask(const std::string& key, std::function<Loop()> encode);
  void work();
  void trim();

  std::function<void(const std::string&)> notes_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  std::deque<std::shared_ptr<Entry>> queue_;
  std::uint64_t clock_ = 0;  // for least recently asked for
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace emu::stream
