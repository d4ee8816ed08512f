// What can be written to a chassis: a channel's encoder settings, and the network and
// streaming configurations (the values of the two configuration files).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qvr/device.h"

namespace qvr {
inline namespace v1 {

// A setting and whether it is to be written.
template <typename T>
struct Setting {
  bool given = false;
  T value{};
};

// The settings of one channel: each is written only when given. The advanced output format
// (profile to frame rate) is written only when all seven are given.
struct ChannelSettings {
  Setting<int> mute;              // 1 mute, 0 normal
  bool autoMode = false;          // output as the input
  Setting<int> manualPreset;      // 1-7
  Setting<int> profile;           // 0 high, 1 main
  Setting<int> level;
  Setting<int> width;
  Setting<int> height;
  Setting<float> ratio{false, 1.25f};  // maximum to average bitrate
  Setting<int> bitrate;
  Setting<int> frameRate;
  Setting<std::string> programName;    // at most 15 bytes
  Setting<std::uint8_t> programNumber;
  Setting<std::array<unsigned, 4>> pids;  // pmt, pcr, video, audio
  Setting<std::uint8_t> audioRate;        // 0 48k, 1 44.1k, 2 32k, 3 auto
};

struct ChannelReport;
// The settings that write what report shows back to a channel: every setting the report
// holds (the output format as it is: auto, its preset, or the whole advanced set; the name
// when the channel has one; the audio rate when it is one of the four). A value the report
// does not hold is not given.
ChannelSettings settingsOf(const ChannelReport& report);

// The addresses of the chassis's two network ports. The board takes them when it is reset.
struct NetworkConfig {
  Ipv4 ip100m, netmask100m, gateway100m, ip1g, netmask1g, gateway1g;
  std::uint16_t port100m = 0, port1g = 0;
  std::uint8_t dhcp = 0;  // the 1G port's DHCP
};

// Where one channel streams to.
struct StreamingConfigSection {
  int channel = 0;  // 0-15
  Ipv4 ip;          // unicast or multicast destination
  int port = 0;
  std::uint8_t nullPacked = 0, protocol = 0, enable = 0;  // 1: null packets, RTP, enabled
};
struct StreamingConfig {
  std::vector<StreamingConfigSection> sections;  // at most 16, applied in order
};

}  // namespace v1
}  // namespace qvr
