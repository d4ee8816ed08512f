// The library's face: each call on a chassis is one link of its own, run through the same
// actions as the tool, its failures and early stops returned with its value.
#include "qvr/chassis.h"

#include <arpa/inet.h>

#include <map>
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "channel/channel.h"
#include "config/config_lines.h"
#include "discovery/discovery.h"
#include "document/chassis_document.h"
#include "maintenance/maintenance.h"
#include "network/network.h"
#include "network/network_file.h"
#include "streaming/streaming.h"
#include "streaming/streaming_file.h"
#include "transport/interruption.h"
#include "transport/transport.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace qvr {
inline namespace v1 {

namespace {

// A sink for messages nobody asked to see.
std::FILE* nullSink() {
  static std::FILE* sink = std::fopen("/dev/null", "w");  // once per process
  return sink;
}

// Runs one call on a fresh link: the failures it recorded and why it stopped come back with
// whatever value the call filled.
// One lock per chassis address, for the process: a call holds its address's lock throughout,
// so that two threads never run interleaved transactions on one mailbox.
std::shared_ptr<std::timed_mutex> addressLock(const std::string& ip, std::uint16_t port) {
  static std::mutex registryLock;
  static std::map<std::string, std::weak_ptr<std::timed_mutex>> registry;
  const std::string key = ip + ":" + std::to_string(port);
  std::lock_guard guard(registryLock);
  std::weak_ptr<std::timed_mutex>& slot = registry[key];
  std::shared_ptr<std::timed_mutex> lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::timed_mutex>();
    slot = lock;
  }
  return lock;
}

// How a Chassis's calls reach it.
struct CallSettings {
  std::FILE* messages = nullptr;
  std::chrono::milliseconds exclusiveWait{5000};
  Discovery discovery = Discovery::Multicast;
  std::chrono::milliseconds timeout{0};  // 0: none
  std::stop_token stop;
};

CallSettings callSettings(std::FILE* messages) {
  CallSettings s;
  s.messages = messages;
  return s;
}

// Runs one call on a fresh link, under the address's lock when one is given.
template <typename T, typename Call>
Result<T> runOn(const CallSettings& settings, std::timed_mutex* addressTurn, Call call) {
  Result<T> result;
  // The call's time and its stop token run from its start: the wait for another call on the
  // same address counts, and ends the call with nothing written.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (settings.timeout.count() > 0) deadline = std::chrono::steady_clock::now() + settings.timeout;
  std::unique_lock<std::timed_mutex> turn;
  if (addressTurn != nullptr) {
    turn = std::unique_lock(*addressTurn, std::defer_lock);
    while (!turn.try_lock_for(std::chrono::milliseconds(5))) {
      if (settings.stop.stop_requested()) {
        result.stops.push_back(Stop::cancelled({}));
        return result;
      }
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        result.stops.push_back(Stop::timedOut({}));
        return result;
      }
    }
  }
  DeviceLink link;
  link.messages = settings.messages != nullptr ? settings.messages : nullSink();
  link.busyWait = settings.exclusiveWait;
  link.stop = settings.stop;
  link.deadline = deadline;
  if (auto stop = runUntilStopped([&] { call(link, result); })) result.stops.push_back(std::move(*stop));
  result.failures = std::move(link.failures);
  return result;
}

void checkChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount) throw std::out_of_range("channel " + std::to_string(channel));
}

}  // namespace

struct Chassis::State {
  std::string ip;
  std::uint16_t port;
  CallSettings settings;
  std::shared_ptr<std::timed_mutex> lock;  // the address's

  template <typename T, typename Call>
  Result<T> run(Call call) {
    return runOn<T>(settings, lock.get(), call);
  }
};

Chassis::Chassis(const std::string& ip, std::uint16_t port, std::FILE* messages) {
  in_addr parsed{};
  if (ip.size() > kIpTextMax || inet_pton(AF_INET, ip.c_str(), &parsed) != 1) {
    throw std::invalid_argument("not an IPv4 address: \"" + ip + "\"");
  }
  state_ = std::make_unique<State>(State{ip, port, callSettings(messages), addressLock(ip, port)});
}
Chassis::~Chassis() = default;
Chassis::Chassis(Chassis&&) noexcept = default;
Chassis& Chassis::operator=(Chassis&&) noexcept = default;

Chassis::State& Chassis::live() const {
  if (!state_) throw std::logic_error("qvr::Chassis used after it was moved from");
  return *state_;
}

const std::string& Chassis::ip() const { return live().ip; }
std::uint16_t Chassis::port() const { return live().port; }
void Chassis::setExclusiveWait(std::chrono::milliseconds wait) { live().settings.exclusiveWait = wait; }
void Chassis::setCallTimeout(std::chrono::milliseconds timeout) { live().settings.timeout = timeout; }
void Chassis::setStopToken(std::stop_token stop) { live().settings.stop = std::move(stop); }
void Chassis::setDiscovery(bool multicast) {
  live().settings.discovery = multicast ? Discovery::Multicast : Discovery::Direct;
}

