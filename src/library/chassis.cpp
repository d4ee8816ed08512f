// The library's face: each call on a chassis is one link of its own, run through the same
// actions as the tool, its failures and early stops returned with its value.
#include "qvr/chassis.h"

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "channel/channel.h"
#include "config/config_lines.h"
#include "discovery/discovery.h"
#include "document/chassis_document.h"
#include "intent/intent_journal.h"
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

// The engine prints its messages on a stream: for a call with a sink, one that hands each
// write to it at once (unbuffered, so that the sink sees them in the order they were made).
ssize_t writeToSink(void* cookie, const char* text, std::size_t size) {
  try {
    (*static_cast<const MessageSink*>(cookie))(std::string_view(text, size));
  } catch (...) {  // a sink must not throw; what it threw goes no further than here
  }
  return static_cast<ssize_t>(size);
}

class MessageStream {
 public:
  explicit MessageStream(const MessageSink& sink) {
    if (!sink) return;
    file_ = fopencookie(const_cast<MessageSink*>(&sink), "w", cookie_io_functions_t{nullptr, writeToSink, nullptr, nullptr});
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~MessageStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;
  std::FILE* file() const { return file_ != nullptr ? file_ : nullSink(); }

 private:
  std::FILE* file_ = nullptr;
};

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

// How a call reaches its chassis: a Chassis's own options with the call's over them.
struct CallSettings {
  MessageSink messages;
  std::chrono::milliseconds exclusiveWait{5000};
  std::optional<bool> discovery;         // unset: the call's own default
  std::chrono::milliseconds timeout{0};  // 0: none
  std::stop_token stop, callStop;
  Progress* progress = nullptr;
  const volatile std::sig_atomic_t* signal = nullptr;
  std::optional<std::string> stateDirectory;
};

std::string intentFolderOf(const CallSettings& s) { return s.stateDirectory.value_or(defaultIntentFolder()); }

CallSettings over(CallSettings s, const CallOptions& o) {
  if (o.messages) s.messages = o.messages;
  if (o.exclusiveWait) s.exclusiveWait = *o.exclusiveWait;
  if (o.discovery) s.discovery = o.discovery;
  if (o.timeout) s.timeout = *o.timeout;
  s.callStop = o.stop;
  if (o.progress != nullptr) s.progress = o.progress;
  if (o.signal != nullptr) s.signal = o.signal;
  if (o.stateDirectory) s.stateDirectory = o.stateDirectory;
  return s;
}

Discovery discoveryOf(const CallSettings& s, bool multicastByDefault) {
  return s.discovery.value_or(multicastByDefault) ? Discovery::Multicast : Discovery::Direct;
}

// Runs read on a reading whose parts go to the call's progress as they are read; what it read
// goes into value however it ends (a call that stops early keeps what it had).
template <typename Report, typename Read>
void readInto(const CallSettings& s, Report& value, Read read) {
  Reading<Report> reading;
  if (Progress* progress = s.progress) {
    reading.onPart = [progress](const Report& report, int part) {
      if constexpr (std::is_same_v<Report, Lamps>) {
        progress->part(report);
      } else {
        progress->part(report, detail::partAt(report, part));
      }
    };
  }
  try {
    read(reading);
  } catch (...) {
    value = reading.report;
    throw;
  }
  value = reading.report;
}

bool stopRequested(const CallSettings& s) { return s.stop.stop_requested() || s.callStop.stop_requested(); }

// Runs one call on a fresh link, under the address's lock when one is given: the failures it
// recorded and why it stopped come back with whatever value the call filled.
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
      if (settings.signal != nullptr && *settings.signal != 0) {
        result.stops.push_back(Stop::interrupted(*settings.signal, "nothing was written"));
        return result;
      }
      if (stopRequested(settings)) {
        result.stops.push_back(Stop::cancelled({}));
        return result;
      }
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        result.stops.push_back(Stop::timedOut({}));
        return result;
      }
    }
  }
  const MessageStream messages(settings.messages);
  DeviceLink link;
  link.messages = messages.file();
  link.busyWait = settings.exclusiveWait;
  link.signal = settings.signal;
  // Either token ends the call: the Chassis's and the call's.
  std::optional<std::stop_source> both;
  std::optional<std::stop_callback<std::function<void()>>> fromChassis, fromCall;
  if (settings.stop.stop_possible() && settings.callStop.stop_possible()) {
    both.emplace();
    fromChassis.emplace(settings.stop, std::function<void()>([&both] { both->request_stop(); }));
    fromCall.emplace(settings.callStop, std::function<void()>([&both] { both->request_stop(); }));
    link.stop = both->get_token();
  } else {
    link.stop = settings.callStop.stop_possible() ? settings.callStop : settings.stop;
  }
  link.deadline = deadline;
  if (auto stop = runUntilStopped([&] { call(link, result); })) result.stops.insert(result.stops.begin(), std::move(*stop));
  result.failures = std::move(link.failures);
  result.warnings = std::move(link.warnings);
  return result;
}

