// Channel encoder settings: selection of the channel of this run, the output format modes,
// the channel report, and the settings writer with the channel defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Selected channel 0-15: card hdex / 4, port hdex % 4.
extern int hdex;

// Selection and apply. A channel number above 15 is refused with reportInvalidChannel.
void reportInvalidChannel();
void selectIp(const char* ip, std::uint16_t port, std::uint16_t channel);
int reHdmi();

// Output format modes.
void autoMode();
void manualMoe();
void advancedMode();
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
std::string missingAdvancedOptions();
bool allAdvancedOptionsGiven();

// Settings writer and defaults.
void writeBuffer();
void setMute();
void setProgramNo();
void setPid();
void setAudioSourceAndFreq();
void setprogname(const char* name);
void LoadDefaults();