Result<Lamps> Chassis::lamps() {
  Reading<Lamps> reading;
  auto r = live().run<Lamps>([&](DeviceLink& link, Result<Lamps>&) {
    refresh_status(link, live().ip.c_str(), live().port, reading);
  });
  r.value = reading.report;
  return r;
}

Result<NetworkSettings> Chassis::networkSettings() {
  Reading<NetworkSettings> reading;
  auto r = live().run<NetworkSettings>([&](DeviceLink& link, Result<NetworkSettings>&) {
    readNetworkSettings(link, live().ip.c_str(), live().port, live().settings.discovery, reading);
  });
  r.value = reading.report;
  return r;
}

Result<StreamingTable> Chassis::streamingTable() {
  Reading<StreamingTable> reading;
  auto r = live().run<StreamingTable>([&](DeviceLink& link, Result<StreamingTable>&) {
    readStreamingTable(link, live().ip.c_str(), live().port, live().settings.discovery, reading);
  });
  r.value = reading.report;
  return r;
}

namespace {

// A channel call under the exclusive access of the main board and the card, as the tool's.
Result<ChannelReport> onChannel(const std::string& ip, std::uint16_t port, const CallSettings& settings,
                                std::timed_mutex& addressTurn, int channel, bool writes,
                                const std::function<void(ChannelAt, Reading<ChannelReport>&)>& action) {
  Reading<ChannelReport> reading;
  auto r = runOn<ChannelReport>(settings, &addressTurn, [&](DeviceLink& link, Result<ChannelReport>& result) {
    if (!runOnChannel(link, ip.c_str(), port, channel, writes, [&](ChannelAt at) { action(at, reading); })) {
      result.stops.push_back(writes ? Stop::exclusiveAccessRefused() : Stop::exclusiveAccessRefused("nothing was read"));
    }
  });
  r.value = reading.report;
  return r;
}

void checkSettings(const ChannelSettings& settings) {
  const std::string wrong = channelSettingsRefusal(settings);
  if (!wrong.empty()) throw std::invalid_argument(wrong);
}

}  // namespace

Result<ChannelReport> Chassis::channel(int channel) {
  checkChannel(channel);
  return onChannel(live().ip, live().port, live().settings, *live().lock, channel, false,
                   [](ChannelAt at, Reading<ChannelReport>& reading) { readBuffer(at, reading); });
}

Result<ChannelReport> Chassis::writeChannel(int channel, const ChannelSettings& settings) {
  checkChannel(channel);
  checkSettings(settings);
  return onChannel(live().ip, live().port, live().settings, *live().lock, channel, true,
                   [&](ChannelAt at, Reading<ChannelReport>& reading) { writeBuffer(at, settings, reading); });
}

Result<ChannelReport> Chassis::loadDefaults(int channel, const ChannelSettings& settings) {
  checkChannel(channel);
  checkSettings(settings);
  return onChannel(live().ip, live().port, live().settings, *live().lock, channel, true,
                   [&](ChannelAt at, Reading<ChannelReport>& reading) { LoadDefaults(at, settings, reading); });
}

Result<Nothing> Chassis::applyNetwork(const NetworkConfig& config) {
  if (config.dhcp > 1) throw std::invalid_argument("DHCP " + std::to_string(config.dhcp) + ": expected 0 or 1");
  return live().run<Nothing>([&](DeviceLink& link, Result<Nothing>& r) {
    const NetworkApply applied = setLocal_IP_Port(link, live().ip.c_str(), live().port, config);
    if (!applied.granted) r.stops.push_back(Stop::exclusiveAccessRefused());
    for (const NetworkBlockProblem& p : applied.problems) r.stops.push_back(Stop::blockNotApplied(p.block, p.problem));
  });
}

Result<StreamingTable> Chassis::applyStreaming(const StreamingConfig& config) {
  if (config.sections.size() > static_cast<std::size_t>(kChannelCount)) {
    throw std::invalid_argument("more than 16 streaming sections");
  }
  for (const StreamingConfigSection& s : config.sections) {
    checkChannel(s.channel);
    if (s.port < 0 || s.port > 65535) throw std::invalid_argument("port " + std::to_string(s.port) + ": expected 0-65535");
    for (const std::uint8_t bit : {s.nullPacked, s.protocol, s.enable}) {
      if (bit > 1) throw std::invalid_argument("null packets, protocol and enable: expected 0 or 1");
    }
  }
  Reading<StreamingTable> reading;
  auto r = live().run<StreamingTable>([&](DeviceLink& link, Result<StreamingTable>&) {
    setStreamingArg(link, live().ip.c_str(), live().port, live().settings.discovery, config, reading);
  });
  r.value = reading.report;
  return r;
}

