// What the chassis reports, as values: its lamps, the chassis a discovery found, the network
// settings of its two ports, its streaming table, and the settings of one channel.
//
// A value the chassis reports is a std::optional: empty where its read failed, or was never
// made because the device stopped answering first. A report holds only what was read.
#pragma once

#include <cstdio>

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
  std::optional<std::uint16_t> word;
  bool lit(int channel) const { return word && ((*word >> channel) & 1u) == 0; }
};

// One chassis a discovery found, merged from the replies of its two ports.
struct DiscoveredChassis {
  std::string model;  // "QVR5240"
  std::string mac;
  std::string address1G, address100M;  // empty while not learned
  int port1G = 0, port100M = 0;
  std::vector<int> channels;  // the channels of the cards present
};
struct DeviceList {
  std::vector<DiscoveredChassis> chassis;
};

// The address, port, netmask and gateway of one network port.
// Address and port are read together, and so are netmask and gateway.
struct PortAddresses {
  std::optional<Ipv4> address;
  std::optional<int> port;
  std::optional<Ipv4> netmask, gateway;
};
struct NetworkSettings {
  PortAddresses port100M;
  std::optional<bool> dhcp;  // the 1G port's, read with its address
  PortAddresses port1G;
};

// One channel's streaming record (destination, port, protocol and enable, read together),
// its null-packet byte and its lamp.
struct StreamingTableRow {
  int channel = 0;
  std::optional<Ipv4> destination;
  std::optional<int> port;
  std::optional<bool> nullPackets;
  std::optional<bool> rtp;  // else UDP
  std::optional<bool> enabled;
  std::optional<bool> lampLit;
};
// The rows of one discovered chassis at the address read (the present channels).
struct StreamingTableSection {
  std::string mac;
  std::vector<StreamingTableRow> rows;
};
struct StreamingTable {
  std::vector<StreamingTableSection> sections;
  bool complete = false;  // every present channel's row was reached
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

// What a preset stands for: its name and picture size.
struct Preset {
  const char* name;  // "super", "ultra", ...
  int width, height;
};
// Preset 1-7's own facts; empty for another number.
std::optional<Preset> presetOf(int preset);

// A channel's input as the card sees it.
struct InputFormat {
  bool present = false;
  int width = 0, height = 0;
  bool interlaced = false;
  int frameRate = 0;  // rates near 60, 50 and 24 read as those
};

// A channel block's program name slot: a name only while the block's name marker is set (the
// name may then be empty); a block without the marker holds none.
struct ProgramName {
  bool stored = false;  // the name marker is set
  std::string text;     // the name up to its first zero byte, when stored
  friend bool operator==(const ProgramName&, const ProgramName&) = default;
};

struct ChannelReport {
  int channel = 0;
  std::optional<bool> mute;
  std::optional<OutputMode> output;
  std::optional<InputFormat> input;
  std::optional<ProgramName> programName;
  std::optional<int> programNumber;
  std::optional<std::array<int, 4>> pids;  // pmt, pcr, video, audio
  std::optional<int> audioCode;            // 0 48k, 1 44.1k, 2 32k, 3 auto; another value is out of range
  std::optional<std::array<std::uint8_t, 6>> mac;
  // Every value was read.
  bool whole() const { return mute && output && input && programName && programNumber && pids && audioCode && mac; }
};

// The parts a report is read in, in their order: a call's progress is told of each as soon as
// it was read, and the printers print one part or all. Lamps and the device list are one part.
enum class ChannelPart { Mute, Output, Input, Name, Number, Pids, Audio, Mac };
enum class NetworkPart { Address100M, Netmask100M, Dhcp1G, Netmask1G };
// The streaming table: each section's heading, each of its rows, and the end of the table.
struct TablePart {
  enum class Kind { Heading, Row, End };
  Kind kind = Kind::End;
  int section = 0;  // Heading, Row: the section's position in sections
  int row = 0;      // Row: the row's position in the section's rows
};

// A chassis at a glance, for monitoring: what answers without exclusive access (its model,
// MAC and cards from its discovery reply, the port asked, the lamp word) and what one short
// hold reads (each present channel's report, for its input and output; each streaming
// record). A chassis another client holds gives the first part alone (the stop Busy).
// What health() reads besides the identity, the cards present, the lamps and each present
// channel's input: the configuration (each channel's output mode, name, numbers, PIDs, audio
// and MAC, and the streaming records). Without it a read costs the chassis about a tenth of
// the exchanges: what changes between two looks is the lamps and the inputs.
struct HealthRead {
  bool configuration = true;
  bool macs = false;  // without the configuration: each present channel's MAC too (one transaction)
};

struct ChassisHealth {
  std::string model;
  // The main board's own MAC, from its discovery answer, as a checkout and discovery name the
  // chassis (empty: it did not say).
  std::string mac;
  std::array<bool, 4> cardPresent{};
  bool askedOn1G = false;  // the address asked is the 1G port's (else the 100M port's)
  Lamps lamps;
  std::vector<ChannelReport> channels;  // the present channels read, ascending
  std::vector<StreamingTableRow> streams;
};

// The reports in print, as the lines the configuration tool prints, byte for byte.
// Text. A report prints in parts (qvr/reports.h; the tool prints each as soon as it is read,
// so that what the link says while reading the next one follows it): the form with a part
// prints that part alone, the form without every part; a part whose values are not held
// prints nothing (the end of the streaming table: nothing unless the table is complete).
void printText(std::FILE* out, const Lamps& report);
void printText(std::FILE* out, const DeviceList& report);
void printText(std::FILE* out, const NetworkSettings& report, NetworkPart part);
void printText(std::FILE* out, const NetworkSettings& report);
void printText(std::FILE* out, const StreamingTable& report, TablePart part);
void printText(std::FILE* out, const StreamingTable& report);
void printText(std::FILE* out, const ChannelReport& report, ChannelPart part);
void printText(std::FILE* out, const ChannelReport& report);


}  // namespace v1
}  // namespace qvr
