// Running the one action a command line names: its files read and checked whole, one call on
// the chassis, and the exit status from what the call returned.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <string>

#include "cli/choose.h"
#include "cli/cli.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/run_json.h"
#include "cli/say.h"
#include "qvr/chassis.h"
#include "qvr/reports.h"

namespace {

constexpr int kExitOk = exit_status::kOk;
constexpr int kExitInputError = exit_status::kInputError;
constexpr int kExitDeviceError = exit_status::kDeviceError;
constexpr int kExitDiffers = exit_status::kDiffers;  // --diff: the chassis differs from the document

using cli::Action;
using cli::kTool;
using cli::printable;
using cli::say;
using cli::sayWarnings;
using qvr::Stop;

}  // namespace

void resetProcessState() { clearInterrupt(); }

namespace {

// Whether the command line asks for --json (as getopt takes it: any prefix of it from "--j"),
// for a command line refused before its options could be read whole.
bool jsonAsked(int argc, char** argv) {
  const std::string json = "--json";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() >= 3 && json.rfind(arg, 0) == 0) return true;
  }
  return false;
}

}  // namespace

int runArguments(int argc, char** argv) {
  takeInterrupts();
  const ParsedArguments parsed = parseOptions(argc, argv);
  switch (parsed.kind) {
    case ParsedArguments::Kind::Usage: usage();
    case ParsedArguments::Kind::Help: printHelp(); return kExitOk;
    case ParsedArguments::Kind::Refused:
      std::fprintf(stderr, "%s\n", parsed.refusal.c_str());
      if (jsonAsked(argc, argv)) {  // one JSON document, a refused command line's too
        cli::RunRecord record{"none", "", {}, {Stop::refused(parsed.refusal)}};
        std::fputs(cli::toJson(record).c_str(), stdout);
      }
      return kExitInputError;
    case ParsedArguments::Kind::Run: break;
  }
  return runCommandLine(parsed.cl);
}

namespace {

// Whether a stop ended its call where it stood (the chassis or a card stopped answering or
// was held, an interrupt, the call's time or its token), rather than recording what the call
// refused or could not do on its way.
bool endedTheCall(const Stop& stop) {
  using K = Stop::Kind;
  switch (stop.kind) {
    case K::DeviceUnreachable: case K::CardUnreachable: case K::Interrupted: case K::NotFound: case K::Busy:
    case K::Interleaved: case K::HostUnreachable: case K::Cancelled: case K::TimedOut: case K::RelayBusy:
    case K::NotTheProtocol:
      return true;
    default: return false;
  }
}

// What a call came to, for the run: its failures and stops into the record, a stop that ended
// it said on standard error; the exit status (2 when any exchange failed or the call ended
// early, 128 + the signal when interrupted). ended says whether it did.
template <typename T>
int settle(const qvr::Result<T>& r, cli::RunRecord& run, bool* ended = nullptr) {
  sayWarnings(r.warnings);
  run.failures.insert(run.failures.end(), r.failures.begin(), r.failures.end());
  int status = r.failures.empty() ? kExitOk : kExitDeviceError;
  if (ended != nullptr) *ended = false;
  for (const Stop& s : r.stops) {
    Stop stop = s;
    if (endedTheCall(stop)) {
      const bool interrupted = stop.kind == Stop::Kind::Interrupted;
      if (interrupted && stop.detail.empty()) stop.detail = "nothing was written";
      say(qvr::to_string(stop));
      status = interrupted ? 128 + stop.signal : kExitDeviceError;
      if (ended != nullptr) *ended = true;
    }
    run.stops.push_back(std::move(stop));
  }
  return status;
}

bool any(const std::vector<Stop>& stops, Stop::Kind kind) {
  return std::any_of(stops.begin(), stops.end(), [kind](const Stop& s) { return s.kind == kind; });
}

// The stops of a call less those of one kind (what a report carries in fields of its own).
template <typename T>
qvr::Result<T> without(qvr::Result<T> r, Stop::Kind kind) {
  std::erase_if(r.stops, [kind](const Stop& s) { return s.kind == kind; });
  return r;
}

// What one run needs: the command line, how its calls run, and what it found.
struct Run {
  const CommandLine& cl;
  Action action;
  bool json;
  qvr::CallOptions call;
  cli::RunReports reports;
  cli::RunRecord record;
  bool documentPrinted = false;  // --checkout --json: the chassis document is the run's JSON
  std::FILE* messages = stdout;  // where the protocol's messages and the refusals go
};

int runAction(Run& run);

}  // namespace