ChannelSettings settingsOf(const ChannelReport& report) {
  ChannelSettings s;
  if (report.muted) s.mute = {true, *report.muted ? 1 : 0};
  if (report.output) {
    const OutputMode& o = *report.output;
    switch (o.kind) {
      case OutputMode::Kind::Auto: s.autoMode = true; break;
      case OutputMode::Kind::Manual: s.manualPreset = {true, o.preset}; break;
      case OutputMode::Kind::Advanced:
        s.profile = {true, o.profile};
        s.level = {true, o.level};
        s.width = {true, o.width};
        s.height = {true, o.height};
        s.ratio = {true, o.ratio};
        s.bitrate = {true, o.bitrate};
        s.frameRate = {true, o.frameRate};
        break;
      case OutputMode::Kind::Unset: break;
    }
  }
  if (report.programName && *report.programName) s.programName = {true, **report.programName};
  if (report.programNumber) s.programNumber = {true, static_cast<std::uint8_t>(*report.programNumber)};
  if (const auto& p = report.pids) {
    s.pids = {true, {static_cast<unsigned>((*p)[0]), static_cast<unsigned>((*p)[1]), static_cast<unsigned>((*p)[2]),
                     static_cast<unsigned>((*p)[3])}};
  }
  if (report.audioCode && *report.audioCode >= 0 && *report.audioCode <= 3) {
    s.audioRate = {true, static_cast<std::uint8_t>(*report.audioCode)};
  }
  return s;
}

Result<doc::Document> Chassis::checkout() {
  return live().run<doc::Document>([&](DeviceLink& link, Result<doc::Document>& r) {
    r.value = checkoutChassis(link, live().ip.c_str(), live().port, live().settings.discovery, DocumentParts{});
    if (!r.value.incomplete.empty()) r.stops.push_back(Stop::incomplete(doc::sectionList(r.value.incomplete)));
  });
}

Result<std::vector<doc::Difference>> Chassis::diff(const doc::Document& document) {
  return live().run<std::vector<doc::Difference>>([&](DeviceLink& link, Result<std::vector<doc::Difference>>& r) {
    const doc::Document chassis =
        checkoutChassis(link, live().ip.c_str(), live().port, live().settings.discovery, DocumentParts::of(document));
    std::vector<std::string> notRead;
    r.value = readableDifferences(chassis, document, notRead);
    if (!notRead.empty()) r.stops.push_back(Stop::incomplete(doc::sectionList(notRead)));
  });
}

Result<doc::CommitResult> Chassis::commit(const ChassisConfig& config, CommitOptions options) {
  return live().run<doc::CommitResult>([&](DeviceLink& link, Result<doc::CommitResult>& r) {
    try {
      if (auto stop = commitDocument(link, live().ip.c_str(), live().port, live().settings.discovery, config,
                                     CommitSettings{options.dryRun, options.withNetwork}, r.value)) {
        r.stops.push_back(std::move(*stop));
      }
      if (!r.value.notRead.empty()) r.stops.push_back(Stop::incomplete(doc::sectionList(r.value.notRead)));
    } catch (const CommitRefused& e) {
      r.stops.push_back(Stop::refused(e.key + ": " + e.problem));
    }
  });
}

Result<Nothing> Chassis::restart() {
  return live().run<Nothing>([&](DeviceLink& link, Result<Nothing>&) { restartDevice(link, live().ip.c_str(), live().port); });
}

Result<Nothing> Chassis::resetCard(int card) {
  if (card < 0 || card > 3) throw std::out_of_range("capture card " + std::to_string(card));
  return live().run<Nothing>([&](DeviceLink& link, Result<Nothing>&) {
    resetCaptureCard(link, live().ip.c_str(), live().port, card);
  });
}

Result<Nothing> Chassis::resetChannel(int channel) {
  checkChannel(channel);
  return live().run<Nothing>([&](DeviceLink& link, Result<Nothing>&) {
    ::resetChannel(link, live().ip.c_str(), live().port, channel);
  });
}

Result<DeviceList> discover(const CallOptions& options) {
  CallSettings settings = callSettings(options.messages);
  settings.timeout = options.timeout;
  settings.stop = options.stop;
  return runOn<DeviceList>(settings, nullptr, [&](DeviceLink& link, Result<DeviceList>& r) {
    DeviceTable table;
    udpMulticastClinet(link, table);
    r.value = deviceList(table);
  });
}

Result<DeviceList> discover(std::FILE* messages) {
  return runOn<DeviceList>(callSettings(messages), nullptr, [&](DeviceLink& link, Result<DeviceList>& r) {
    DeviceTable table;
    udpMulticastClinet(link, table);
    r.value = deviceList(table);
  });
}

namespace {

template <typename Config, typename Load>
Config readConfig(const std::string& path, Load load) {
  try {
    return load(path.c_str());
  } catch (const ConfigRefused& e) {
    throw std::invalid_argument(e.line > 0 ? e.path + ":" + std::to_string(e.line) + ": " + e.problem
                                           : e.path + ": " + e.problem);
  }
}

}  // namespace

NetworkConfig readNetworkConfig(const std::string& path) { return readConfig<NetworkConfig>(path, loadNetworkConfig); }
StreamingConfig readStreamingConfig(const std::string& path) {
  return readConfig<StreamingConfig>(path, loadStreamingConfig);
}

}  // namespace v1
}  // namespace qvr
