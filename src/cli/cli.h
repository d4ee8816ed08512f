// Command-line front end: parsing into the option state, and the dispatch of one action.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"

// What main keeps for itself from the command line: the device, the numbers of the
// maintenance actions, and one flag per action option. The channel and the numbers of the
// resets are kept as given; their actions check their ranges.
struct CommandLine {
  const char* ip = nullptr;
  std::uint16_t port = 0;
  long channel = 0;
  long card = 0;          // -r
  long resetChannel = 0;  // -d
  bool c = false, i = false, p = false, C = false, G = false, D = false, U = false, u = false,
       Z = false, v = false, R = false, r = false, d = false;
  bool checkout = false, diff = false, commit = false;  // the chassis document
  bool keys = false;                                    // --keys: the document's table of keys
  bool health = false;                                  // --health: cards, inputs, MACs, lamps
  qvr::Options options;  // what the actions take
};

// What the arguments ask for: an action to run, the usage text, the help text, or nothing
// because an option's value was refused.
struct ParsedArguments {
  enum class Kind { Run, Usage, Help, Refused };
  Kind kind = Kind::Usage;
  CommandLine cl;
  std::string refusal;  // Refused: the one line for standard error
};

// Prints the usage text and ends the process with status 1.
[[noreturn]] void usage();
// The usage text followed by what it does not say: -Z, -h, the long options, exit statuses.
void printHelp();

// Parses argv into the option state and the returned command line, without ending the
// process. Every number option must be a whole number that its field stores unchanged, and
// -i an IPv4 address; the first value that is not ends the parse as refused.
ParsedArguments parseOptions(int argc, char** argv);

// Runs what argv asks for and returns the exit status: 0 success, 1 usage or input refused,
// 2 when an exchange with the device failed.
int runArguments(int argc, char** argv);

// Runs the one action the command line asks for; returns the exit status.
int runCommandLine(const CommandLine& cl);

// What runCommandLine refuses before any traffic, with its message: the exit status
// (1 input error, -1 usage text), or 0 when the action may run.
int refusedBeforeTraffic(const CommandLine& cl);

// Restores the one process-wide state there is, the interrupt a signal noted, for drivers
// that run more than one action. Everything else a run uses lives in values it owns.
void resetProcessState();
