// Channel encoder settings: selection of the channel of this run, the output format modes,
// the channel report, and the settings writer with the channel defaults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "protocol/channel_block.h"
#include "qvr/reports.h"
#include "qvr/settings.h"
#include "report/reading.h"
#include "transport/transport.h"

namespace qvr::detail {

// A channel's block and input record as read ahead in whole pieces (readChannelImage): the
// report's reads are then served from it instead of one transaction each.
struct ChannelImage {
  std::array<std::uint8_t, qvr::channel::kBlockSize> block{};
  std::array<std::uint8_t, qvr::channel::kInputRecordSize> input{};
};

// A channel and the link that reaches it: channel n lives on card n / 4, port n % 4.
struct ChannelAt {
  DeviceLink& link;
  int number;
  const ChannelImage* image = nullptr;  // set: reads come from it
  Target card() const { return Target::captureCard(number / 4); }
};

// Reads the parts of the channel's block a report reads (MAC to audio rate, the advanced
// slots, the name and the PIDs) and its input record, in pieces of eight bytes.
void readChannelImage(ChannelAt at, ChannelImage& image);

// Selection and apply.
void selectIp(DeviceLink& link, const char* ip, std::uint16_t port);
int reHdmi(ChannelAt at);
// Runs action on channel 0-15 of the chassis at ip:port under the exclusive access of its
// main board and card, taken afresh (waiting while another client holds them: ChassisBusy
// after link.busyWait) and released after, card first. The action runs only when both
// granted it (else it says so and the result is false).
bool runOnChannel(DeviceLink& link, const char* ip, std::uint16_t port, int channel, bool writes,
                  const std::function<void(ChannelAt)>& action);

// Output format modes.
void autoMode(ChannelAt at);
void manualMoe(ChannelAt at, int preset);
void advancedMode(ChannelAt at, const qvr::ChannelSettings& s);
void write_M23Register(ChannelAt at, int count, const int* addresses, const int* values);
void read_M23Register(ChannelAt at, int count, int* values);
qvr::OutputMode getoutputformat(ChannelAt at);

// Channel report, part by part in this order: mute, output format, input format, name,
// number, PIDs, audio rate, MAC.
void readBuffer(ChannelAt at, qvr::Reading<qvr::ChannelReport>& report);
bool getMute(ChannelAt at);
qvr::InputFormat getinputformat(ChannelAt at);
qvr::ProgramName getName(ChannelAt at);  // not stored without the name marker
int getNo(ChannelAt at);
std::array<int, 4> getPid(ChannelAt at);
int getAudioSourceAndFreq(ChannelAt at);
std::array<std::uint8_t, 6> getMacAddress(ChannelAt at);

// Whether s asks for an output format (auto, a preset, or the whole advanced set). What else
// is asked for, and what is refused, the library's face says (qvr/settings.h).
bool outputFormatRequested(const qvr::ChannelSettings& s);
int advancedGiven(const qvr::ChannelSettings& s);  // 0-7: how many of the advanced settings s holds
// The ratio, in hundredths, a channel report shows once bitrate and ratio are written; -1
// when the average rate they make is not one the slot holds.
int heldRatio(int bitrate, float ratio);

// Settings writer and defaults: each writes what is given, tells the channel to apply it,
// and reads the channel report back.
void writeBuffer(ChannelAt at, const qvr::ChannelSettings& s, qvr::Reading<qvr::ChannelReport>& report,
                 const std::function<void()>& applied = {});
void setMute(ChannelAt at, int mute);
void setProgramNo(ChannelAt at, std::uint8_t number);
void setPid(ChannelAt at, const std::array<int, 4>& pids);
void setAudioSourceAndFreq(ChannelAt at, std::uint8_t code);
void setprogname(ChannelAt at, const char* name);
// The channel's defaults, written through writeBuffer over the settings given.
void LoadDefaults(ChannelAt at, const qvr::ChannelSettings& given, qvr::Reading<qvr::ChannelReport>& report);

}  // namespace qvr::detail
