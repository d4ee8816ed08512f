// What a run asks of the chassis, as the command line gave it: the settings a channel action
// writes and the files and reports the other actions take. A plain value that the front end
// fills and passes down; nothing below the front end parses anything.
#pragma once

#include "qvr/settings.h"

namespace qvr {

struct Options {
  ChannelSettings channel;
  bool readStreaming = false;          // -T
  bool readNetwork = false;            // -t
  const char* streamingFile = nullptr;  // -U
  const char* networkFile = nullptr;    // -u
  bool json = false;                    // --json: the report as one JSON document
  bool noDiscovery = false;             // --no-discovery: -t, -T, -U probe the address given alone
  int waitSeconds = 5;                  // --wait: how long to wait out another client's hold
  const char* checkoutFile = "-";       // --checkout: where the chassis document goes ("-": standard output)
  const char* documentFile = nullptr;   // --diff, --commit: the chassis document
  bool discovery = false;               // --discovery: the document's actions run the multicast discovery first
  bool withNetwork = false;             // --with-network: --commit writes another chassis's network keys too
  bool dryRun = false;                  // --dry-run: --commit says what it would write, and writes nothing
  const char* stateDir = nullptr;       // --state-dir: the intent journal's folder (nullptr: the default)
};

}  // namespace qvr
