// Choosing the run: the action by precedence, and the refusals made before any traffic.
#include "cli/choose.h"

#include <cstdio>
#include <string>
#include <utility>

#include "cli/exit_status.h"
#include "cli/refusals.h"
#include "cli/say.h"
#include "qvr/chassis.h"

namespace cli {

namespace {

constexpr int kExitOk = exit_status::kOk;
constexpr int kExitInputError = exit_status::kInputError;

// The command line's option for each action, in precedence order.
struct Precedence {
  Action action;
  bool (*named)(const CommandLine&);
};
constexpr Precedence kPrecedence[] = {
    {Action::Version, [](const CommandLine& c) { return c.v; }},
    {Action::Keys, [](const CommandLine& c) { return c.keys; }},
    {Action::Discover, [](const CommandLine& c) { return c.c; }},
    {Action::Restart, [](const CommandLine& c) { return c.R; }},
    {Action::ResetCard, [](const CommandLine& c) { return c.r; }},
    {Action::ResetChannel, [](const CommandLine& c) { return c.d; }},
    {Action::Channel, [](const CommandLine& c) { return c.C; }},
    {Action::NetworkRead, [](const CommandLine& c) { return c.options.readStreaming || c.options.readNetwork; }},
    {Action::StreamingApply, [](const CommandLine& c) { return c.U; }},
    {Action::NetworkApply, [](const CommandLine& c) { return c.u; }},
    {Action::Lamps, [](const CommandLine& c) { return c.Z; }},
    {Action::Health, [](const CommandLine& c) { return c.health; }},
    {Action::Checkout, [](const CommandLine& c) { return c.checkout; }},
    {Action::Diff, [](const CommandLine& c) { return c.diff; }},
    {Action::Commit, [](const CommandLine& c) { return c.commit; }},
};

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

// -C: a channel the chassis does not have, a setting that cannot be written as given, a name
// that does not fit the channel block, or nothing to do: refused before anything is sent.
int refusedChannelAction(const CommandLine& cl, std::FILE* messages) {
  const qvr::ChannelSettings& s = cl.options.channel;
  if (cl.channel < 0 || cl.channel >= qvr::kChannelCount) {
    cli::printInputRefused(messages);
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
                 cli::kTool, cl.channel, letters.c_str());
    return kExitInputError;
  }
  if (cl.G) return kExitOk;  // the report: settings given with it are not written
  if (!settingRequested(s) && !cl.D) {
    std::fprintf(stderr, "%s: -C %ld: nothing to do; expected -G, -D or a setting (-m -A -M -P -L -H -V -I -B -F "
                 "-N -n -s -f)\n", cli::kTool, cl.channel);
    return kExitInputError;
  }
  if (!missing) {
    const std::string wrong = qvr::advancedRefusal(s, optionLetter);
    if (!wrong.empty()) {
      std::fprintf(stderr, "%s: -C %ld: %s\n", cli::kTool, cl.channel, wrong.c_str());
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

Action chosenAction(const CommandLine& cl) {
  for (const Precedence& p : kPrecedence) {
    if (p.named(cl)) return p.action;
  }
  return Action::None;
}

// Whether the command line gives s any setting to write (the advanced set whole or not).
bool settingRequested(const qvr::ChannelSettings& s) {
  return s.mute || s.autoMode || s.preset || s.profile || s.level || s.width || s.height || s.ratio || s.bitrate ||
         s.frameRate || s.name || s.programNumber || s.pids || s.audioCode;
}

const char* actionName(Action action, const CommandLine& cl) {
  switch (action) {
    case Action::Version: return "version";
    case Action::Keys: return "keys";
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
    case Action::Health: return "health";
    case Action::Checkout: return "checkout";
    case Action::Diff: return "diff";
    case Action::Commit: return "commit";
    case Action::None: break;
  }
  return "none";
}

}  // namespace cli

using cli::Action;

int refusedBeforeTraffic(const CommandLine& cl) {
  const Action action = cli::chosenAction(cl);
  if (action == Action::Version || action == Action::Keys || action == Action::Discover) {
    return exit_status::kOk;  // no device needed
  }
  if (!cl.i || !cl.p) return cli::kUsage;
  std::FILE* messages = cl.options.json ? stderr : stdout;
  if (cl.ip != nullptr && !qvr::parseIpv4(cl.ip)) {  // an address, checked: only its length can be wrong
    cli::printAddressTooLong(messages, cl.ip);
    return exit_status::kInputError;
  }
  if (action == Action::Channel) return cli::refusedChannelAction(cl, messages);
  if (action == Action::ResetChannel && (cl.resetChannel < 0 || cl.resetChannel >= qvr::kChannelCount)) {
    cli::printInputRefused(messages);
    return exit_status::kInputError;
  }
  return action == Action::None ? cli::kUsage : exit_status::kOk;  // -r refuses its own number, unsent
}