// A call refused before anything was sent.
template <typename T>
Result<T> refused(std::string why) {
  Result<T> r;
  r.stops.push_back(Stop::refused(std::move(why)));
  return r;
}

bool channelInRange(int channel) { return channel >= 0 && channel < kChannelCount; }
std::string channelRefusal(int channel) { return "channel " + std::to_string(channel) + ": expected 0-15"; }

}  // namespace

std::optional<Ipv4> parseIpv4(const std::string& text) {
  // Exactly four decimal octets, as the configuration files demand: never the short and
  // numeric forms a socket library takes ("127.1", "2130706434", "0x7f000002").
  Ipv4 a;
  if (text.size() > kIpTextMax || text.find('\0') != std::string::npos || !dottedAddress(text.c_str(), a.bytes.data())) {
    return std::nullopt;
  }
  return a;
}

namespace {

// The intent journal of a call that writes, once what an earlier run on this host left
// unfinished on the chassis was completed (said as warnings; channels and records only: a
// commit completes the network).
template <typename State>
IntentJournal callJournal(DeviceLink& link, const State& c, const CallSettings& s) {
  const std::string folder = intentFolderOf(s);
  for (const doc::SectionAt& unit : completeUnfinishedAt(link, c.ip.c_str(), c.port, folder, false)) {
    link.warnings.push_back("completed what an earlier run left unfinished: " + unit.name());
  }
  return IntentJournal(folder, "", {c.ip + ":" + std::to_string(c.port)});
}

}  // namespace

struct Chassis::State {
  std::string ip;
  std::uint16_t port;
  CallSettings settings;
  std::shared_ptr<std::timed_mutex> lock;  // the address's

  template <typename T, typename Call>
  Result<T> run(const CallOptions& options, Call call) {
    const CallSettings s = over(settings, options);
    return runOn<T>(s, lock.get(), [&](DeviceLink& link, Result<T>& r) { call(link, r, s); });
  }
  Result<ChannelReport> onChannel(const CallOptions& options, int channel, bool writes,
                                  const std::function<void(ChannelAt, Reading<ChannelReport>&)>& action);
};

Chassis::Chassis(const std::string& ip, int port, CallOptions defaults) {
  if (!parseIpv4(ip)) throw std::invalid_argument("not an IPv4 address: \"" + ip + "\"");
  if (port < 1 || port > 65535) throw std::invalid_argument("port " + std::to_string(port) + ": expected 1-65535");
  const auto p = static_cast<std::uint16_t>(port);
  state_ = std::make_unique<State>(State{ip, p, over(CallSettings{}, defaults), addressLock(ip, p)});
  state_->settings.stop = defaults.stop;
}
Chassis::~Chassis() = default;
Chassis::Chassis(Chassis&&) noexcept = default;
Chassis& Chassis::operator=(Chassis&&) noexcept = default;

Chassis::State& Chassis::live() const {
  if (!state_) throw std::logic_error("qvr::Chassis used after it was moved from");
  return *state_;
}

const std::string& Chassis::ip() const { return live().ip; }
int Chassis::port() const { return live().port; }

Result<Lamps> Chassis::lamps(const CallOptions& options) {
  State& c = live();
  return c.run<Lamps>(options, [&](DeviceLink& link, Result<Lamps>& r, const CallSettings& s) {
    readInto(s, r.value, [&](Reading<Lamps>& read) { refresh_status(link, c.ip.c_str(), c.port, read); });
  });
}

Result<NetworkSettings> Chassis::networkSettings(const CallOptions& options) {
  State& c = live();
  return c.run<NetworkSettings>(options, [&](DeviceLink& link, Result<NetworkSettings>& r, const CallSettings& s) {
    readInto(s, r.value, [&](Reading<NetworkSettings>& read) {
      readNetworkSettings(link, c.ip.c_str(), c.port, discoveryOf(s, true), read);
    });
  });
}

