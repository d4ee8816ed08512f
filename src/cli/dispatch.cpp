// Dispatch: exactly one action per run, chosen by a fixed precedence.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "channel/channel.h"
#include "protocol/channel_block.h"
#include "cli/cli.h"
#include "discovery/discovery.h"
#include "document/chassis_document.h"
#include "document/document.h"
#include "maintenance/maintenance.h"
#include "network/network.h"
#include "streaming/streaming.h"
#include "network/network_file.h"
#include "qvr/print.h"
#include "streaming/streaming_file.h"
#include "cli/interrupt.h"
#include "transport/interruption.h"
#include "transport/transport.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInputError = 1;
constexpr int kExitDeviceError = 2;
constexpr int kExitDiffers = 3;  // --diff: the chassis differs from the document

// Status 2 when any exchange or transaction of the run failed.
int exitStatus(const DeviceLink& link) { return link.failures.empty() ? kExitOk : kExitDeviceError; }

constexpr const char* kTool = "QVRNetConfigurationTool";

// Text from a file or a chassis, fit for a terminal: control bytes as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// -C: the report, the settings, or the defaults; false when a write was refused for want of
// exclusive access.
bool runChannelAction(DeviceLink& link, const CommandLine& cl, qvr::Reading<qvr::ChannelReport>& report) {
  const qvr::ChannelSettings& s = cl.options.channel;
  const int channel = static_cast<int>(cl.channel);  // 0-15, checked
  if (cl.G) return runOnChannel(link, cl.ip, cl.port, channel, false, [&](ChannelAt at) { readBuffer(at, report); });
  if (channelSettingRequested(s)) {
    return runOnChannel(link, cl.ip, cl.port, channel, true, [&](ChannelAt at) { writeBuffer(at, s, report); });
  }
  return runOnChannel(link, cl.ip, cl.port, channel, true, [&](ChannelAt at) { LoadDefaults(at, s, report); });
}

constexpr int kUsage = -1;

// The actions a command line can name; when it names several, the first of kPrecedence runs.
enum class Action {
  Version, Discover, Restart, ResetCard, ResetChannel, Channel, NetworkRead, StreamingApply, NetworkApply, Lamps,
  Checkout, Diff, Commit, None
};
struct Precedence {
  Action action;
  bool (*named)(const CommandLine&);
};
constexpr Precedence kPrecedence[] = {
    {Action::Version, [](const CommandLine& c) { return c.v; }},
    {Action::Discover, [](const CommandLine& c) { return c.c; }},
    {Action::Restart, [](const CommandLine& c) { return c.R; }},
    {Action::ResetCard, [](const CommandLine& c) { return c.r; }},
    {Action::ResetChannel, [](const CommandLine& c) { return c.d; }},
    {Action::Channel, [](const CommandLine& c) { return c.C; }},
    {Action::NetworkRead, [](const CommandLine& c) { return c.options.readStreaming || c.options.readNetwork; }},
    {Action::StreamingApply, [](const CommandLine& c) { return c.U; }},
    {Action::NetworkApply, [](const CommandLine& c) { return c.u; }},
    {Action::Lamps, [](const CommandLine& c) { return c.Z; }},
    {Action::Checkout, [](const CommandLine& c) { return c.checkout; }},
    {Action::Diff, [](const CommandLine& c) { return c.diff; }},
    {Action::Commit, [](const CommandLine& c) { return c.commit; }},
};

Action chosenAction(const CommandLine& cl) {
  for (const Precedence& p : kPrecedence) {
    if (p.named(cl)) return p.action;
  }
  return Action::None;
}

