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

static_assert(qvr::kProgramNameMax == qvr::channel::kMaxNameLength, "the public name limit is the channel block's");

namespace qvr::detail {

namespace {

namespace ch = qvr::channel;

}  // namespace

// How many of the seven advanced settings s holds.
int advancedGiven(const qvr::ChannelSettings& s) {
  return s.profile.has_value() + s.level.has_value() + s.width.has_value() + s.height.has_value() +
         s.ratio.has_value() + s.bitrate.has_value() + s.frameRate.has_value();
}

bool outputFormatRequested(const qvr::ChannelSettings& s) {
  return s.autoMode || s.preset || advancedGiven(s) == 7;
}

void setMute(ChannelAt at, int mute) { ch::writeBlockByte(at, ch::kMute, static_cast<std::uint8_t>(mute)); }

void setProgramNo(ChannelAt at, std::uint8_t number) { ch::writeBlockByte(at, ch::kProgramNumber, number); }

void setPid(ChannelAt at, const std::array<int, 4>& pids) {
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
  } else if (s.preset) {
    manualMoe(at, *s.preset);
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

void writeBuffer(ChannelAt at, const qvr::ChannelSettings& s, qvr::Reading<qvr::ChannelReport>& report,
                 const std::function<void()>& applied) {
  // Every caller refused s first unless settingsRefusal passed it: each value fits its slot.
  // Each setting is one step; an interrupt is taken between steps, so that no setting is left
  // half written, and before the channel is told to apply what was written.
  struct Step {
    const char* what;
    bool wanted;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"mute", s.mute.has_value(), [&] { setMute(at, *s.mute); }},
      {"output format", outputFormatRequested(s), [&] { writeOutputFormat(at, s); }},
      {"program name", s.name.has_value(), [&] { setprogname(at, s.name->c_str()); }},
      {"program number", s.programNumber.has_value(), [&] { setProgramNo(at, static_cast<std::uint8_t>(*s.programNumber)); }},
      {"PIDs", s.pids.has_value(), [&] { setPid(at, *s.pids); }},
      {"audio rate", s.audioCode.has_value(), [&] { setAudioSourceAndFreq(at, static_cast<std::uint8_t>(*s.audioCode)); }},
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
  if (applied) applied();  // the apply byte's write acknowledged: what follows only reads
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
  s.mute = 0;
  s.autoMode = true;
  std::uint8_t mac[6] = {};
  ch::readBlock(at, ch::kMac, mac, 6);
  std::string name = qvr::kDefaultNamePrefix;
  for (int i = 6 - qvr::kDefaultNameMacBytes; i < 6; ++i) {
    char hex[3] = {};
    std::snprintf(hex, sizeof hex, "%02x", mac[i]);
    name += hex;
  }
  s.name = name;
  s.programNumber = n + qvr::kDefaultProgramNumberBase;
  const int stride = qvr::kDefaultPidStride * n;
  s.pids = std::array<int, 4>{stride + qvr::kDefaultPmtPid, stride + qvr::kDefaultPcrPid, stride + qvr::kDefaultVideoPid,
                              stride + qvr::kDefaultAudioPid};
  s.audioCode = qvr::kDefaultAudioCode;
  writeBuffer(at, s, report);
}

// The ratio, in hundredths, a channel report shows once bitrate and ratio are written: the
// maximum rate over the average slot, cut to two decimals; -1 when the average is not one.
int heldRatio(int bitrate, float ratio) {
  const int maximum = bitrate - 300;
  const double average = std::trunc(static_cast<double>(static_cast<float>(maximum) / ratio));
  if (!(average >= 1 && average <= 65535)) return -1;
  return maximum * 100 / static_cast<int>(average);
}

}  // namespace qvr::detail

namespace qvr {
inline namespace v1 {

namespace ch = qvr::channel;
using qvr::detail::heldRatio;

std::string advancedRefusal(const ChannelSettings& s, const SettingName& nameOf) {
  // The settings' names as the caller's user knows them: the option letters, or the keys.
  const std::string level_ = nameOf(AdvancedSetting::Level), profile_ = nameOf(AdvancedSetting::Profile),
                    bitrate_ = nameOf(AdvancedSetting::Bitrate), ratio_ = nameOf(AdvancedSetting::Ratio);
  const char* levelName = level_.c_str();
  const char* profileName = profile_.c_str();
  const char* bitrateName = bitrate_.c_str();
  const char* ratioName = ratio_.c_str();
  // The advanced values each fit their slot on their own; these are the slots that two of
  // them make together: profile and level share one, and the average rate is the maximum
  // rate (bitrate - 300) divided by the ratio. Refused where the card would store, and the
  // report show, something else than what was given.
  const int level = s.level.value_or(0), profile = s.profile.value_or(0), bitrate = s.bitrate.value_or(0);
  const float ratio = s.ratio.value_or(0.0f);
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
  // Rounded half away from zero, by hand: the tool links no maths library for this alone.
  const double hundredths = static_cast<double>(ratio) * 100;
  const long given = static_cast<long>(hundredths < 0 ? hundredths - 0.5 : hundredths + 0.5);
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

std::string advancedRefusal(const ChannelSettings& s) {
  return advancedRefusal(s, [](AdvancedSetting a) { return std::string(documentName(a)); });
}

const char* documentName(AdvancedSetting setting) {
  switch (setting) {
    case AdvancedSetting::Profile: return "profile";
    case AdvancedSetting::Level: return "level";
    case AdvancedSetting::Width: return "width";
    case AdvancedSetting::Height: return "height";
    case AdvancedSetting::Ratio: return "ratio";
    case AdvancedSetting::Bitrate: return "bitrate";
    case AdvancedSetting::FrameRate: return "frame_rate";
  }
  return "";
}


std::string settingsRefusal(const ChannelSettings& s) {
  struct Field {
    const char* what;
    std::optional<long> value;
    ch::FieldRange range;
  };
  auto wide = [](const auto& v) { return v ? std::optional<long>(*v) : std::nullopt; };
  const Field fields[] = {
      {"mute", wide(s.mute), ch::kMuteRange},
      {"manual preset", wide(s.preset), ch::kPresetRange},
      {"profile", wide(s.profile), ch::kProfileRange},
      {"level", wide(s.level), ch::kLevelRange},
      {"width", wide(s.width), ch::kSizeRange},
      {"height", wide(s.height), ch::kSizeRange},
      {"bitrate", wide(s.bitrate), ch::kBitrateRange},
      {"frame rate", wide(s.frameRate), ch::kFrameRateRange},
      {"program number", wide(s.programNumber), ch::kProgramNumberRange},
      {"audio rate", wide(s.audioCode), ch::kAudioCodeRange},
  };
  for (const Field& f : fields) {
    if (f.value && (*f.value < f.range.min || *f.value > f.range.max)) {
      return std::string(f.what) + " " + std::to_string(*f.value) + ": expected " + std::to_string(f.range.min) + "-" +
             std::to_string(f.range.max);
    }
  }
  if (s.ratio && !(*s.ratio > 0)) return "ratio: expected a number above 0";
  if (s.name && s.name->empty()) return "program name: expected 1-15 bytes";
  if (s.pids) {
    for (const unsigned pid : *s.pids) {
      if (pid < ch::kPidRange.min || pid > ch::kPidRange.max) {
        return "PID " + std::to_string(pid) + ": expected " + std::to_string(ch::kPidRange.min) + "-" +
               std::to_string(ch::kPidRange.max);
      }
    }
  }
  if (s.pids && !pidsDistinct(*s.pids)) return std::string("PIDs: expected ") + kPidsDistinctRule;
  const int given = detail::advancedGiven(s);
  const bool advanced = given == 7;
  if (given > 0 && !advanced) {
    return "the advanced output format needs all of profile, level, width, height, ratio, bitrate and frame rate";
  }
  if (advanced) {
    std::string wrong = advancedRefusal(s);
    if (!wrong.empty()) return wrong;
  }
  if (s.name && s.name->size() > ch::kMaxNameLength) {
    return "program name longer than " + std::to_string(ch::kMaxNameLength) + " bytes";
  }
  // The channel block keeps the name up to its first zero byte: one inside would store a prefix.
  if (s.name && s.name->find('\0') != std::string::npos) return "program name holding a NUL byte";
  return {};
}

}  // namespace v1
}  // namespace qvr
