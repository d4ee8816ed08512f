// Command-line front end: parsing into the option state, and the dispatch of one action.
#pragma once

#include <cstdint>
#include <optional>

// What main keeps for itself from the command line: the device, the numbers of the
// maintenance actions, and one flag per action option.
struct CommandLine {
  const char* ip = nullptr;
  std::uint16_t port = 0;
  std::uint16_t channel = 0;
  std::uint8_t card = 0;          // -r
  std::uint8_t resetChannel = 0;  // -d
  bool c = false, i = false, p = false, C = false, G = false, D = false, U = false, u = false,
       Z = false, v = false, R = false, r = false, d = false;
};

// Prints the usage text and ends the process with status 1.
[[noreturn]] void usage();

// Parses argv into the option state and the returned CommandLine. Usage errors end the
// process through usage().
CommandLine parseCommandLine(int argc, char** argv);
// The same without ending the process: nothing when argv is a usage error.
std::optional<CommandLine> parseOptions(int argc, char** argv);

// Runs the one action the command line asks for; returns the exit status (0 success,
// 1 input refused, 2 when an exchange with the device failed).
int runCommandLine(const CommandLine& cl);

// What runCommandLine refuses before any traffic, with its message: the exit status
// (1 input error, -1 usage text), or 0 when the action may run.
int refusedBeforeTraffic(const CommandLine& cl);

// Restores the option state of process start, for drivers that parse more than once.
void resetOptionState();
// Restores all process state of start (socket closed, endpoint, access mode, channel,
// failure count, options, discovery table), for drivers that run more than one action.
void resetProcessState();