int runCommandLine(const CommandLine& cl) {
  const Action action = cli::chosenAction(cl);
  const bool json = cl.options.json && action != Action::Version;
  cli::PrintAsRead printer;
  Run run{cl, action, json, {}, {}, {}, false};
  run.messages = json ? stderr : stdout;
  run.call.messages = cli::messagesTo(run.messages);
  run.call.signal = interruptFlag();
  run.call.exclusiveWait = std::chrono::seconds(cl.options.waitSeconds);
  if (cl.options.stateDir != nullptr) run.call.stateDirectory = cl.options.stateDir;
  if (!json) run.call.progress = &printer;
  run.record = cli::RunRecord{cli::actionName(action, cl),
                              cl.i && cl.ip != nullptr ? std::string(cl.ip) + ":" + std::to_string(cl.port) : "", {}, {}};
  int status = kExitOk;
  try {
    status = runAction(run);
  } catch (const std::exception& e) {
    // A fault of the tool's own: said, and a failure status, never an abort mid-way.
    say("internal error: " + printable(e.what()));
    status = kExitDeviceError;
  }
  // One JSON document whatever happened: a checkout that printed none (a dead chassis, a
  // busy one) prints the run's, with its errors.
  if (json && !(action == Action::Checkout && run.documentPrinted)) {
    std::fflush(stderr);
    std::fputs(cli::jsonDocument(action, cl, run.reports, run.record).c_str(), stdout);
  }
  return status;
}

