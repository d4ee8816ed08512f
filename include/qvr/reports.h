// What the chassis reports, as values: its lamps, the chassis a discovery found, the network
// settings of its two ports, its streaming table, and the settings of one channel.
//
// Each report is read in parts (lines, in the text form) and counts the parts it holds: a
// report cut short by a device that stopped answering holds fewer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qvr/device.h"

namespace qvr {
inline namespace v1 {

inline constexpr int kChannelCount = 16;

// The streaming lamps: main-board register 0x401C, bit c for channel c, 0 while lit.
struct Lamps {
  std::uint16_t word = 0;
  int parts = 0;
  bool lit(int channel) const { return ((word >> channel) & 1u) == 0; }
};

// One chassis a discovery found, merged from the replies of its two ports.
struct DiscoveredChassis {
  std::string model;  // "QVR5240"
  std::string mac;
  std::string address1G, address100M;  // empty while not learned
  std::uint16_t port1G = 0, port100M = 0;
  std::vector<int> channels;  // the channels of the cards present
};
struct DeviceList {
  std::vector<DiscoveredChassis> chassis;
  int parts = 0;
};

// The address, port, netmask and gateway of one network port.
struct PortAddresses {
  Ipv4 address;
  std::uint16_t port = 0;
  Ipv4 netmask, gateway;
};
// Parts: 100M address, 100M netmask and gateway, DHCP and 1G address, 1G netmask and gateway.
struct NetworkSettings {
  PortAddresses port100M;
  bool dhcp = false;  // the 1G port's
  PortAddresses port1G;
  int parts = 0;
};

// One channel's streaming record and lamp.
struct StreamingTableRow {
  int channel = 0;
  Ipv4 destination;
  std::uint16_t port = 0;
  bool nullPackets = false;
  bool rtp = false;  // else UDP
  bool enabled = false;
  bool lampLit = false;
};
// The rows of one discovered chassis at the address read (the present channels).
struct StreamingTableSection {
  std::string mac;
  std::vector<StreamingTableRow> rows;
};
// Parts: each section's heading and each row, then the end of the table.
struct StreamingTable {
  std::vector<StreamingTableSection> sections;
  int parts = 0;
};

// A channel's output format.
struct OutputMode {
  enum class Kind {
    Auto,      // as the input
    Manual,    // a preset: 1 super 1920*1080, 2 ultra 1440*1080, 3 excellent 1280*720, 4 good 1120*640,
               // 5 fair 960*540, 6 poor 800*480, 7 mobile 480*272 (another number is what the
               // channel block holds)
    Advanced,  // the H.264 slots
    Unset,     // neither auto nor a preset, and no advanced slots
  };
  Kind kind = Kind::Auto;
  int preset = 0;
  int profile = 0, level = 0, width = 0, height = 0;  // Advanced
  float ratio = 0;                                    // maximum to average bitrate, two decimals
  int bitrate = 0, frameRate = 0;
};

// A channel's input as the card sees it.
struct InputFormat {
  bool present = false;
  int width = 0, height = 0;
  bool interlaced = false;
  int frameRate = 0;  // rates near 60, 50 and 24 read as those
};

// Parts: mute, output format, input format, name, number, PIDs, audio rate, MAC.
struct ChannelReport {
  int channel = 0;
  bool muted = false;
  OutputMode output;
  InputFormat input;
  std::optional<std::string> programName;  // none while the channel block holds no name
  int programNumber = 0;
  std::array<int, 4> pids{};  // pmt, pcr, video, audio
  int audioCode = 0;          // 0 48k, 1 44.1k, 2 32k, 3 auto; another value is out of range
  std::array<std::uint8_t, 6> mac{};
  int parts = 0;
};

}  // namespace v1
}  // namespace qvr
