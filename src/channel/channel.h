// Channel encoder settings: selection of the channel of this run, the output format modes,
// the channel report, and the settings writer with the channel defaults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "options/options.h"
#include "transport/transport.h"

// The selected channel is hdex (transport/transport.h): card hdex / 4, port hdex % 4.

// Selection and apply. A channel number above 15 is refused with reportInvalidChannel.
void reportInvalidChannel();
void selectIp(const char* ip, std::uint16_t port, std::uint16_t channel);
int reHdmi();

// Output format modes.
void autoMode();
void manualMoe(int preset);
void advancedMode(const qvr::ChannelSettings& s);
void write_M23Register(int count, const int* addresses, const int* values);
void read_M23Register(int count, int* values);
void getoutputformat();

// Channel report, line by line in this order.
void readBuffer();
void getMute();
void getinputformat();
void getName();
void getNo();
void getPid();
void getAudioSourceAndFreq();
void getMacAddress();

// The advanced output format (-P -L -H -V -I -B -F) is written only when all seven are given.
inline constexpr std::size_t kAdvancedOptionCount = 7;
// The advanced options not given, as " -I -B"; empty when all are.
std::string missingAdvancedOptions(const qvr::ChannelSettings& s);
bool allAdvancedOptionsGiven(const qvr::ChannelSettings& s);
// Whether s asks for any setting to be written.
bool channelSettingRequested(const qvr::ChannelSettings& s);

// Settings writer and defaults.
void writeBuffer(const qvr::ChannelSettings& s);
void setMute(int mute);
void setProgramNo(std::uint8_t number);
void setPid(const std::array<unsigned, 4>& pids);
void setAudioSourceAndFreq(std::uint8_t code);
void setprogname(const char* name);
// The channel's defaults, written through writeBuffer over the settings given.
void LoadDefaults(const qvr::ChannelSettings& given);
