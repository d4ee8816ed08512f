// Channel settings writer: writes what the command line asked for, makes the card apply it,
// and prints the report; and the channel defaults, derived from the channel number and MAC.
#include <cstdio>
#include <cstring>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "cli/options.h"
#include "transport/byte_order.h"

namespace {

namespace ch = qvr::channel;

bool allAdvancedOptionsGiven() {
  return Profile_EN == 1 && Level_EN == 1 && H_EN == 1 && V_EN == 1 && ImageChangeRate_EN == 1 &&
         Bitrate_EN == 1 && Frame_EN == 1;
}

}  // namespace

void setMute() { ch::writeBlockByte(ch::kMute, static_cast<std::uint8_t>(Mute_Num)); }

void setProgramNo() { ch::writeBlockByte(ch::kProgramNumber, Program_Num); }

void setPid() {
  std::uint8_t b[8];
  for (int i = 0; i < 4; ++i) qvr::putUInt16BE(&b[2 * i], static_cast<std::uint16_t>(PID[i]));
  ch::writeBlock(ch::kPids, b, 8);
}

void setAudioSourceAndFreq() { ch::writeBlockByte(ch::kAudioRate, Audio_Freq_Num); }

void setprogname(const char* name) {
  const int length = static_cast<int>(std::strlen(name));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
  ch::writeBlockByte(ch::kNameMarker, ch::kNameMarkerValue);
  ch::writeBlockByte(ch::kNameLength, static_cast<std::uint8_t>(length));
  if (length >= 1) ch::writeBlock(ch::kName, bytes, length);
  // The name again byte by byte, ending with its terminating zero.
  for (int i = 0; i <= length; ++i) ch::writeBlockByte(ch::kName + i, bytes[i]);
}

void writeBuffer() {
  if (Mute_EN == 1) setMute();
  if (AutoMode == 1) {
    autoMode();
  } else if (Manual_EN == 1) {
    manualMoe();
  } else if (allAdvancedOptionsGiven()) {
    advancedMode();
  }
  if (Progname_EN == 1) setprogname(Str_Progname);
  if (Prognumber_EN == 1) setProgramNo();
  if (Pid_EN == 1) setPid();
  if (Audio_Freq_EN == 1) setAudioSourceAndFreq();
  reHdmi();
  readBuffer();
}

void LoadDefaults() {
  Mute_EN = AutoMode = Progname_EN = Prognumber_EN = Pid_EN = Audio_Freq_EN = 1;
  Mute_Num = 0;
  std::uint8_t mac[6] = {};
  ch::readBlock(ch::kMac, mac, 6);
  char name[64] = {};
  std::snprintf(name, sizeof name, "HDMI%02x%02x%02x", mac[3], mac[4], mac[5]);
  char* const commandLineName = Str_Progname;
  Str_Progname = name;
  Program_Num = static_cast<std::uint8_t>(hdex + 1);
  PID[0] = static_cast<unsigned>(10 * hdex + 262);  // pmt
  PID[1] = static_cast<unsigned>(10 * hdex + 263);  // pcr
  PID[2] = static_cast<unsigned>(10 * hdex + 260);  // vpid
  PID[3] = static_cast<unsigned>(10 * hdex + 261);  // apid
  Audio_Freq_Num = 3;
  writeBuffer();
  Str_Progname = commandLineName;  // the default name lives only for this call
}