// -C: a channel the chassis does not have, a setting that cannot be written as given, a name
// that does not fit the channel block, or nothing to do: refused before anything is sent.
int refusedChannelAction(const CommandLine& cl, std::FILE* messages) {
  const qvr::ChannelSettings& s = cl.options.channel;
  if (cl.channel < 0 || cl.channel >= qvr::channel::kChannels) {
    reportInvalidChannel(messages);
    return kExitInputError;
  }
  if (anyAdvancedOptionGiven(s) && !allAdvancedOptionsGiven(s)) {
    std::fprintf(stderr, "%s: -C %ld: the advanced output format needs all of -P -L -H -V -I -B -F; missing%s\n",
                 kTool, cl.channel, missingAdvancedOptions(s).c_str());
    return kExitInputError;
  }
  if (cl.G) return kExitOk;  // the report: settings given with it are not written
  if (!channelSettingRequested(s) && !cl.D) {
    std::fprintf(stderr, "%s: -C %ld: nothing to do; expected -G, -D or a setting (-m -A -M -P -L -H -V -I -B -F "
                 "-N -n -s -f)\n", kTool, cl.channel);
    return kExitInputError;
  }
  if (allAdvancedOptionsGiven(s)) {
    const std::string wrong = advancedSlotsRefusal(s, Wording::CommandLine);
    if (!wrong.empty()) {
      std::fprintf(stderr, "%s: -C %ld: %s\n", kTool, cl.channel, wrong.c_str());
      return kExitInputError;
    }
  }
  if (channelSettingRequested(s) && s.programName.given &&
      s.programName.value.size() > qvr::channel::kMaxNameLength) {
    std::fprintf(messages, "The program name \"%s\" is too long: at most %d bytes\n", s.programName.value.c_str(),
                 qvr::channel::kMaxNameLength);
    return kExitInputError;
  }
  return kExitOk;
}

}  // namespace

void resetProcessState() { clearInterrupt(); }

int refusedBeforeTraffic(const CommandLine& cl) {
  const Action action = chosenAction(cl);
  if (action == Action::Version || action == Action::Discover) return kExitOk;  // no device needed
  if (!cl.i || !cl.p) return kUsage;
  std::FILE* messages = cl.options.json ? stderr : stdout;
  if (!deviceIpFits(cl.ip, messages)) return kExitInputError;
  if (action == Action::Channel) return refusedChannelAction(cl, messages);
  return action == Action::None ? kUsage : kExitOk;  // the resets refuse their own numbers, unsent
}

int runArguments(int argc, char** argv) {
  takeInterrupts();
  const ParsedArguments parsed = parseOptions(argc, argv);
  switch (parsed.kind) {
    case ParsedArguments::Kind::Usage: usage();
    case ParsedArguments::Kind::Help: printHelp(); return kExitOk;
    case ParsedArguments::Kind::Refused: std::fprintf(stderr, "%s\n", parsed.refusal.c_str()); return kExitInputError;
    case ParsedArguments::Kind::Run: break;
  }
  return runCommandLine(parsed.cl);
}