namespace {

// --checkout: the chassis document, as text or JSON, to its file or standard output.
int checkout(Run& run, qvr::Chassis& chassis) {
  const CommandLine& cl = run.cl;
  qvr::CallOptions call = run.call;
  call.messages = cli::messagesTo(stderr);  // never inside the document
  const qvr::Result<qvr::doc::Document> r = chassis.checkout(call);
  bool ended = false;
  const int status = settle(without(r, Stop::Kind::Incomplete), run.record, &ended);
  if (ended) return status;
  const qvr::doc::Document& d = r.value;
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
  run.documentPrinted = true;
  if (!d.incomplete.empty()) {
    say("checkout incomplete, not read: " + qvr::doc::sectionList(d.incomplete));
    return kExitDeviceError;
  }
  return status;
}

// --diff: the keys the chassis holds otherwise; sections it could not read are not compared.
int diff(Run& run, qvr::Chassis& chassis, const qvr::doc::Document& document) {
  const qvr::Result<std::vector<qvr::doc::Difference>> r =
      chassis.diff(document, qvr::CommitOptions{false, run.cl.options.withNetwork}, run.call);
  bool ended = false;
  const int status = settle(without(r, Stop::Kind::Incomplete), run.record, &ended);
  if (ended) return status;
  run.reports.differences = r.value;
  if (!run.json) cli::printDifferences(r.value);
  bool unfinished = false;
  for (const Stop& s : r.stops) {
    if (s.kind == Stop::Kind::Incomplete) {
      say("not compared, could not be read: " + s.detail);
      return kExitDeviceError;
    }
    if (s.kind == Stop::Kind::Unfinished) {
      if (!run.json) std::printf("unfinished: %s (written by an earlier run, not taken by the chassis)\n", s.detail.c_str());
      unfinished = true;
    }
  }
  return status == kExitOk && (!r.value.empty() || unfinished) ? kExitDiffers : status;
}

// --commit: the keys that differ written, and read back.
int commit(Run& run, qvr::Chassis& chassis, const qvr::doc::Document& document) {
  const CommandLine& cl = run.cl;
  const qvr::Result<qvr::doc::CommitResult> r =
      chassis.commit(document, qvr::CommitOptions{cl.options.dryRun, cl.options.withNetwork}, run.call);
  const qvr::doc::CommitResult& result = r.value;
  sayWarnings(r.warnings);
  run.reports.commit = result;
  run.record.failures.insert(run.record.failures.end(), r.failures.begin(), r.failures.end());
  const Stop* stop = nullptr;
  for (const Stop& s : r.stops) {
    if (s.kind != Stop::Kind::Incomplete) {
      stop = &s;
      break;
    }
  }
  using K = Stop::Kind;
  if (stop != nullptr && stop->kind == K::InputRefused) {  // the document cannot be written as it is
    say(printable(stop->detail) + ": nothing was written");
    run.record.stops.push_back(*stop);
    return kExitInputError;
  }
  for (const qvr::doc::BlockProblem& p : result.blockProblems) {
    std::fprintf(stderr, "%s: %s block %s\n", kTool, p.block.c_str(), p.problem.c_str());
  }
  if (!run.json && stop == nullptr) cli::printCommit(result, cl.options.dryRun);
  for (const qvr::doc::Difference& d : result.left) {
    if (stop != nullptr && stop->kind == K::ExclusiveAccessRefused) break;
    if (d.chassis.empty()) {  // its read-back's replies were lost: what it holds is not known
      std::fprintf(stderr, "%s: %s: written, not read back (replies lost)\n", kTool, qvr::doc::keyName(d.key).c_str());
    } else {
      std::fprintf(stderr, "%s: %s: reads %s after the commit, not %s\n", kTool, qvr::doc::keyName(d.key).c_str(),
                   d.chassis.c_str(), d.file.c_str());
    }
  }
  if (!result.notRead.empty()) {
    say("not compared or written, could not be read: " + qvr::doc::sectionList(result.notRead));
  }
  if (stop != nullptr) {
    if (stop->kind != K::ExclusiveAccessRefused) {
      say(qvr::to_string(*stop));
      // What was written before the run ended, where its own line does not say it.
      if (stop->kind != K::Interrupted && stop->kind != K::Cancelled && stop->kind != K::TimedOut && result.written) {
        say(result.account());
      }
    }
    run.record.stops.push_back(*stop);
    return stop->kind == K::Interrupted ? 128 + stop->signal : kExitDeviceError;
  }
  if (std::find(result.states.begin(), result.states.end(), qvr::doc::KeyState::Pending) != result.states.end()) {
    say(result.account());  // the board reset went unanswered
  }
  return r.failures.empty() && result.left.empty() && result.notRead.empty() ? kExitOk : kExitDeviceError;
}

// -u: the four blocks written and the board reset, or what kept it from taking them.
int applyNetwork(Run& run, qvr::Chassis& chassis, const qvr::NetworkConfig& config) {
  const qvr::Result<qvr::Nothing> r = chassis.applyNetwork(config, run.call);
  bool ended = false;
  const int status = settle(r, run.record, &ended);
  if (ended) return status;
  for (const Stop& s : r.stops) {
    if (s.kind == Stop::Kind::BlockNotApplied) std::fprintf(stderr, "%s: %s block %s\n", kTool, s.path.c_str(), s.detail.c_str());
  }
  if (any(r.stops, Stop::Kind::BlockNotApplied)) {
    std::fprintf(stderr, "%s: the board was not reset and keeps its addresses\n", kTool);
  }
  if (any(r.stops, Stop::Kind::BlockNotApplied) || any(r.stops, Stop::Kind::ExclusiveAccessRefused)) {
    return kExitDeviceError;
  }
  return status;
}

// A reset's number outside what the call takes, as one it refuses (the tool keeps any long).
int resetNumber(long n, long count) { return n >= 0 && n < count ? static_cast<int>(n) : -1; }

// What a run reads before anything is sent: its configuration file or document, checked whole.
struct Inputs {
  qvr::StreamingConfig streaming;
  qvr::NetworkConfig network;
  qvr::doc::Document document;
};

// Reads the file the action takes into in: kExitOk, or the status of its refusal (said).
int readInputs(Run& run, Inputs& in) {
  const CommandLine& cl = run.cl;
  std::FILE* messages = run.messages;
  auto fileRefused = [&](const Stop& stop, bool isDocument) {
    if (isDocument) {
      cli::reportRefusedDocument(stop);
    } else {
      cli::reportRefusedFile(stop, messages);
    }
    run.record.stops.push_back(stop);
    return kExitInputError;
  };
  switch (run.action) {
    case Action::StreamingApply: {
      auto r = qvr::readStreamingConfig(cl.options.streamingFile);
      if (const Stop* stop = r.stop()) return fileRefused(*stop, false);
      in.streaming = std::move(r.value);
      break;
    }
    case Action::NetworkApply: {
      auto r = qvr::readNetworkConfig(cl.options.networkFile);
      if (const Stop* stop = r.stop()) return fileRefused(*stop, false);
      in.network = r.value;
      break;
    }
    case Action::Diff: case Action::Commit: {
      auto r = qvr::doc::readDocument(cl.options.documentFile);
      if (const Stop* stop = r.stop()) return fileRefused(*stop, true);
      in.document = std::move(r.value);
      break;
    }
    default: break;
  }
  return kExitOk;
}

// -c: every chassis that answers discovery.
int discover(Run& run) {
  const qvr::Result<qvr::DeviceList> r = qvr::discover(run.call);
  bool ended = false;
  const int status = settle(r, run.record, &ended);
  if (ended) return status;
  run.reports.devices = r.value;
  if (!run.json) qvr::printText(stdout, run.reports.devices);
  return status;
}

// The one call on the chassis the action makes, its report kept for the JSON document.
int onChassis(Run& run, qvr::Chassis& chassis, const Inputs& in) {
  const CommandLine& cl = run.cl;
  cli::RunReports& reports = run.reports;
  switch (run.action) {
    case Action::Restart: return settle(chassis.restart(run.call), run.record);
    case Action::ResetCard: {
      const auto r = chassis.resetCard(resetNumber(cl.card, 4), run.call);
      if (any(r.stops, Stop::Kind::InputRefused)) return kExitInputError;  // said in the protocol's words
      return settle(r, run.record);
    }
    case Action::ResetChannel: return settle(chassis.resetChannel(static_cast<int>(cl.resetChannel), run.call), run.record);
    case Action::Channel: {
      const qvr::ChannelSettings& s = cl.options.channel;
      const int n = static_cast<int>(cl.channel);  // 0-15, checked
      const qvr::Result<qvr::ChannelReport> r = cl.G                           ? chassis.channel(n, run.call)
                                                : cli::settingRequested(s) ? chassis.writeChannel(n, s, run.call)
                                                                           : chassis.loadDefaults(n, s, run.call);
      reports.channel = r.value;
      return settle(r, run.record);
    }
    case Action::NetworkRead:
      if (cl.options.readStreaming) {
        const auto r = chassis.streamingTable(run.call);
        reports.streaming = r.value;
        return settle(r, run.record);
      } else {
        const auto r = chassis.networkSettings(run.call);
        reports.network = r.value;
        return settle(r, run.record);
      }
    case Action::StreamingApply: {
      const auto r = chassis.applyStreaming(in.streaming, run.call);
      reports.streaming = r.value;
      return settle(r, run.record);
    }
    case Action::NetworkApply: return applyNetwork(run, chassis, in.network);
    case Action::Lamps: {
      const auto r = chassis.lamps(run.call);
      reports.lamps = r.value;
      return settle(r, run.record);
    }
    case Action::Health: {
      const auto r = chassis.health(qvr::HealthRead{false, true}, run.call);
      reports.health = r.value;
      if (!run.json) cli::printHealth(r.value);
      return settle(r, run.record);
    }
    case Action::Checkout: return checkout(run, chassis);
    case Action::Diff: return diff(run, chassis, in.document);
    case Action::Commit: return commit(run, chassis, in.document);
    case Action::Version: case Action::Keys: case Action::Discover: case Action::None: break;
  }
  return kExitOk;
}

int runAction(Run& run) {
  const CommandLine& cl = run.cl;
  const Action action = run.action;
  if (action == Action::Version) {
    std::puts("The tool'version is V1.0.0.0.1");
    return kExitOk;
  }
  if (action == Action::Discover) return discover(run);
  if (action == Action::Keys) {
    if (!run.json) cli::printKeys();
    return kExitOk;
  }
  const int refused = refusedBeforeTraffic(cl);
  if (refused == cli::kUsage) usage();
  if (refused != kExitOk) {
    run.record.stops.push_back(Stop::refused("refused before anything was sent"));
    return refused;
  }
  // A configuration file is read and checked whole before anything is sent.
  Inputs in;
  if (const int status = readInputs(run, in); status != kExitOk) return status;
  // The document's actions ask the chassis given directly unless told to discover first: the
  // second of multicast silence would be most of a checkout's time.
  const bool documentAction = action == Action::Checkout || action == Action::Diff || action == Action::Commit;
  run.call.discovery = documentAction ? cl.options.discovery && !cl.options.noDiscovery : !cl.options.noDiscovery;
  qvr::Chassis chassis(cl.ip, cl.port);
  return onChassis(run, chassis, in);
}

}  // namespace
