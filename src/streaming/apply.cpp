// Streaming apply (-U): each "[capture]" section of the streaming file sets one channel's
// destination, protocol, enable and null packets, and makes the channel take them.
#include <array>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_lines.h"
#include "discovery/discovery.h"
#include "mailbox/mailbox.h"
#include "protocol/mailbox_registers.h"
#include "streaming/streaming.h"
#include "streaming/streaming_file.h"
#include "protocol/main_board_registers.h"
#include "protocol/streaming_layout.h"
#include "protocol/byte_order.h"
#include "transport/interrupt.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace st = qvr::streaming;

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
      std::uint8_t& field = key == kNullPacked ? s.nullPacked : key == kProtocol ? s.protocol : s.enable;
      field = static_cast<std::uint8_t>(*bit);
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
    config.sections.push_back({s.channel, qvr::Ipv4{s.ip}, s.port, s.nullPacked, s.protocol, s.enable});
  }
  return ConfigVerdict::accepted();
}

namespace {

void writeMain(DeviceLink& link, int addr, const std::uint8_t* bytes, int count) {
  target_ext_memory_rd_wt(link, Target::mainBoard(), qvr::mailbox::Transfer::Write, addr, const_cast<std::uint8_t*>(bytes), count);
}

// Record bytes 0-5 (enable, protocol, destination), the port at +12, the null-packet byte,
// then the channel number to the update byte, which makes the channel take them.
void applySection(DeviceLink& link, const qvr::StreamingConfigSection& s) {
  const int record = st::recordAddress(s.channel);
  const std::uint8_t head[6] = {s.enable, s.protocol, s.ip.bytes[0], s.ip.bytes[1], s.ip.bytes[2], s.ip.bytes[3]};
  writeMain(link, record + st::kEnable, head, 6);
  std::uint8_t port[2];
  qvr::putUInt16BE(port, static_cast<std::uint16_t>(s.port));
  writeMain(link, record + st::kPort, port, 2);
  writeMain(link, st::nullPacketAddress(s.channel), &s.nullPacked, 1);
  const auto channel = static_cast<std::uint8_t>(s.channel);
  writeMain(link, qvr::mainboard::kChannelUpdateByte, &channel, 1);
}

}  // namespace

void applyStreamingSection(DeviceLink& link, const qvr::StreamingConfigSection& section) { applySection(link, section); }

// The sections in file order. An interrupt is taken between sections: each section is
// written and applied whole, or not at all.
void applyStreamingSections(DeviceLink& link, const qvr::StreamingConfig& f) {
  std::string done;
  for (std::size_t i = 0; i < f.sections.size(); ++i) {
    const qvr::StreamingConfigSection& s = f.sections[i];
    if (stopped(link)) {
      std::string left;
      for (std::size_t j = i; j < f.sections.size(); ++j) left += " " + std::to_string(f.sections[j].channel);
      stopIfStopped(link, "streaming settings " + (done.empty() ? std::string("of no channel") : "of channels" + done) +
                        " written and applied; sections of channels" + left + " not written");
    }
    applySection(link, s);
    done += " " + std::to_string(s.channel);
  }
  stopIfStopped(link, "every section written and applied; the table was not read back");
}

void setStreamingArg(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                     const qvr::StreamingConfig& f, qvr::Reading<qvr::StreamingTable>& reading) {
  const DeviceTable table = findChassis(link, ip, port, how);
  openDevice(link, ip, port);
  // Written without exclusive access, the records could mix with another client's; read
  // without it, the table could show them half-written. Without the grant nothing is done.
  const bool granted = withExclusiveAccess(link, -1, [&] {
    applyStreamingSections(link, f);
    try {
      getStreamingArg(link, table, reading);
    } catch (Interrupted& e) {
      // Stopped between the reads of the table: every section was written and applied.
      std::string channels;
      for (const qvr::StreamingConfigSection& s : f.sections) channels += " " + std::to_string(s.channel);
      e.what = (f.sections.empty() ? std::string("nothing was written") : "streaming settings of channels" + channels +
                                                                               " written and applied") +
               "; the table was not read back whole";
      throw;
    }
  });
  if (!granted) reportExclusiveAccessRefused(link, !f.sections.empty());
  link.udpfd = udpClose(link.udpfd);
}

qvr::StreamingConfig loadStreamingConfig(const char* path) {
  qvr::StreamingConfig config;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(openConfigFile(path), &std::fclose);
  refuseUnlessAccepted(parseStreamingFile(stream.get(), config), path);
  return config;
}

}  // namespace qvr::detail
