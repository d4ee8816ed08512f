// What a channel's encoder puts out, encoded once and replayed: a short loop of H.264 access
// units (closed GOPs of one second, a test pattern) and one of MPEG-1 Layer II audio frames (a
// tone), each for one set of settings. Replaying a loop with fresh timestamps costs next to
// nothing; encoding it costs a moment at first use, after which it is cached.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <tuple>
#include <vector>

namespace emu::stream {

// One elementary stream's loop: its access units in order and how long each lasts.
struct Loop {
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<bool> randomAccess;  // an IDR picture (every audio frame is one)
  std::uint64_t unitDuration90k = 0;  // numerator over unitDurationDivisor
  std::uint64_t unitDurationDivisor = 1;
  double bitsPerSecond = 0;  // the loop's average
};

struct VideoSettings {
  int width = 1920, height = 1080;
  int frameRateNum = 60, frameRateDen = 1;  // frames a second
  bool interlaced = false;                  // two fields a frame, top field first
  int bitrateKbps = 6000;    // constant: the encoder fills what the picture leaves
  bool mainProfile = false;  // else high
  int level = 40;            // level_idc (40: level 4.0); 0: the encoder's choice
  std::string label;         // drawn into the picture: chassis and channel
  auto key() const {
    return std::tie(width, height, frameRateNum, frameRateDen, interlaced, bitrateKbps, mainProfile, level, label);
  }
  bool operator<(const VideoSettings& o) const { return key() < o.key(); }
};

struct AudioSettings {
  int sampleRate = 48000;
  double toneHz = 440;
  bool muted = false;
  auto key() const { return std::tie(sampleRate, toneHz, muted); }
  bool operator<(const AudioSettings& o) const { return key() < o.key(); }
};

inline constexpr int kAudioBitrate = 128000;

// Encodes with libavcodec (libx264 for video, its own mp2 encoder for audio); throws
// std::runtime_error when an encoder is missing or refuses the settings.
Loop encodeVideo(const VideoSettings& s);
Loop encodeAudio(const AudioSettings& s);

// Loops by settings, each encoded once (on a thread of its own; whoever asks again waits for
// the same one). Two pictures encode at a time (the audio, a fraction of the work, at
// once): each encoder uses several threads of the machine's two cores, and so the first
// channels start sooner instead of all together at the end.
class LoopCache {
 public:
  std::shared_future<std::shared_ptr<const Loop>> video(const VideoSettings& s);
  std::shared_future<std::shared_ptr<const Loop>> audio(const AudioSettings& s);

 private:
  std::mutex mutex_;
  std::counting_semaphore<> encoders_{2};
  std::map<VideoSettings, std::shared_future<std::shared_ptr<const Loop>>> video_;
  std::map<AudioSettings, std::shared_future<std::shared_ptr<const Loop>>> audio_;
};

}  // namespace emu::stream
