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

#include "cli/cli.h"
#include "cli/interrupt.h"
#include "cli/exit_status.h"
#include "cli/refusals.h"
#include "cli/run_json.h"
#include "qvr/chassis.h"
#include "qvr/reports.h"

namespace {

constexpr int kExitOk = exit_status::kOk;
constexpr int kExitInputError = exit_status::kInputError;
constexpr int kExitDeviceError = exit_status::kDeviceError;
constexpr int kExitDiffers = exit_status::kDiffers;  // --diff: the chassis differs from the document

constexpr const char* kTool = "QVRNetConfigurationTool";

using qvr::Stop;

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

// The advanced settings as the command line gives them.
std::string optionLetter(qvr::AdvancedSetting setting) {
  switch (setting) {
    case qvr::AdvancedSetting::Profile: return "-P";
    case qvr::AdvancedSetting::Level: return "-L";
    case qvr::AdvancedSetting::Width: return "-H";
    case qvr::AdvancedSetting::Height: return "-V";
    case qvr::AdvancedSetting::Ratio: return "-I";
    case qvr::AdvancedSetting::Bitrate: return "-B";
    case qvr::AdvancedSetting::FrameRate: return "-F";
  }
  return "";
}

// Whether the command line gives s any setting to write (the advanced set whole or not).
bool settingRequested(const qvr::ChannelSettings& s) {
  return s.mute || s.autoMode || s.preset || s.profile || s.level || s.width || s.height || s.ratio || s.bitrate ||
         s.frameRate || s.name || s.programNumber || s.pids || s.audioCode;
}

// -C: a channel the chassis does not have, a setting that cannot be written as given, a name
// that does not fit the channel block, or nothing to do: refused before anything is sent.
int refusedChannelAction(const CommandLine& cl, std::FILE* messages) {
  const qvr::ChannelSettings& s = cl.options.channel;
  if (cl.channel < 0 || cl.channel >= qvr::kChannelCount) {
    cli::printChannelRefused(messages);
    return kExitInputError;
  }
  // The advanced set, in the channel block's slot order.
  const std::pair<qvr::AdvancedSetting, bool> advanced[] = {
      {qvr::AdvancedSetting::Profile, s.profile.has_value()}, {qvr::AdvancedSetting::Level, s.level.has_value()},
      {qvr::AdvancedSetting::Width, s.width.has_value()},     {qvr::AdvancedSetting::Height, s.height.has_value()},
      {qvr::AdvancedSetting::Ratio, s.ratio.has_value()},     {qvr::AdvancedSetting::Bitrate, s.bitrate.has_value()},
      {qvr::AdvancedSetting::FrameRate, s.frameRate.has_value()}};
  std::string letters;
  bool anyGiven = false;
  for (const auto& [setting, given] : advanced) {
    anyGiven = anyGiven || given;
    if (!given) letters += " " + optionLetter(setting);
  }
  const bool missing = !letters.empty();
  if (anyGiven && missing) {
    std::fprintf(stderr, "%s: -C %ld: the advanced output format needs all of -P -L -H -V -I -B -F; missing%s\n",
                 kTool, cl.channel, letters.c_str());
    return kExitInputError;
  }
  if (cl.G) return kExitOk;  // the report: settings given with it are not written
  if (!settingRequested(s) && !cl.D) {
    std::fprintf(stderr, "%s: -C %ld: nothing to do; expected -G, -D or a setting (-m -A -M -P -L -H -V -I -B -F "
                 "-N -n -s -f)\n", kTool, cl.channel);
    return kExitInputError;
  }
  if (!missing) {
    const std::string wrong = qvr::advancedRefusal(s, optionLetter);
    if (!wrong.empty()) {
      std::fprintf(stderr, "%s: -C %ld: %s\n", kTool, cl.channel, wrong.c_str());
      return kExitInputError;
    }
  }
  qvr::ChannelSettings nameAlone;
  nameAlone.name = s.name;
  if (settingRequested(s) && s.name && !qvr::settingsRefusal(nameAlone).empty()) {
    cli::printNameTooLong(messages, *s.name);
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
  if (cl.ip != nullptr && !qvr::parseIpv4(cl.ip)) {  // an address, checked: only its length can be wrong
    cli::printAddressTooLong(messages, cl.ip);
    return kExitInputError;
  }
  if (action == Action::Channel) return refusedChannelAction(cl, messages);
  if (action == Action::ResetChannel && (cl.resetChannel < 0 || cl.resetChannel >= qvr::kChannelCount)) {
    cli::printChannelRefused(messages);
    return kExitInputError;
  }
  return action == Action::None ? kUsage : kExitOk;  // -r refuses its own number, unsent
}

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

// Text mode prints each part of a report as soon as it is read, so that what the protocol
// says while the next part is read follows it, as on a terminal.
class PrintAsRead : public qvr::Progress {
 public:
  void part(const qvr::Lamps& r) override { qvr::printText(stdout, r); }
  void part(const qvr::NetworkSettings& r, qvr::NetworkPart part) override { qvr::printText(stdout, r, part); }
  void part(const qvr::StreamingTable& r, qvr::TablePart part) override { qvr::printText(stdout, r, part); }
  void part(const qvr::ChannelReport& r, qvr::ChannelPart part) override { qvr::printText(stdout, r, part); }
};

// The reports a run may read, for its JSON document at the end.
struct RunReports {
  qvr::DeviceList devices;
  qvr::Lamps lamps;
  qvr::NetworkSettings network;
  qvr::StreamingTable streaming;
  qvr::ChannelReport channel;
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
      return settingRequested(cl.options.channel) ? "channel settings" : "channel defaults";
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
std::string jsonDocument(Action action, const CommandLine& cl, const RunReports& reports, const cli::RunRecord& run) {
  switch (action) {
    case Action::Discover: return cli::toJson(run, reports.devices);
    case Action::Lamps: return cli::toJson(run, reports.lamps);
    case Action::NetworkRead:
      return cl.options.readStreaming ? cli::toJson(run, reports.streaming) : cli::toJson(run, reports.network);
    case Action::StreamingApply: return cli::toJson(run, reports.streaming);
    case Action::Channel: return cli::toJson(run, reports.channel);
    case Action::Diff: return cli::toJson(run, "differences", reports.differences);
    case Action::Commit: return cli::toJson(run, reports.commit, cl.options.dryRun);
    default: return cli::toJson(run);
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
void printCommit(const qvr::doc::CommitResult& result, bool dryRun) {
  if (!result.completed.empty()) {
    std::printf("completed what an earlier run left unfinished: %s\n", qvr::doc::sectionList(result.completed).c_str());
  }
  if (!result.unfinished.empty()) {
    std::printf("would complete what an earlier run left unfinished: %s\n",
                qvr::doc::sectionList(result.unfinished).c_str());
  }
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

// One line on standard error, after what standard output holds.
void say(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", kTool, line.c_str());
}

// What a call came to, for the run: its failures and stops into the record, a stop that ended
// it said on standard error; the exit status (2 when any exchange failed or the call ended
// early, 128 + the signal when interrupted). ended says whether it did.
// What a call found odd and went on with, a line each on standard error.
void sayWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) std::fprintf(stderr, "%s: %s\n", kTool, w.c_str());
}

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

// A -u or -U file that was not accepted: its lines on standard error, and the format message
// once it was read.
void reportRefusedFile(const Stop& stop, std::FILE* messages) {
  const char* path = stop.path.c_str();
  switch (stop.fileStage) {
    case Stop::FileStage::Open:
      if (stop.error != 0) {
        const char* why = std::strerror(stop.error);
        std::fprintf(stderr, "fopen fail\n: %s\n%s: cannot open %s: %s\n", why, kTool, path, why);
      } else {
        std::fprintf(stderr, "%s: %s: %s\n", kTool, path, stop.detail.c_str());
      }
      return;
    case Stop::FileStage::Read:
      std::fprintf(stderr, "%s: cannot read %s: %s\n", kTool, path, std::strerror(stop.error));
      break;
    case Stop::FileStage::Content:
      if (stop.line > 0) {
        std::fprintf(stderr, "%s:%d: %s\n", path, stop.line, stop.detail.c_str());
      } else {
        std::fprintf(stderr, "%s: %s\n", path, stop.detail.c_str());
      }
      break;
  }
  cli::printFileFormat(messages);
}

// A document that was not accepted.
void reportRefusedDocument(const Stop& stop) {
  std::fprintf(stderr, "%s: %s%s: %s\n", kTool, printable(stop.path).c_str(),
               stop.line > 0 ? (":" + std::to_string(stop.line)).c_str() : "", printable(stop.detail).c_str());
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
  RunReports reports;
  cli::RunRecord record;
  bool documentPrinted = false;  // --checkout --json: the chassis document is the run's JSON
};

int runAction(Run& run);

}  // namespace

int runCommandLine(const CommandLine& cl) {
  const Action action = chosenAction(cl);
  const bool json = cl.options.json && action != Action::Version;
  PrintAsRead printer;
  Run run{cl, action, json, {}, {}, {}, false};
  run.call.messages = json ? stderr : stdout;
  run.call.signal = interruptFlag();
  run.call.exclusiveWait = std::chrono::seconds(cl.options.waitSeconds);
  if (cl.options.stateDir != nullptr) run.call.stateDirectory = cl.options.stateDir;
  if (!json) run.call.progress = &printer;
  run.record = cli::RunRecord{actionName(action, cl),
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
    std::fputs(jsonDocument(action, cl, run.reports, run.record).c_str(), stdout);
  }
  return status;
}

namespace {

// --checkout: the chassis document, as text or JSON, to its file or standard output.
int checkout(Run& run, qvr::Chassis& chassis) {
  const CommandLine& cl = run.cl;
  qvr::CallOptions call = run.call;
  call.messages = stderr;  // never inside the document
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
  if (!run.json) printDifferences(r.value);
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
  if (stop != nullptr && stop->kind == K::ChannelRefused) {  // the document cannot be written as it is
    say(printable(stop->detail) + ": nothing was written");
    run.record.stops.push_back(*stop);
    return kExitInputError;
  }
  for (const qvr::doc::BlockProblem& p : result.blockProblems) {
    std::fprintf(stderr, "%s: %s block %s\n", kTool, p.block.c_str(), p.problem.c_str());
  }
  if (!run.json && stop == nullptr) printCommit(result, cl.options.dryRun);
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

int runAction(Run& run) {
  const CommandLine& cl = run.cl;
  const Action action = run.action;
  RunReports& reports = run.reports;
  if (action == Action::Version) {
    std::puts("The tool'version is V1.0.0.0.1");
    return kExitOk;
  }
  if (action == Action::Discover) {
    const qvr::Result<qvr::DeviceList> r = qvr::discover(run.call);
    bool ended = false;
    const int status = settle(r, run.record, &ended);
    if (ended) return status;
    reports.devices = r.value;
    if (!run.json) qvr::printText(stdout, reports.devices);
    return status;
  }
  const int refused = refusedBeforeTraffic(cl);
  if (refused == kUsage) usage();
  if (refused != kExitOk) {
    run.record.stops.push_back(Stop::refused("refused before anything was sent"));
    return refused;
  }

  // A configuration file is read and checked whole before anything is sent.
  qvr::StreamingConfig streamingConfig;
  qvr::NetworkConfig networkConfig;
  qvr::doc::Document document;
  std::FILE* messages = run.call.messages;
  auto fileRefused = [&](const Stop& stop, bool isDocument) {
    if (isDocument) {
      reportRefusedDocument(stop);
    } else {
      reportRefusedFile(stop, messages);
    }
    run.record.stops.push_back(stop);
    return kExitInputError;
  };
  if (action == Action::StreamingApply) {
    auto r = qvr::readStreamingConfig(cl.options.streamingFile);
    if (const Stop* stop = r.stop()) return fileRefused(*stop, false);
    streamingConfig = std::move(r.value);
  }
  if (action == Action::NetworkApply) {
    auto r = qvr::readNetworkConfig(cl.options.networkFile);
    if (const Stop* stop = r.stop()) return fileRefused(*stop, false);
    networkConfig = r.value;
  }
  if (action == Action::Diff || action == Action::Commit) {
    auto r = qvr::doc::readDocument(cl.options.documentFile);
    if (const Stop* stop = r.stop()) return fileRefused(*stop, true);
    document = std::move(r.value);
  }

  // The document's actions ask the chassis given directly unless told to discover first: the
  // second of multicast silence would be most of a checkout's time.
  const bool documentAction = action == Action::Checkout || action == Action::Diff || action == Action::Commit;
  run.call.discovery = documentAction ? cl.options.discovery && !cl.options.noDiscovery : !cl.options.noDiscovery;
  qvr::Chassis chassis(cl.ip, cl.port);
  switch (action) {
    case Action::Restart: return settle(chassis.restart(run.call), run.record);
    case Action::ResetCard: {
      const auto r = chassis.resetCard(resetNumber(cl.card, 4), run.call);
      if (any(r.stops, Stop::Kind::ChannelRefused)) return kExitInputError;  // said in the protocol's words
      return settle(r, run.record);
    }
    case Action::ResetChannel: {
      const auto r = chassis.resetChannel(resetNumber(cl.resetChannel, qvr::kChannelCount), run.call);
      if (any(r.stops, Stop::Kind::ChannelRefused)) return kExitInputError;
      return settle(r, run.record);
    }
    case Action::Channel: {
      const qvr::ChannelSettings& s = cl.options.channel;
      const int n = static_cast<int>(cl.channel);  // 0-15, checked
      const qvr::Result<qvr::ChannelReport> r = cl.G                      ? chassis.channel(n, run.call)
                                                : settingRequested(s) ? chassis.writeChannel(n, s, run.call)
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
      const auto r = chassis.applyStreaming(streamingConfig, run.call);
      reports.streaming = r.value;
      return settle(r, run.record);
    }
    case Action::NetworkApply: return applyNetwork(run, chassis, networkConfig);
    case Action::Lamps: {
      const auto r = chassis.lamps(run.call);
      reports.lamps = r.value;
      return settle(r, run.record);
    }
    case Action::Checkout: return checkout(run, chassis);
    case Action::Diff: return diff(run, chassis, document);
    case Action::Commit: return commit(run, chassis, document);
    case Action::Version: case Action::Discover: case Action::None: break;
  }
  return kExitOk;
}

}  // namespace
