// The streaming file (-U): its "[capture]" sections read and checked whole, into the
// configuration the streaming apply writes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_lines.h"
#include "streaming/streaming.h"
#include "streaming/streaming_file.h"

namespace qvr::detail {

namespace {


constexpr const char* kSectionHeader = "[capture]";
constexpr std::size_t kIpField = 22;  // characters a destination address may have

enum Key { kChannel, kIp, kPort, kNullPacked, kProtocol, kEnable };
constexpr int kKeys = StreamingSection::kKeys;
constexpr int kMaxSections = StreamingFile::kMaxSections;
constexpr std::string_view kKeyNames[kKeys] = {"Capture_Num", "IP",           "Port",
                                               "Null_Packed", "Net_Protocol", "Enable_Disanble"};

// A whole number (the command line's form) within [min, max], or nothing.
std::optional<long> numberIn(const char* value, long min, long max) {
  const std::optional<long> v = wholeNumber(value);
  if (!v || *v < min || *v > max) return std::nullopt;
  return v;
}

// Stores one value of a section; what is wrong with it, or nullptr. Each value is stored as
// written or refused: nothing wraps, nothing after a number is ignored.
const char* store(StreamingSection& s, int key, const char* value) {
  switch (key) {
    case kChannel: {
      const std::optional<long> channel = numberIn(value, 0, 15);
      if (!channel) return "not a channel 0-15";  // no such channel on a chassis
      s.channel = static_cast<int>(*channel);
      return nullptr;
    }
    case kIp:
      if (std::strlen(value) > kIpField) return "longer than 22 characters";
      return dottedAddress(value, s.ip.data()) ? nullptr : "not a dotted address of four numbers 0-255";
    case kPort: {
      const std::optional<long> port = numberIn(value, 0, 65535);
      if (!port) return "not a UDP port 0-65535";
      s.port = static_cast<int>(*port);
      return nullptr;
    }
    case kNullPacked:
    case kProtocol:
    case kEnable: {
      const std::optional<long> bit = numberIn(value, 0, 1);
      if (!bit) return "expected 0 or 1";
      bool& field = key == kNullPacked ? s.nullPackets : key == kProtocol ? s.rtp : s.enabled;
      field = *bit == 1;
      return nullptr;
    }
    default: return nullptr;
  }
}

}  // namespace

// Reads the whole streaming file. Refused: a malformed line, an unknown key, a key outside
// any section, more than 16 sections, a section lacking a key, a channel outside 0-15, or a
// destination that does not fit or is not a dotted address of four numbers 0-255.
ConfigVerdict parseStreamingFile(std::FILE* stream, qvr::StreamingConfig& config) {
  config = {};
  StreamingFile f;
  ConfigReader reader(stream);
  for (;;) {
    const ConfigItem item = nextConfigItem(reader, kSectionHeader);
    if (item.kind == ConfigItemKind::EndOfFile) break;
    if (item.kind == ConfigItemKind::Header) {
      if (f.count == kMaxSections) return ConfigVerdict::malformed(reader.lineNumber, "more than 16 [capture] sections");
      f.sections[static_cast<std::size_t>(f.count++)].headerLine = reader.lineNumber;
      continue;
    }
    if (item.kind != ConfigItemKind::Pair) return itemRefused(reader, item);
    int key = 0;
    while (key < kKeys && kKeyNames[key] != item.key) ++key;
    if (key == kKeys) return ConfigVerdict::malformed(reader.lineNumber, std::string("unknown key \"") + item.key + "\"");
    if (f.count == 0) {
      return ConfigVerdict::malformed(reader.lineNumber, std::string(item.key) + " before the first [capture] line");
    }
    StreamingSection& s = f.sections[static_cast<std::size_t>(f.count - 1)];
    if (const char* wrong = store(s, key, item.value)) {
      return ConfigVerdict::malformed(reader.lineNumber,
                                      std::string(kKeyNames[key]) + " \"" + item.value + "\": " + wrong);
    }
    s.seen[key] = true;
  }
  for (int i = 0; i < f.count; ++i) {
    const StreamingSection& s = f.sections[static_cast<std::size_t>(i)];
    for (int key = 0; key < kKeys; ++key) {
      if (!s.seen[key]) {
        return ConfigVerdict::malformed(s.headerLine, "section " + std::to_string(i + 1) + " lacks " +
                                                          std::string(kKeyNames[key]));
      }
    }
    config.sections.push_back({s.channel, qvr::Ipv4{s.ip}, s.port, s.nullPackets, s.rtp, s.enabled});
  }
  return ConfigVerdict::accepted();
}

qvr::StreamingConfig loadStreamingConfig(const char* path) {
  qvr::StreamingConfig config;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(openConfigFile(path), &std::fclose);
  refuseUnlessAccepted(parseStreamingFile(stream.get(), config), path);
  return config;
}

}  // namespace qvr::detail
