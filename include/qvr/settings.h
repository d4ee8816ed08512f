// What can be written to a chassis: a channel's encoder settings, and the network and
// streaming configurations (the values of the two configuration files). The fields carry
// the chassis document's key names (qvr/document.h), in the library's spelling.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qvr/device.h"

namespace qvr {
inline namespace v1 {

// The longest program name a channel block holds, in bytes.
inline constexpr int kProgramNameMax = 15;

// What a channel's defaults (Chassis::writeDefaults, the tool's -D) write to channel n: not
// muted, the output as the input, the name kDefaultNamePrefix and the last three bytes of the
// channel's MAC in hex, program number n + 1, the PIDs kDefault...Pid + kDefaultPidStride * n,
// audio as its source.
inline constexpr const char* kDefaultNamePrefix = "HDMI";
inline constexpr int kDefaultNameMacBytes = 3;  // the MAC's last bytes the name carries
inline constexpr int kDefaultProgramNumberBase = 1;
inline constexpr int kDefaultPidStride = 10;
inline constexpr int kDefaultPmtPid = 262, kDefaultPcrPid = 263, kDefaultVideoPid = 260, kDefaultAudioPid = 261;
inline constexpr int kDefaultAudioCode = 3;

// The settings of one channel: each is written only when it holds a value. The advanced
// output format (profile to frame rate) is written only when all seven hold one. Every
// number is a plain int, whatever the width of its slot: a value outside its field's range
// is refused whole (Stop::Kind::InputRefused, naming the field and the range), never cut
// to the slot's width.
struct ChannelSettings {
  std::optional<bool> mute;
  bool autoMode = false;                // output as the input
  std::optional<int> preset;            // 1-7
  std::optional<int> profile;           // 0 high, 1 main
  std::optional<int> level;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<float> ratio;           // maximum to average bitrate
  std::optional<int> bitrate;
  std::optional<int> frameRate;
  std::optional<std::string> name;      // the program name, at most kProgramNameMax bytes
  std::optional<int> programNumber;      // 1-255
  std::optional<std::array<int, 4>> pids;  // pmt, pcr, video, audio
  std::optional<int> audioCode;                 // 0 48k, 1 44.1k, 2 32k, 3 auto
};

// The seven settings of the advanced output format, in the order the channel block's slots
// hold them.
enum class AdvancedSetting { Profile, Level, Width, Height, Ratio, Bitrate, FrameRate };
// "profile", "level", "width", "height", "ratio", "bitrate", "frame_rate": the document's keys.
const char* documentName(AdvancedSetting setting);
// How a refusal names a setting: the document's keys by default; a program may pass its own
// words (the tool passes its option letters), so that each user reads the words they gave.
using SettingName = std::function<std::string(AdvancedSetting)>;

// What is wrong with the advanced set of s (all seven given): the slots two values share, or
// the average rate they make, would not hold what was given ("bitrate 310 with ratio 1.5: the
// average bitrate ... would be 6; expected 1-65535"). Empty when they would.
std::string advancedRefusal(const ChannelSettings& s, const SettingName& nameOf);
std::string advancedRefusal(const ChannelSettings& s);  // in the document's keys
// What is wrong with s as a whole (each value in its field's range, the advanced set whole
// and storable, the name short enough); empty when it can be written as given.
std::string settingsRefusal(const ChannelSettings& s);

// The rule a channel's four PIDs {pmt, pcr, video, audio} follow so that a receiver can tell
// them apart (the PCR may ride on video or audio), and whether pids follow it.
inline constexpr const char* kPidsDistinctRule =
    "the PMT, video and audio PIDs all different, and the PCR PID not the PMT PID";
inline constexpr bool pidsDistinct(const std::array<int, 4>& p) {
  return p[0] != p[2] && p[0] != p[3] && p[2] != p[3] && p[1] != p[0];
}

// A whole number as the configuration files and the command line take it: decimal, 0x..
// hexadecimal or 0.. octal, with an optional sign, nothing else around it, within a long.
std::optional<long> parseWholeNumber(const std::string& text);

struct ChannelReport;
// The settings that write what report shows back to a channel: every setting the report
// holds (the output format as it is: auto, its preset, or the whole advanced set; the name
// when the channel has one; the audio code when it is one of the four). A value the report
// does not hold is not given.
ChannelSettings settingsOf(const ChannelReport& report);

// The addresses of the chassis's two network ports. The board takes them when it is reset.
struct NetworkConfig {
  Ipv4 address100M, netmask100M, gateway100M, address1G, netmask1G, gateway1G;
  int port100M = 0, port1G = 0;  // 0-65535; another is refused before anything is sent
  bool dhcp = false;              // the 1G port's DHCP
};

// Where one channel streams to: a streaming record.
struct StreamingConfigSection {
  int channel = 0;  // 0-15
  Ipv4 destination;  // unicast or multicast
  int port = 0;  // 0-65535; another is refused before anything is sent
  bool nullPackets = false, rtp = false, enabled = false;  // rtp: else UDP
};
struct StreamingConfig {
  std::vector<StreamingConfigSection> sections;  // at most 16, applied in order
};

}  // namespace v1
}  // namespace qvr
