// Choosing the run: the one action a command line names, by a fixed precedence, and what is
// refused of it before any traffic.
#pragma once

#include "cli/cli.h"
#include "qvr/settings.h"

namespace cli {

// The actions a command line can name.
enum class Action {
  Version, Keys, Discover, Restart, ResetCard, ResetChannel, Channel, NetworkRead, StreamingApply, NetworkApply, Lamps, Health,
  Checkout, Diff, Commit, None
};

// refusedBeforeTraffic's answer when the usage text is due.
inline constexpr int kUsage = -1;

// When the command line names several actions, the first by precedence runs.
Action chosenAction(const CommandLine& cl);
// The action's name in a run's JSON document ("channel report", "commit", ...).
const char* actionName(Action action, const CommandLine& cl);
// Whether the command line gives s any setting to write (the advanced set whole or not).
bool settingRequested(const qvr::ChannelSettings& s);

}  // namespace cli