namespace {

// The reports a run may read, and how it prints them: in text, each part as soon as it is
// read (what the link says while the next part is read follows it, as on a terminal); in
// JSON, one document at the end, with everything else the run says on standard error.
struct RunReports {
  explicit RunReports(bool asJson) : json(asJson) {
    if (json) return;
    printAsRead(lamps);
    printAsRead(network);
    printAsRead(streaming);
    printAsRead(channel);
  }
  template <typename Report>
  static void printAsRead(qvr::Reading<Report>& reading) {
    reading.onPart = [](const Report& r, int part) { qvr::printText(stdout, r, part); };
  }
  bool json;
  qvr::DeviceList devices;
  qvr::Reading<qvr::Lamps> lamps;
  qvr::Reading<qvr::NetworkSettings> network;
  qvr::Reading<qvr::StreamingTable> streaming;
  qvr::Reading<qvr::ChannelReport> channel;
  std::vector<qvr::doc::Difference> differences;  // --diff
  qvr::doc::CommitResult commit;                   // --commit: what it found and did, so far
};

const char* actionName(Action action, const CommandLine& cl) {
  switch (action) {
    case Action::Version: return "version";
    case Action::Discover: return "devices";
    case Action::Restart: return "restart";
    case Action::ResetCard: return "reset card";
    case Action::ResetChannel: return "reset channel";
    case Action::Channel:
      if (cl.G) return "channel report";
      return channelSettingRequested(cl.options.channel) ? "channel settings" : "channel defaults";
    case Action::NetworkRead: return cl.options.readStreaming ? "streaming table" : "network settings";
    case Action::StreamingApply: return "streaming apply";
    case Action::NetworkApply: return "network apply";
    case Action::Lamps: return "lamps";
    case Action::Checkout: return "checkout";
    case Action::Diff: return "diff";
    case Action::Commit: return "commit";
    case Action::None: break;
  }
  return "none";
}

// The JSON document of a run: its report under the report's name, when the action has one.
std::string jsonDocument(Action action, const CommandLine& cl, const RunReports& reports, const qvr::RunRecord& run) {
  switch (action) {
    case Action::Discover: return qvr::toJson(run, reports.devices);
    case Action::Lamps: return qvr::toJson(run, reports.lamps.report);
    case Action::NetworkRead:
      return cl.options.readStreaming ? qvr::toJson(run, reports.streaming.report)
                                      : qvr::toJson(run, reports.network.report);
    case Action::StreamingApply: return qvr::toJson(run, reports.streaming.report);
    case Action::Channel: return qvr::toJson(run, reports.channel.report);
    case Action::Diff: return qvr::doc::withDifferences(qvr::toJson(run), "differences", reports.differences);
    case Action::Commit: return qvr::doc::withCommit(qvr::toJson(run), reports.commit, cl.options.dryRun);
    default: return qvr::toJson(run);
  }
}

// --diff: one line per key that differs.
void printDifferences(const std::vector<qvr::doc::Difference>& differences) {
  for (const qvr::doc::Difference& d : differences) {
    std::printf("%s: chassis %s, file %s\n", qvr::doc::keyName(d.key).c_str(),
                d.chassis.empty() ? "(none)" : d.chassis.c_str(), d.file.c_str());
  }
}

// --commit: what was written (or, a dry run, would be).
void printCommit(const CommitResult& result, bool dryRun) {
  for (const qvr::doc::Difference& d : result.changes) {
    std::printf("%s%s: %s -> %s\n", dryRun ? "would write " : "", qvr::doc::keyName(d.key).c_str(),
                d.chassis.empty() ? "(none)" : d.chassis.c_str(), d.file.c_str());
  }
  if (result.networkLeftOut) {
    std::puts("network left out: the document was checked out from another chassis (--with-network writes it)");
  }
  if (result.completesPendingNetwork) {
    std::printf("%snetwork: the board takes the addresses its blocks hold (board reset)\n", dryRun ? "would write " : "");
  }
  if (result.changes.empty() && !result.completesPendingNetwork) {
    std::puts("no changes");
  } else if (dryRun) {
    std::puts("dry run: nothing written");
  } else {
    std::printf("committed: %zu %s%s\n", result.changes.size(), result.changes.size() == 1 ? "key" : "keys",
                result.completesPendingNetwork ? " and the board reset" : "");
  }
}

// --checkout: the chassis document, as text or JSON, to its file or standard output.
int checkout(DeviceLink& link, const CommandLine& cl, Discovery how) {
  link.messages = stderr;  // never inside the document
  const qvr::doc::Document d = checkoutChassis(link, cl.ip, cl.port, how, DocumentParts{});
  const std::string heading = "Chassis " + std::string(cl.ip) + ":" + std::to_string(cl.port) +
                              " (QVRNetConfigurationTool --checkout)";
  const std::string text = cl.options.json ? qvr::doc::documentJson(d) : qvr::doc::documentText(d, heading);
  const std::string path = cl.options.checkoutFile;
  if (path == "-") {
    std::fflush(stdout);
    std::fputs(text.c_str(), stdout);
  } else {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, path.c_str(), std::strerror(errno));
      return kExitInputError;
    }
  }
  if (!d.incomplete.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: checkout incomplete, not read: %s\n", kTool, qvr::doc::sectionList(d.incomplete).c_str());
    return kExitDeviceError;
  }
  return exitStatus(link);
}

// Runs the action; its exit status, and in stops why it ended early.
int runAction(DeviceLink& link, const CommandLine& cl, Action action, RunReports& reports,
              std::vector<qvr::Stop>& stops);

}  // namespace

