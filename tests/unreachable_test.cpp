// Devices and cards that do not answer: every action ends at once, prints no report lines
// standing for values it never read, says on standard error what did not answer, and ends
// with status 2.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support.h"

namespace {

using qvrtest::runTool;

const std::string kNetworkFile =
    "IP_100M = 127.0.0.12\nPort_100M = 5442\nNetmask_100M = 255.0.0.0\nGateway_100M = 127.0.0.1\nDHCP = 0\n"
    "IP_1G = 127.0.0.13\nPort_1G = 5443\nNetmask_1G = 255.0.0.0\nGateway_1G = 127.0.0.1\n";
const std::string kStreamingFile =
    "[capture]\nCapture_Num = 5\nIP = 239.1.1.5\nPort = 5000\nNull_Packed = 0\nNet_Protocol = 0\nEnable_Disanble = 1\n";

std::string tempFile(const std::string& tag, const std::string& text) {
  const std::string path = testing::TempDir() + "qvr-unreachable-" + tag + "-" + std::to_string(getpid());
  std::ofstream(path) << text;
  return path;
}

// A chassis that answers nothing: the first exchange's time-out line, the outcome line of a
// reset, then nothing; within a second and a little (plus the discovery window). The bounds
// leave room for a loaded machine; the benchmark and the closing notes give the figures.
TEST(Unreachable, DeadAddressEndsEveryActionAtOnce) {
  const std::string network = tempFile("network", kNetworkFile), streaming = tempFile("streaming", kStreamingFile);
  const std::string read = "udp_REG64_rd:recvfrom3 time out\n", write = "udp_REG64_wt:recvfrom time out\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    double seconds;
    bool found = true;  // -t, -T, -U: not among discovery's replies, its one probe unanswered
  };
  const Case cases[] = {
      {{"-Z"}, read, 1.6},
      {{"-t"}, read, 2.6, false},
      {{"-T"}, read, 2.6, false},
      {{"-U", streaming}, read, 2.6, false},
      {{"-T", "--no-discovery"}, read, 1.6, false},
      {{"-u", network}, read, 1.6},
      {{"-C", "5", "-G"}, read, 1.6},
      {{"-C", "5", "-D"}, read, 1.6},
      {{"-C", "5", "-m", "1"}, read, 1.6},
      {{"-r", "1"}, read + "Reset capture card failed\n", 1.6},
      {{"-d", "5"}, write + "Reset channel failed\n", 1.6},
      {{"-R"}, write, 1.6},
  };
  // One silent chassis per action, all run at once: each spends its time waiting.
  constexpr int kCases = static_cast<int>(std::size(cases));
  qvrtest::EmulatedChassis chassis(kCases, [](int, emu::ChassisSetup& c) { c.faults.silent = true; });
  std::vector<std::vector<std::string>> args;
  for (const Case& c : cases) args.push_back(c.args);
  const std::vector<qvrtest::ToolRun> runs = qvrtest::runEachAtOnce(chassis, args);
  for (int n = 0; n < kCases; ++n) {
    const Case& c = cases[n];
    const qvrtest::ToolRun& run = runs[static_cast<std::size_t>(n)];
    const std::string endpoint = chassis.ip(n) + ":" + chassis.port(n);
    EXPECT_EQ(run.out, c.out) << c.args[0];
    // Asked directly (no discovery ran), the line says the probes alone.
    const bool direct = std::find(c.args.begin(), c.args.end(), "--no-discovery") != c.args.end();
    EXPECT_EQ(run.err, c.found    ? "QVRNetConfigurationTool: no answer from " + endpoint + "\n"
                       : direct ? "QVRNetConfigurationTool: chassis " + endpoint + " did not answer its probes\n"
                                : "QVRNetConfigurationTool: chassis " + endpoint + " did not answer discovery or its probes\n")
        << c.args[0];
    EXPECT_EQ(run.status, 2) << c.args[0];
    // That it asked once, the requests counted below show; the time only guards against a
    // wait that goes on, with 3 s of room for a loaded machine.
    EXPECT_LT(run.seconds, c.seconds + 3.0) << c.args[0];
    std::size_t registerRequests = 0;
    for (const auto& d : chassis->received(n)) registerRequests += d.size() == 64 ? 1 : 0;
    EXPECT_EQ(registerRequests, 1u) << c.args[0];  // one request, then nothing
  }
  std::remove(network.c_str());
  std::remove(streaming.c_str());
}

// A chassis that answers once and then goes silent: the run ends at the third unanswered
// exchange in a row, with one time-out line each and nothing more sent.
TEST(Unreachable, ChassisSilentAfterItsFirstReplyEndsAtTheThirdUnanswered) {
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) {
    for (unsigned reply = 2; reply <= 64; ++reply) f.dropReplies.push_back(reply);
  });
  const auto run = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-G"});
  EXPECT_EQ(run.err, "QVRNetConfigurationTool: no answer from " + chassis.ip() + ":" + chassis.port() + "\n");
  EXPECT_EQ(run.status, 2);
  std::size_t timeOuts = 0;
  for (std::size_t at = run.out.find("time out\n"); at != std::string::npos; at = run.out.find("time out\n", at + 1)) {
    ++timeOuts;
  }
  EXPECT_EQ(timeOuts, 3u) << run.out;
  std::size_t registerRequests = 0;
  for (const auto& d : chassis.received()) registerRequests += d.size() == 64 ? 1 : 0;
  EXPECT_EQ(registerRequests, 4u);  // the one answered, then three unanswered
}

// A channel on an absent card: its relay gives up on the first access, nothing more is
// written into it, and the main board the run took is released.
TEST(Unreachable, AbsentCardIsLeftAloneAndTheMainBoardReleased) {
  qvrtest::EmulatedChassis chassis;
  // Without exclusive access enforced: a run that meets the absent card leaves its relay
  // window busy, which an enforcing chassis keeps for that run a moment longer; the runs here
  // follow each other at once, and each is to meet the absent card, not the last one's window.
  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = false; });
  chassis->setAbsentCards(0, 0x08);  // card 3: channels 12-15
  for (const std::vector<std::string>& action :
       {std::vector<std::string>{"-C", "13", "-G"}, {"-C", "13", "-D"}, {"-C", "13", "-M", "3"}}) {
    std::vector<std::string> args{"-i", chassis.ip(), "-p", chassis.port()};
    args.insert(args.end(), action.begin(), action.end());
    chassis->clearEvents();
    const auto run = runTool(args);
    EXPECT_EQ(run.out, "") << action[2];
    EXPECT_EQ(run.err, "QVRNetConfigurationTool: capture card 3 does not answer\n") << action[2];
    EXPECT_EQ(run.status, 2) << action[2];
    EXPECT_LT(run.seconds, 5.0) << action[2];  // ends; room for a loaded machine
    EXPECT_TRUE(chassis->violations().empty()) << chassis->violations()[0];
    EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "") << action[2];
  }
}

}  // namespace
