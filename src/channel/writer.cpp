// Channel settings writer: writes what the command line asked for, makes the card apply it,
// and prints the report; and the channel defaults, derived from the channel number and MAC.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "cli/options.h"
#include "protocol/byte_order.h"
#include "transport/interrupt.h"

namespace {

namespace ch = qvr::channel;

// The advanced output format takes all seven of these, or none.
struct AdvancedOption {
  char letter;
  const int& given;
};
const AdvancedOption kAdvancedOptions[kAdvancedOptionCount] = {
    {'P', Profile_EN}, {'L', Level_EN}, {'H', H_EN}, {'V', V_EN}, {'I', ImageChangeRate_EN}, {'B', Bitrate_EN},
    {'F', Frame_EN}};

}  // namespace

std::string missingAdvancedOptions() {
  std::string missing;
  for (const AdvancedOption& o : kAdvancedOptions) {
    if (o.given != 1) missing += std::string(" -") + o.letter;
  }
  return missing;
}

bool allAdvancedOptionsGiven() { return missingAdvancedOptions().empty(); }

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

namespace {

void writeOutputFormat() {
  if (AutoMode == 1) {
    autoMode();
  } else if (Manual_EN == 1) {
    manualMoe();
  } else {
    advancedMode();
  }
}

// "a, b and c"
std::string listed(const std::vector<const char*>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

void writeBuffer() {
  // Each setting is one step; an interrupt is taken between steps, so that no setting is left
  // half written, and before the channel is told to apply what was written.
  struct Step {
    const char* what;
    bool wanted;
    void (*write)();
  };
  const Step steps[] = {
      {"mute", Mute_EN == 1, setMute},
      {"output format", AutoMode == 1 || Manual_EN == 1 || allAdvancedOptionsGiven(), writeOutputFormat},
      {"program name", Progname_EN == 1, [] { setprogname(Str_Progname); }},
      {"program number", Prognumber_EN == 1, setProgramNo},
      {"PIDs", Pid_EN == 1, setPid},
      {"audio rate", Audio_Freq_EN == 1, setAudioSourceAndFreq},
  };
  const std::string channel = "channel " + std::to_string(hdex) + ": ";
  std::vector<const char*> written;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    if (!steps[i].wanted) continue;
    if (interruptSignal() != 0) {
      std::vector<const char*> pending;
      for (std::size_t j = i; j < std::size(steps); ++j) {
        if (steps[j].wanted) pending.push_back(steps[j].what);
      }
      stopIfInterrupted(channel + (written.empty() ? "nothing" : listed(written)) + " written, " + listed(pending) +
                        " not written; the channel was not told to apply its settings");
    }
    steps[i].write();
    written.push_back(steps[i].what);
  }
  stopIfInterrupted(channel + listed(written) + " written; the channel was not told to apply them");
  reHdmi();
  try {
    readBuffer();
  } catch (Interrupted& interrupted) {
    interrupted.what = channel + "its settings were written and applied; the report was not read back";
    throw;
  }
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
