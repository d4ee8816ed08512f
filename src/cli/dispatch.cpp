// Dispatch: exactly one action per run, chosen by a fixed precedence.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "channel/channel.h"
#include "protocol/channel_block.h"
#include "cli/cli.h"
#include "discovery/discovery.h"
#include "mailbox/mailbox.h"
#include "protocol/mailbox_registers.h"
#include "maintenance/maintenance.h"
#include "network/network.h"
#include "streaming/streaming.h"
#include "transport/interrupt.h"
#include "transport/transport.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInputError = 1;
constexpr int kExitDeviceError = 2;

// Status 2 when any exchange or transaction of the run failed.
int exitStatus(const DeviceLink& link) { return link.failures.empty() ? kExitOk : kExitDeviceError; }

constexpr const char* kTool = "QVRNetConfigurationTool";

// The advanced values each fit their slot on their own; these are the slots that two of them
// make together: profile and level share one, and the average rate is the maximum rate
// (bitrate - 300) divided by the ratio. Refused where the card would store, and the report
// show, something else than what was given.
bool advancedSlotsFit(long channel, const qvr::ChannelSettings& s) {
  const int level = s.level.value, profile = s.profile.value, bitrate = s.bitrate.value;
  const float ratio = s.ratio.value;
  const bool main = profile == 1;
  if (main ? (level < 1 || level > 65023) : level > 256) {
    std::fprintf(stderr, "%s: -C %ld: -L %d with -P %d: expected an H.264 level 0-256 with -P 0 (high), "
                 "1-65023 with -P 1 (main)\n", kTool, channel, level, profile);
    return false;
  }
  const double average = std::trunc(static_cast<double>(static_cast<float>(bitrate - 300) / ratio));
  if (average < 1 || average > 65535) {
    std::fprintf(stderr, "%s: -C %ld: -B %d with -I %g: the average bitrate (-B minus 300, divided by -I) would be "
                 "%.0f; expected 1-65535\n", kTool, channel, bitrate, static_cast<double>(ratio), average);
    return false;
  }
  return true;
}

// A channel action runs after exclusive access was released and taken again on the main
// board and the card, and is followed by its release. An action that writes runs only when
// both processors granted exclusive access: written without it, a channel could end up with
// the settings of two users at once. The report runs in any case.
void runOnChannel(DeviceLink& link, const CommandLine& cl, const std::function<void(ChannelAt)>& action,
                  bool writes) {
  selectIp(link, cl.ip, cl.port);
  const ChannelAt at{link, static_cast<int>(cl.channel)};  // 0-15, checked
  const int card = at.card().card;
  ExclusiveAccess held;
  try {
    monopolizeCpu_close(link, card);
    held = takeExclusiveAccess(link, card);
    if (held.both() || !writes) {
      action(at);
    } else {
      reportExclusiveAccessRefused();
    }
  } catch (const Interrupted&) {
    releaseExclusiveAccess(link, card, held);  // the card, then the main board: the chassis stays usable
    throw;
  } catch (const CardUnreachable&) {
    // Nothing more goes to the card; the main board is released.
    exclusiveSwitch(link, Target::mainBoard(), qvr::mailbox::kExclusiveRelease);
    throw;
  }
  releaseExclusiveAccess(link, card, held);
}

// -C: the report, the settings, or the defaults.
void runChannelAction(DeviceLink& link, const CommandLine& cl) {
  const qvr::ChannelSettings& s = cl.options.channel;
  if (cl.G) {
    runOnChannel(link, cl, readBuffer, false);
  } else if (channelSettingRequested(s)) {
    runOnChannel(link, cl, [&s](ChannelAt at) { writeBuffer(at, s); }, true);
  } else if (cl.D) {
    runOnChannel(link, cl, [&s](ChannelAt at) { LoadDefaults(at, s); }, true);
  }
}

constexpr int kUsage = -1;

// The actions a command line can name; when it names several, the first of kPrecedence runs.
enum class Action {
  Version, Discover, Restart, ResetCard, ResetChannel, Channel, NetworkRead, StreamingApply, NetworkApply, Lamps,
  None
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
};

Action chosenAction(const CommandLine& cl) {
  for (const Precedence& p : kPrecedence) {
    if (p.named(cl)) return p.action;
  }
  return Action::None;
}

// -C: a channel the chassis does not have, a setting that cannot be written as given, a name
// that does not fit the channel block, or nothing to do: refused before anything is sent.
int refusedChannelAction(const CommandLine& cl) {
  const qvr::ChannelSettings& s = cl.options.channel;
  if (cl.channel < 0 || cl.channel >= qvr::channel::kChannels) {
    reportInvalidChannel();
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
  if (allAdvancedOptionsGiven(s) && !advancedSlotsFit(cl.channel, s)) return kExitInputError;
  if (channelSettingRequested(s) && s.programName.given &&
      std::strlen(s.programName.value) > qvr::channel::kMaxNameLength) {
    std::printf("The program name \"%s\" is too long: at most %d bytes\n", s.programName.value,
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
  if (!deviceIpFits(cl.ip)) return kExitInputError;
  if (action == Action::Channel) return refusedChannelAction(cl);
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
int runAction(DeviceLink& link, const CommandLine& cl);
}  // namespace

int runCommandLine(const CommandLine& cl) {
  DeviceLink link;  // the run's conversation with the chassis, closed when the run ends
  try {
    return runAction(link, cl);
  } catch (const DeviceUnreachable& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: no answer from %s\n", kTool, e.endpoint.c_str());
    return kExitDeviceError;
  } catch (const CardUnreachable& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: capture card %d does not answer\n", kTool, e.card);
    return kExitDeviceError;
  } catch (const Interrupted& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: interrupted: %s\n", kTool, e.what.empty() ? "nothing was written" : e.what.c_str());
    return 128 + e.signal;
  }
}

namespace {

int runAction(DeviceLink& link, const CommandLine& cl) {
  const Action action = chosenAction(cl);
  if (action == Action::Version) {
    std::puts("The tool'version is V1.0.0.0.1");
    return kExitOk;
  }
  if (action == Action::Discover) {
    DeviceTable table;
    udpMulticastClinet(link, table);
    printf_card_inf(table);
    return exitStatus(link);
  }
  const int refused = refusedBeforeTraffic(cl);
  if (refused == kUsage) usage();
  if (refused != kExitOk) return refused;

  switch (action) {
    case Action::Restart: restartDevice(link, cl.ip, cl.port); break;
    case Action::ResetCard:
      if (resetCaptureCard(link, cl.ip, cl.port, cl.card) != 0) return kExitInputError;
      break;
    case Action::ResetChannel:
      if (resetChannel(link, cl.ip, cl.port, cl.resetChannel) != 0) return kExitInputError;
      break;
    case Action::Channel: runChannelAction(link, cl); break;
    case Action::NetworkRead: Network_read(link, cl.ip, cl.port, cl.options.readStreaming); break;
    case Action::StreamingApply: setStreamingArg(link, cl.ip, cl.port, cl.options.streamingFile); break;
    case Action::NetworkApply: setLocal_IP_Port(link, cl.ip, cl.port, cl.options.networkFile); break;
    case Action::Lamps: refresh_status(link, cl.ip, cl.port); break;
    case Action::Version: case Action::Discover: case Action::None: break;
  }
  link.udpfd = udpClose(link.udpfd);
  return exitStatus(link);
}

}  // namespace
