// Channel settings writer: writes what the command line asked for, makes the card apply it,
// and prints the report; and the channel defaults, derived from the channel number and MAC.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "protocol/byte_order.h"
#include "transport/interruption.h"

namespace qvr::detail {

namespace {

namespace ch = qvr::channel;

// The advanced output format takes all seven of these, or none.
bool given(const qvr::ChannelSettings& s, char letter) {
  switch (letter) {
    case 'P': return s.profile.given;
    case 'L': return s.level.given;
    case 'H': return s.width.given;
    case 'V': return s.height.given;
    case 'I': return s.ratio.given;
    case 'B': return s.bitrate.given;
    default: return s.frameRate.given;
  }
}
constexpr char kAdvancedLetters[kAdvancedOptionCount] = {'P', 'L', 'H', 'V', 'I', 'B', 'F'};

}  // namespace

std::string missingAdvancedOptions(const qvr::ChannelSettings& s) {
  std::string missing;
  for (char letter : kAdvancedLetters) {
    if (!given(s, letter)) missing += std::string(" -") + letter;
  }
  return missing;
}

bool allAdvancedOptionsGiven(const qvr::ChannelSettings& s) { return missingAdvancedOptions(s).empty(); }

bool anyAdvancedOptionGiven(const qvr::ChannelSettings& s) {
  return std::any_of(std::begin(kAdvancedLetters), std::end(kAdvancedLetters),
                     [&s](char letter) { return given(s, letter); });
}

bool outputFormatRequested(const qvr::ChannelSettings& s) {
  return s.autoMode || s.manualPreset.given || allAdvancedOptionsGiven(s);
}

bool channelSettingRequested(const qvr::ChannelSettings& s) {
  return s.mute.given || outputFormatRequested(s) || s.programName.given || s.programNumber.given || s.pids.given ||
         s.audioRate.given;
}

void setMute(ChannelAt at, int mute) { ch::writeBlockByte(at, ch::kMute, static_cast<std::uint8_t>(mute)); }

void setProgramNo(ChannelAt at, std::uint8_t number) { ch::writeBlockByte(at, ch::kProgramNumber, number); }

void setPid(ChannelAt at, const std::array<unsigned, 4>& pids) {
  std::uint8_t b[8];
  for (std::size_t i = 0; i < 4; ++i) qvr::putUInt16BE(&b[2 * i], static_cast<std::uint16_t>(pids[i]));
  ch::writeBlock(at, ch::kPids, b, 8);
}

void setAudioSourceAndFreq(ChannelAt at, std::uint8_t code) { ch::writeBlockByte(at, ch::kAudioRate, code); }

void setprogname(ChannelAt at, const char* name) {
  const int length = static_cast<int>(std::strlen(name));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
  ch::writeBlockByte(at, ch::kNameMarker, ch::kNameMarkerValue);
  ch::writeBlockByte(at, ch::kNameLength, static_cast<std::uint8_t>(length));
  if (length >= 1) ch::writeBlock(at, ch::kName, bytes, length);
  // The name again byte by byte, ending with its terminating zero.
  for (int i = 0; i <= length; ++i) ch::writeBlockByte(at, ch::kName + i, bytes[i]);
}

namespace {

void writeOutputFormat(ChannelAt at, const qvr::ChannelSettings& s) {
  if (s.autoMode) {
    autoMode(at);
  } else if (s.manualPreset.given) {
    manualMoe(at, s.manualPreset.value);
  } else {
    advancedMode(at, s);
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

void writeBuffer(ChannelAt at, const qvr::ChannelSettings& s, qvr::Reading<qvr::ChannelReport>& report) {
  // Each setting is one step; an interrupt is taken between steps, so that no setting is left
  // half written, and before the channel is told to apply what was written.
  struct Step {
    const char* what;
    bool wanted;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"mute", s.mute.given, [&] { setMute(at, s.mute.value); }},
      {"output format", outputFormatRequested(s), [&] { writeOutputFormat(at, s); }},
      {"program name", s.programName.given, [&] { setprogname(at, s.programName.value.c_str()); }},
      {"program number", s.programNumber.given, [&] { setProgramNo(at, s.programNumber.value); }},
      {"PIDs", s.pids.given, [&] { setPid(at, s.pids.value); }},
      {"audio rate", s.audioRate.given, [&] { setAudioSourceAndFreq(at, s.audioRate.value); }},
  };
  const std::string channel = "channel " + std::to_string(at.number) + ": ";
  std::vector<const char*> written;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    if (!steps[i].wanted) continue;
    if (stopped(at.link)) {
      std::vector<const char*> pending;
      for (std::size_t j = i; j < std::size(steps); ++j) {
        if (steps[j].wanted) pending.push_back(steps[j].what);
      }
      stopIfStopped(at.link, channel + (written.empty() ? "nothing" : listed(written)) + " written, " + listed(pending) +
                        " not written; the channel was not told to apply its settings");
    }
    steps[i].write();
    written.push_back(steps[i].what);
  }
  stopIfStopped(at.link, channel + listed(written) + " written; the channel was not told to apply them");
  reHdmi(at);
  try {
    readBuffer(at, report);
  } catch (Interrupted& interrupted) {
    interrupted.what = channel + "its settings were written and applied; the report was not read back";
    throw;
  }
}

void LoadDefaults(ChannelAt at, const qvr::ChannelSettings& given, qvr::Reading<qvr::ChannelReport>& report) {
  const int n = at.number;
  qvr::ChannelSettings s = given;
  s.mute = {true, 0};
  s.autoMode = true;
  std::uint8_t mac[6] = {};
  ch::readBlock(at, ch::kMac, mac, 6);
  char name[64] = {};
  std::snprintf(name, sizeof name, "HDMI%02x%02x%02x", mac[3], mac[4], mac[5]);
  s.programName = {true, name};
  s.programNumber = {true, static_cast<std::uint8_t>(n + 1)};
  s.pids = {true,
            {static_cast<unsigned>(10 * n + 262),    // pmt
             static_cast<unsigned>(10 * n + 263),    // pcr
             static_cast<unsigned>(10 * n + 260),    // vpid
             static_cast<unsigned>(10 * n + 261)}};  // apid
  s.audioRate = {true, 3};
  writeBuffer(at, s, report);
}

namespace {

// The ratio, in hundredths, a channel report shows once bitrate and ratio are written: the
// maximum rate over the average slot, cut to two decimals; -1 when the average is not one.
int heldRatio(int bitrate, float ratio) {
  const int maximum = bitrate - 300;
  const double average = std::trunc(static_cast<double>(static_cast<float>(maximum) / ratio));
  if (!(average >= 1 && average <= 65535)) return -1;
  return maximum * 100 / static_cast<int>(average);
}

}  // namespace

std::string advancedSlotsRefusal(const qvr::ChannelSettings& s, Wording wording) {
  // The settings' names as the caller's user knows them: the option letters, or the keys.
  const bool options = wording == Wording::CommandLine;
  const char* levelName = options ? "-L" : "level";
  const char* profileName = options ? "-P" : "profile";
  const char* bitrateName = options ? "-B" : "bitrate";
  const char* ratioName = options ? "-I" : "ratio";
  // The advanced values each fit their slot on their own; these are the slots that two of
  // them make together: profile and level share one, and the average rate is the maximum
  // rate (bitrate - 300) divided by the ratio. Refused where the card would store, and the
  // report show, something else than what was given.
  const int level = s.level.value, profile = s.profile.value, bitrate = s.bitrate.value;
  const float ratio = s.ratio.value;
  char text[200];
  if (profile == 1 ? (level < 1 || level > ch::kLevelRange.max) : level > ch::kProfileMainBase - ch::kProfileHighBase) {
    std::snprintf(text, sizeof text, "%s %d with %s %d: expected an H.264 level 0-256 with %s 0 (high), "
                  "1-65023 with %s 1 (main)", levelName, level, profileName, profile, profileName, profileName);
    return text;
  }
  const double average = std::trunc(static_cast<double>(static_cast<float>(bitrate - 300) / ratio));
  if (average < 1 || average > 65535) {
    std::snprintf(text, sizeof text, "%s %d with %s %g: the average bitrate (%s minus 300, divided by %s) would be "
                  "%.0f; expected 1-65535", bitrateName, bitrate, ratioName, static_cast<double>(ratio), bitrateName,
                  ratioName, average);
    return text;
  }
  // The card keeps no ratio: the report works it out from the two rates, to two decimals
  // cut. A ratio that does not come back as given would make the next read, and a commit of
  // it, see another value.
  const long given = std::lround(static_cast<double>(ratio) * 100);
  const int held = heldRatio(bitrate, ratio);
  if (held != given || held <= 0) {
    int below = 0, above = 0;
    for (long h = given - 1; h >= 1 && below == 0; --h) {
      if (heldRatio(bitrate, static_cast<float>(h) / 100.0f) == h) below = static_cast<int>(h);
    }
    for (long h = std::max(given + 1, 1L); h <= 100 * 100 && above == 0; ++h) {
      if (heldRatio(bitrate, static_cast<float>(h) / 100.0f) == h) above = static_cast<int>(h);
    }
    std::string nearest;
    char one[16];
    for (const int h : {below, above}) {
      if (h == 0) continue;
      std::snprintf(one, sizeof one, "%d.%02d", h / 100, h % 100);
      nearest += (nearest.empty() ? "" : " or ") + std::string(one);
    }
    std::snprintf(text, sizeof text, "%s %d with %s %g: the chassis would hold the ratio %d.%02d; the nearest it "
                  "holds as given: %s", bitrateName, bitrate, ratioName, static_cast<double>(ratio), std::max(held, 0) / 100,
                  std::max(held, 0) % 100, nearest.empty() ? "none" : nearest.c_str());
    return text;
  }
  return {};
}

std::string channelSettingsRefusal(const qvr::ChannelSettings& s) {
  struct Field {
    const char* what;
    bool given;
    long value;
    ch::FieldRange range;
  };
  const Field fields[] = {
      {"mute", s.mute.given, s.mute.value, ch::kMuteRange},
      {"manual preset", s.manualPreset.given, s.manualPreset.value, ch::kPresetRange},
      {"profile", s.profile.given, s.profile.value, ch::kProfileRange},
      {"level", s.level.given, s.level.value, ch::kLevelRange},
      {"width", s.width.given, s.width.value, ch::kSizeRange},
      {"height", s.height.given, s.height.value, ch::kSizeRange},
      {"bitrate", s.bitrate.given, s.bitrate.value, ch::kBitrateRange},
      {"frame rate", s.frameRate.given, s.frameRate.value, ch::kFrameRateRange},
      {"program number", s.programNumber.given, s.programNumber.value, ch::kProgramNumberRange},
      {"audio rate", s.audioRate.given, s.audioRate.value, ch::kAudioCodeRange},
  };
  for (const Field& f : fields) {
    if (f.given && (f.value < f.range.min || f.value > f.range.max)) {
      return std::string(f.what) + " " + std::to_string(f.value) + ": expected " + std::to_string(f.range.min) + "-" +
             std::to_string(f.range.max);
    }
  }
  if (s.ratio.given && !(s.ratio.value > 0)) return "ratio: expected a number above 0";
  if (s.programName.given && s.programName.value.empty()) return "program name: expected 1-15 bytes";
  if (s.pids.given) {
    for (const unsigned pid : s.pids.value) {
      if (pid < ch::kPidRange.min || pid > ch::kPidRange.max) {
        return "PID " + std::to_string(pid) + ": expected " + std::to_string(ch::kPidRange.min) + "-" +
               std::to_string(ch::kPidRange.max);
      }
    }
  }
  if (s.pids.given && !ch::pidsDistinct(s.pids.value)) return std::string("PIDs: expected ") + ch::kPidsDistinctRule;
  if (anyAdvancedOptionGiven(s) && !allAdvancedOptionsGiven(s)) {
    return "the advanced output format needs all of profile, level, width, height, ratio, bitrate and frame rate";
  }
  if (allAdvancedOptionsGiven(s)) {
    std::string wrong = advancedSlotsRefusal(s, Wording::Document);
    if (!wrong.empty()) return wrong;
  }
  if (s.programName.given && s.programName.value.size() > ch::kMaxNameLength) {
    return "program name longer than " + std::to_string(ch::kMaxNameLength) + " bytes";
  }
  // The channel block keeps the name up to its first zero byte: one inside would store a prefix.
  if (s.programName.given && s.programName.value.find('\0') != std::string::npos) {
    return "program name holding a NUL byte";
  }
  return {};
}

}  // namespace qvr::detail