Result<StreamingTable> Chassis::streamingTable(const CallOptions& options) {
  State& c = live();
  return c.run<StreamingTable>(options, [&](DeviceLink& link, Result<StreamingTable>& r, const CallSettings& s) {
    readInto(s, r.value, [&](Reading<StreamingTable>& read) {
      readStreamingTable(link, c.ip.c_str(), c.port, discoveryOf(s, true), read);
    });
  });
}

// A channel call under the exclusive access of the main board and the card, as the tool's.
Result<ChannelReport> Chassis::State::onChannel(const CallOptions& options, int channel, bool writes,
                                                const std::function<void(ChannelAt, Reading<ChannelReport>&)>& action) {
  return run<ChannelReport>(options, [&](DeviceLink& link, Result<ChannelReport>& r, const CallSettings& s) {
    bool granted = true;
    readInto(s, r.value, [&](Reading<ChannelReport>& read) {
      granted = runOnChannel(link, ip.c_str(), port, channel, writes, [&](ChannelAt at) { action(at, read); });
    });
    if (!granted) r.stops.push_back(writes ? Stop::exclusiveAccessRefused() : Stop::exclusiveAccessRefused("nothing was read"));
  });
}

Result<ChannelReport> Chassis::channel(int channel, const CallOptions& options) {
  if (!channelInRange(channel)) return refused<ChannelReport>(channelRefusal(channel));
  return live().onChannel(options, channel, false,
                   [](ChannelAt at, Reading<ChannelReport>& read) { readBuffer(at, read); });
}

Result<ChannelReport> Chassis::writeChannel(int channel, const ChannelSettings& settings, const CallOptions& options) {
  if (!channelInRange(channel)) return refused<ChannelReport>(channelRefusal(channel));
  if (std::string wrong = settingsRefusal(settings); !wrong.empty()) return refused<ChannelReport>(wrong);
  State& c = live();
  return c.run<ChannelReport>(options, [&](DeviceLink& link, Result<ChannelReport>& r, const CallSettings& s) {
    IntentJournal journal = callJournal(link, c, s);
    Intents intents(journal, link);
    const IntentUnit unit = IntentUnit::ofChannel(channel, settings);
    bool granted = true;
    readInto(s, r.value, [&](Reading<ChannelReport>& read) {
      granted = runOnChannel(link, c.ip.c_str(), c.port, channel, true, [&](ChannelAt at) {
        // Noted before the first write, cleared once applied and read back. A run stopped on
        // purpose says what it wrote and leaves no note: only one that dies leaves it.
        intents.begin(unit);
        try {
          writeBuffer(at, settings, read);
        } catch (const Interrupted&) {
          intents.end(unit);
          throw;
        }
        intents.end(unit);
      });
    });
    if (!granted) r.stops.push_back(Stop::exclusiveAccessRefused());
  });
}

Result<ChannelReport> Chassis::loadDefaults(int channel, const ChannelSettings& settings, const CallOptions& options) {
  if (!channelInRange(channel)) return refused<ChannelReport>(channelRefusal(channel));
  if (std::string wrong = settingsRefusal(settings); !wrong.empty()) return refused<ChannelReport>(wrong);
  return live().onChannel(options, channel, true,
                   [&](ChannelAt at, Reading<ChannelReport>& read) { LoadDefaults(at, settings, read); });
}

Result<Nothing> Chassis::applyNetwork(const NetworkConfig& config, const CallOptions& options) {
  for (const auto& [name, port] : {std::pair{"port100M", config.port100M}, std::pair{"port1G", config.port1G}}) {
    if (port < 0 || port > 65535) return refused<Nothing>(std::string(name) + " " + std::to_string(port) + ": expected 0-65535");
  }
  State& c = live();
  return c.run<Nothing>(options, [&](DeviceLink& link, Result<Nothing>& r, const CallSettings& s) {
    // An unfinished network unit is not completed first: these blocks replace it. They are
    // noted just before the first block is written and cleared once the board took them, or
    // once it is known that it will not (a block that did not hold what was written).
    IntentJournal journal = callJournal(link, c, s);
    Intents intents(journal, link);
    const IntentUnit unit = IntentUnit::ofNetwork(config);
    const NetworkApply applied =
        setLocal_IP_Port(link, c.ip.c_str(), c.port, config, [&] { intents.begin(unit); });
    if (applied.reset || !applied.problems.empty()) intents.end(unit);  // taken, or it never will be
    if (!applied.granted) r.stops.push_back(Stop::exclusiveAccessRefused());
    for (const NetworkBlockProblem& p : applied.problems) r.stops.push_back(Stop::blockNotApplied(p.block, p.problem));
    if (applied.applied() && !applied.reset) {
      link.warnings.push_back("the board reset went unanswered: the network blocks hold the new addresses, and the board "
                           "keeps its own until it is reset");
    }
  });
}