int runCommandLine(const CommandLine& cl) {
  const Action action = chosenAction(cl);
  const bool json = cl.options.json && action != Action::Version;
  DeviceLink link;  // the run's conversation with the chassis, closed when the run ends
  link.signal = interruptFlag();
  if (json) link.messages = stderr;
  link.busyWait = std::chrono::seconds(cl.options.waitSeconds);
  RunReports reports(json);
  qvr::RunRecord run{actionName(action, cl), cl.i && cl.ip != nullptr ? std::string(cl.ip) + ":" + std::to_string(cl.port) : "", {}, {}};
  int status = kExitOk;
  // Why the run ended early: one line on standard error (after what standard output holds),
  // the stop for the JSON document, and the exit status.
  auto endEarly = [&](const std::string& line, qvr::Stop stop, int exitStatus) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kTool, line.c_str());
    run.stops.push_back(std::move(stop));
    status = exitStatus;
  };
  try {
    if (auto stop = runUntilStopped([&] { status = runAction(link, cl, action, reports, run.stops); })) {
      const bool interrupted = stop->kind == qvr::Stop::Kind::Interrupted;
      if (interrupted && stop->detail.empty()) stop->detail = "nothing was written";
      const int exitStatus = interrupted ? 128 + stop->signal : kExitDeviceError;
      const std::string line = qvr::to_string(*stop);
      endEarly(line, std::move(*stop), exitStatus);
    }
  } catch (const ConfigRefused& e) {
    reportRefusedFile(e, link.messages);
    run.stops.push_back(qvr::Stop::fileRefused(e.path, e.line, e.problem));
    status = kExitInputError;
  } catch (const qvr::doc::DocumentRefused& e) {
    std::fprintf(stderr, "%s: %s%s: %s\n", kTool, printable(e.path).c_str(),
                 e.line > 0 ? (":" + std::to_string(e.line)).c_str() : "", printable(e.problem).c_str());
    run.stops.push_back(qvr::Stop::fileRefused(e.path, e.line, e.problem));
    status = kExitInputError;
  } catch (const CommitRefused& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s: nothing was written\n", kTool, printable(e.key).c_str(),
                 printable(e.problem).c_str());
    run.stops.push_back(qvr::Stop::refused(e.key + ": " + e.problem));
    status = kExitInputError;
  } catch (const std::exception& e) {
    // A fault of the tool's own: said, and a failure status, never an abort mid-way.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: internal error: %s\n", kTool, printable(e.what()).c_str());
    status = kExitDeviceError;
  }
  if (json && action != Action::Checkout) {
    run.failures = link.failures;
    std::fflush(stderr);
    std::fputs(jsonDocument(action, cl, reports, run).c_str(), stdout);
  }
  return status;
}

