// What a run asks of the chassis, as the command line gave it: the settings a channel action
// writes and the files and reports the other actions take. A plain value that the front end
// fills and passes down; nothing below the front end parses anything.
#pragma once

#include <array>
#include <cstdint>

namespace qvr {

// A setting and whether it was asked for.
template <typename T>
struct Setting {
  bool given = false;
  T value{};
};

// The channel settings of -C n: each is written only when given.
struct ChannelSettings {
  Setting<int> mute;              // -m: 1 mute, 0 normal
  bool autoMode = false;          // -A
  Setting<int> manualPreset;      // -M 1-7
  Setting<int> profile;           // -P: the advanced output format, all seven or none
  Setting<int> level;             // -L
  Setting<int> width;             // -H
  Setting<int> height;            // -V
  Setting<float> ratio{false, 1.25f};  // -I: maximum to average bitrate
  Setting<int> bitrate;           // -B
  Setting<int> frameRate;         // -F
  Setting<const char*> programName{false, nullptr};  // -N: the argument itself, not a copy
  Setting<std::uint8_t> programNumber;                // -n
  Setting<std::array<unsigned, 4>> pids;              // -s: pmt, pcr, vpid, apid
  Setting<std::uint8_t> audioRate;                    // -f: 0 48k, 1 44.1k, 2 32k, 3 auto
};

struct Options {
  ChannelSettings channel;
  bool readStreaming = false;          // -T
  bool readNetwork = false;            // -t
  const char* streamingFile = nullptr;  // -U
  const char* networkFile = nullptr;    // -u
};

}  // namespace qvr