Result<StreamingTable> Chassis::applyStreaming(const StreamingConfig& config, const CallOptions& options) {
  if (config.sections.size() > static_cast<std::size_t>(kChannelCount)) {
    return refused<StreamingTable>("more than 16 streaming sections");
  }
  for (const StreamingConfigSection& s : config.sections) {
    if (!channelInRange(s.channel)) return refused<StreamingTable>(channelRefusal(s.channel));
    if (s.port < 0 || s.port > 65535) return refused<StreamingTable>("port " + std::to_string(s.port) + ": expected 0-65535");
  }
  State& c = live();
  return c.run<StreamingTable>(options, [&](DeviceLink& link, Result<StreamingTable>& r, const CallSettings& s) {
    // Each record noted just before its first write and cleared once its update byte was
    // written: a run that dies between a record and its update leaves the note.
    IntentJournal journal = callJournal(link, c, s);
    Intents intents(journal, link);
    readInto(s, r.value, [&](Reading<StreamingTable>& read) {
      setStreamingArg(link, c.ip.c_str(), c.port, discoveryOf(s, true), config, read,
                      [&](const StreamingConfigSection& section, bool begin) {
                        const IntentUnit unit = IntentUnit::ofStream(section);
                        begin ? intents.begin(unit) : intents.end(unit);
                      });
    });
  });
}

ChannelSettings settingsOf(const ChannelReport& report) {
  ChannelSettings s;
  if (report.mute) s.mute = *report.mute ? 1 : 0;
  if (report.output) {
    const OutputMode& o = *report.output;
    switch (o.kind) {
      case OutputMode::Kind::Auto: s.autoMode = true; break;
      case OutputMode::Kind::Manual: s.preset = o.preset; break;
      case OutputMode::Kind::Advanced:
        s.profile = o.profile;
        s.level = o.level;
        s.width = o.width;
        s.height = o.height;
        s.ratio = o.ratio;
        s.bitrate = o.bitrate;
        s.frameRate = o.frameRate;
        break;
      case OutputMode::Kind::Unset: break;
    }
  }
  if (report.programName && report.programName->stored) s.name = report.programName->text;
  if (report.programNumber) s.programNumber = *report.programNumber;
  if (report.pids) s.pids = *report.pids;
  if (report.audioCode && *report.audioCode >= 0 && *report.audioCode <= 3) {
    s.audioCode = *report.audioCode;
  }
  return s;
}

Result<doc::Document> Chassis::checkout(const CallOptions& options) {
  State& c = live();
  return c.run<doc::Document>(options, [&](DeviceLink& link, Result<doc::Document>& r, const CallSettings& s) {
    r.value = checkoutChassis(link, c.ip.c_str(), c.port, discoveryOf(s, false), DocumentParts{}, intentFolderOf(s));
    if (!r.value.incomplete.empty()) r.stops.push_back(Stop::incomplete(doc::sectionList(r.value.incomplete)));
  });
}

Result<std::vector<doc::Difference>> Chassis::diff(const doc::Document& document, const CallOptions& options) {
  return diff(document, CommitOptions{}, options);
}