namespace {

int runAction(DeviceLink& link, const CommandLine& cl, Action action, RunReports& reports,
              std::vector<qvr::Stop>& stops) {
  if (action == Action::Version) {
    std::puts("The tool'version is V1.0.0.0.1");
    return kExitOk;
  }
  if (action == Action::Discover) {
    DeviceTable table;
    udpMulticastClinet(link, table);
    reports.devices = deviceList(table);
    if (!reports.json) qvr::printText(stdout, reports.devices);
    return exitStatus(link);
  }
  const int refused = refusedBeforeTraffic(cl);
  if (refused == kUsage) usage();
  if (refused != kExitOk) {
    stops.push_back(qvr::Stop::refused("refused before anything was sent"));
    return refused;
  }

  // A configuration file is read and checked whole before anything is sent.
  qvr::StreamingConfig streamingConfig;
  qvr::NetworkConfig networkConfig;
  if (action == Action::StreamingApply) streamingConfig = loadStreamingConfig(cl.options.streamingFile);
  if (action == Action::NetworkApply) networkConfig = loadNetworkConfig(cl.options.networkFile);
  qvr::doc::Document document;
  if (action == Action::Diff || action == Action::Commit) document = qvr::doc::readDocument(cl.options.documentFile);

  // The document's actions ask the chassis given directly unless told to discover first: the
  // second of multicast silence would be most of a checkout's time.
  const bool documentAction = action == Action::Checkout || action == Action::Diff || action == Action::Commit;
  const bool multicast = documentAction ? cl.options.discovery && !cl.options.noDiscovery : !cl.options.noDiscovery;
  const Discovery how = multicast ? Discovery::Multicast : Discovery::Direct;
  switch (action) {
    case Action::Restart: restartDevice(link, cl.ip, cl.port); break;
    case Action::ResetCard:
      if (resetCaptureCard(link, cl.ip, cl.port, cl.card) != 0) return kExitInputError;
      break;
    case Action::ResetChannel:
      if (resetChannel(link, cl.ip, cl.port, cl.resetChannel) != 0) return kExitInputError;
      break;
    case Action::Channel:
      if (!runChannelAction(link, cl, reports.channel)) {
        stops.push_back(cl.G ? qvr::Stop::exclusiveAccessRefused("nothing was read") : qvr::Stop::exclusiveAccessRefused());
      }
      break;
    case Action::NetworkRead:
      if (cl.options.readStreaming) {
        readStreamingTable(link, cl.ip, cl.port, how, reports.streaming);
      } else {
        readNetworkSettings(link, cl.ip, cl.port, how, reports.network);
      }
      break;
    case Action::StreamingApply:
      setStreamingArg(link, cl.ip, cl.port, how, streamingConfig, reports.streaming);
      break;
    case Action::NetworkApply: {
      const NetworkApply applied = setLocal_IP_Port(link, cl.ip, cl.port, networkConfig);
      if (!applied.granted) stops.push_back(qvr::Stop::exclusiveAccessRefused());
      for (const NetworkBlockProblem& p : applied.problems) {
        std::fprintf(stderr, "%s: %s block %s\n", kTool, p.block.c_str(), p.problem.c_str());
        stops.push_back(qvr::Stop::blockNotApplied(p.block, p.problem));
      }
      if (!applied.problems.empty()) {
        std::fprintf(stderr, "%s: the board was not reset and keeps its addresses\n", kTool);
      }
      if (!applied.applied()) {
        link.udpfd = udpClose(link.udpfd);
        return kExitDeviceError;
      }
      break;
    }
    case Action::Lamps: refresh_status(link, cl.ip, cl.port, reports.lamps); break;
    case Action::Checkout: return checkout(link, cl, how);
    case Action::Diff: {
      const qvr::doc::Document chassis = checkoutChassis(link, cl.ip, cl.port, how, DocumentParts::of(document));
      // Sections that could not be read are not compared: their keys would all seem to differ.
      std::vector<std::string> notRead;
      reports.differences = readableDifferences(chassis, document, notRead);
      if (!reports.json) printDifferences(reports.differences);
      if (!notRead.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: not compared, could not be read: %s\n", kTool, qvr::doc::sectionList(notRead).c_str());
        return kExitDeviceError;
      }
      const int status = exitStatus(link);
      return status == kExitOk && !reports.differences.empty() ? kExitDiffers : status;
    }
    case Action::Commit: {
      CommitResult& result = reports.commit;
      std::optional<qvr::Stop> stop = commitDocument(link, cl.ip, cl.port, how, document,
                                                     CommitSettings{cl.options.dryRun, cl.options.withNetwork}, result);
      for (const qvr::doc::BlockProblem& p : result.blockProblems) {
        std::fprintf(stderr, "%s: %s block %s\n", kTool, p.block.c_str(), p.problem.c_str());
      }
      if (!reports.json && !stop) printCommit(result, cl.options.dryRun);
      for (const qvr::doc::Difference& d : result.left) {
        if (stop && stop->kind == qvr::Stop::Kind::ExclusiveAccessRefused) break;
        std::fprintf(stderr, "%s: %s: reads %s after the commit, not %s\n", kTool, qvr::doc::keyName(d.key).c_str(),
                     d.chassis.empty() ? "nothing" : d.chassis.c_str(), d.file.c_str());
      }
      if (!result.notRead.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: not compared or written, could not be read: %s\n", kTool,
                     qvr::doc::sectionList(result.notRead).c_str());
      }
      if (stop) {
        using K = qvr::Stop::Kind;
        const bool interrupted = stop->kind == K::Interrupted;
        if (stop->kind != K::ExclusiveAccessRefused) {
          std::fflush(stdout);
          std::fprintf(stderr, "%s: %s\n", kTool, qvr::to_string(*stop).c_str());
          // What was written before the run ended, where its own line does not say it.
          if (stop->kind != K::Interrupted && stop->kind != K::Cancelled && stop->kind != K::TimedOut &&
              result.written) {
            std::fprintf(stderr, "%s: %s\n", kTool, result.account().c_str());
          }
        }
        const int signal = stop->signal;
        stops.push_back(std::move(*stop));
        link.udpfd = udpClose(link.udpfd);
        return interrupted ? 128 + signal : kExitDeviceError;
      }
      const int status = exitStatus(link);
      return status == kExitOk && result.left.empty() && result.notRead.empty() ? kExitOk : kExitDeviceError;
    }
    case Action::Version: case Action::Discover: case Action::None: break;
  }
  link.udpfd = udpClose(link.udpfd);
  return exitStatus(link);
}

}  // namespace
