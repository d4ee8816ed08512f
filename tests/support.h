// Test support: running the tool binary, capturing the standard output of in-process calls,
// an emulated chassis on ephemeral loopback ports, and byte-array helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel/channel.h"
#include "server/emulator.h"
#include "transport/transport.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace qvrtest {

using Bytes = std::vector<std::uint8_t>;

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;   // exit status, or -1 when the tool did not exit normally
  double seconds = 0;
};

// Runs the QVRNetConfigurationTool binary with args and waits for it.
ToolRun runTool(const std::vector<std::string>& args);
// The same for the chassis-emulator binary (for what it refuses: it runs until stopped).
ToolRun runEmulator(const std::vector<std::string>& args);
ToolRun runProgram(const std::string& path, const std::vector<std::string>& args);
// The tool run with signals sent to it: each {seconds after start, signal}.
ToolRun runInterrupted(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::pair<double, int>>& signals);
// The same with sig sent the first time when() holds (asked every half millisecond while the
// tool runs), and again times - 1 more times 100 ms apart: an interrupt placed by what the
// emulator saw, not by the clock.
ToolRun runInterruptedWhen(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::pair<double, int>>& signals, const std::function<bool()>& when,
                           int sig, int times = 1);
inline const char* toolPath() { return QVR_TOOL_PATH; }

// Captures what this process writes to standard output between construction and take().
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string take();

 private:
  int saved_ = -1;
  int file_ = -1;
  bool taken_ = false;
};

// A new empty file of its own under /tmp, its name holding tag; one holding text; a file's bytes.
std::string tempPath(const std::string& tag);
std::string written(const std::string& tag, const std::string& text);
std::string readAll(const std::string& path);

// A 64-byte datagram: head followed by zeros.
Bytes datagram(std::initializer_list<std::uint8_t> head);

std::string hexText(const Bytes& bytes);

// One emulated chassis (or more) serving on ephemeral ports of 127.0.0.2 and 127.0.0.3.
class EmulatedChassis {
 public:
  explicit EmulatedChassis(int count = 1);
  // count chassis whose configurations edit(n, config) changes before they start.
  template <typename Edit>
  EmulatedChassis(int count, Edit edit) {
    std::vector<emu::ChassisSetup> configs;
    for (int n = 0; n < count; ++n) {
      configs.push_back(ephemeral(n));
      edit(n, configs.back());
    }
    start(configs);
  }
  emu::Emulator& operator*() { return *emulator_; }
  emu::Emulator* operator->() { return emulator_.get(); }
  std::string ip(int chassis = 0, emu::Link link = emu::Link::M100) const;
  std::string port(int chassis = 0, emu::Link link = emu::Link::M100) const;
  std::vector<Bytes> received() const { return emulator_->received(); }
  // The tool run at chassis n: "-i ip(n) -p port(n)", then args.
  ToolRun tool(std::vector<std::string> args, int n = 0) const;
  // Sets the fault knobs of a chassis to the defaults changed by edit.
  template <typename Edit>
  void faults(Edit edit, int chassis = 0) {
    emu::Faults f;
    edit(f);
    emulator_->setFaults(chassis, f);
  }

 private:
  static emu::ChassisSetup ephemeral(int n);
  void start(const std::vector<emu::ChassisSetup>& configs);
  std::unique_ptr<emu::Emulator> emulator_;
};

// Runs the tool once for each chassis n < args.size(), all at once (each run spends its time
// waiting on its own chassis): run n with "-i ip(n) -p port(n)" and then args[n].
std::vector<ToolRun> runEachAtOnce(const EmulatedChassis& chassis, const std::vector<std::vector<std::string>>& args);

void resetToolState();

// Fixture for in-process tests of the tool's layers: one emulated chassis, and a link to its
// 100M port. Register, mailbox and memory operations go to target(): the main board, or the
// card of channel hdex once relayed.
class DeviceTest : public testing::Test {
 protected:
  explicit DeviceTest(bool relayedAtStart) : relayed(relayedAtStart) {}
  void SetUp() override;
  void TearDown() override { resetToolState(); }

  Target target() const { return relayed ? Target::captureCard(hdex / 4) : Target::mainBoard(); }
  ChannelAt at() { return ChannelAt{link, hdex}; }

  EmulatedChassis chassis;
  DeviceLink link;
  int hdex = 0;          // the channel a test works on
  bool relayed = false;  // through the relay of hdex's card, or the main board
};

// Restores the tool's process state (socket, endpoint, access mode, failure count, options)
// between in-process tests.

}  // namespace qvrtest

namespace qvr {
inline namespace v1 {
// Outcomes print by name in test failures.
inline void PrintTo(Outcome o, std::ostream* os) {
  static constexpr const char* kNames[] = {"Done", "SendFailed", "NoAnswer", "Refused", "HostTimeout",
                                           "TransactionFailed", "Busy"};
  *os << kNames[o.kind()];
}
}  // namespace v1
}  // namespace qvr