Result<std::vector<doc::Difference>> Chassis::diff(const doc::Document& document, CommitOptions how,
                                                   const CallOptions& options) {
  State& c = live();
  using Differences = std::vector<doc::Difference>;
  return c.run<Differences>(options, [&](DeviceLink& link, Result<Differences>& r, const CallSettings& s) {
    const doc::Document chassis = checkoutChassis(link, c.ip.c_str(), c.port, discoveryOf(s, false),
                                                  DocumentParts::of(document), intentFolderOf(s));
    const Comparison compared = compareForCommit(chassis, document, how.withNetwork);
    r.value = compared.differences;
    if (!compared.notRead.empty()) r.stops.push_back(Stop::incomplete(doc::sectionList(compared.notRead)));
    if (compared.networkLeftOut) {
      link.warnings.push_back("network left out: the document was checked out from another chassis (--with-network "
                           "compares and writes it)");
    }
    std::vector<doc::SectionAt> unfinished = chassis.unfinished;
    const doc::SectionAt network = doc::SectionAt::network();
    if (compared.completesPendingNetwork && std::find(unfinished.begin(), unfinished.end(), network) == unfinished.end()) {
      unfinished.push_back(network);  // its blocks written, no board reset since: a commit pulses it
    }
    if (!unfinished.empty()) r.stops.push_back(Stop::unfinished(doc::sectionList(unfinished)));
  });
}

Result<doc::CommitResult> Chassis::commit(const doc::Document& document, CommitOptions how, const CallOptions& options) {
  State& c = live();
  return c.run<doc::CommitResult>(options, [&](DeviceLink& link, Result<doc::CommitResult>& r, const CallSettings& s) {
    try {
      if (auto stop = commitDocument(link, c.ip.c_str(), c.port, discoveryOf(s, false), document,
                                     CommitSettings{how.dryRun, how.withNetwork, intentFolderOf(s)}, r.value)) {
        r.stops.push_back(std::move(*stop));
      }
      if (!r.value.notRead.empty()) r.stops.push_back(Stop::incomplete(doc::sectionList(r.value.notRead)));
    } catch (const CommitRefused& e) {
      r.stops.push_back(Stop::refused(e.key + ": " + e.problem));
    }
  });
}

Result<ChassisHealth> Chassis::health(HealthRead what, const CallOptions& options) {
  State& c = live();
  return c.run<ChassisHealth>(options, [&](DeviceLink& link, Result<ChassisHealth>& r, const CallSettings&) {
    if (!readHealth(link, c.ip.c_str(), c.port, what, r.value)) {
      r.stops.push_back(Stop::exclusiveAccessRefused("nothing was read"));
    }
  });
}

Result<Nothing> Chassis::restart(const CallOptions& options) {
  State& c = live();
  return c.run<Nothing>(options, [&](DeviceLink& link, Result<Nothing>&, const CallSettings&) {
    restartDevice(link, c.ip.c_str(), c.port);
  });
}

// The resets refuse their numbers in the protocol's own words on the messages sink, as the
// tool prints them.
Result<Nothing> Chassis::resetCard(int card, const CallOptions& options) {
  State& c = live();
  return c.run<Nothing>(options, [&](DeviceLink& link, Result<Nothing>& r, const CallSettings&) {
    if (resetCaptureCard(link, c.ip.c_str(), c.port, card) != 0) {
      r.stops.push_back(Stop::refused("capture card " + std::to_string(card) + ": expected 0-3"));
    }
  });
}

Result<Nothing> Chassis::resetChannel(int channel, const CallOptions& options) {
  if (!channelInRange(channel)) return refused<Nothing>(channelRefusal(channel));
  State& c = live();
  return c.run<Nothing>(options, [&](DeviceLink& link, Result<Nothing>&, const CallSettings&) {
    detail::resetChannel(link, c.ip.c_str(), c.port, channel);
  });
}

Result<DeviceList> discover(const CallOptions& options) {
  return runOn<DeviceList>(over(CallSettings{}, options), nullptr, [&](DeviceLink& link, Result<DeviceList>& r) {
    DeviceTable table;
    udpMulticastClinet(link, table);
    r.value = deviceList(table);
  });
}

namespace {

template <typename Config, typename Load>
Result<Config> readConfig(const std::string& path, Load load) {
  Result<Config> r;
  try {
    r.value = load(path.c_str());
  } catch (const ConfigRefused& e) {
    r.stops.push_back(Stop::fileRefused(e.path, e.line, e.problem, e.stage, e.error));
  }
  return r;
}

}  // namespace

Result<NetworkConfig> readNetworkConfig(const std::string& path) {
  return readConfig<NetworkConfig>(path, loadNetworkConfig);
}
Result<StreamingConfig> readStreamingConfig(const std::string& path) {
  return readConfig<StreamingConfig>(path, loadStreamingConfig);
}

}  // namespace v1
}  // namespace qvr
