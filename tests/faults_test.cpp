// Faults end to end: lossy and slow replies, late replies, and broken devices. Whatever goes
// wrong, the tool ends within a bound, reports status 2, and changes nothing it was not
// asked to change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <tuple>

#include "support.h"
#include "transport/transport.h"

namespace {

using qvrtest::Bytes;
using qvrtest::runTool;

constexpr int kProcessors[] = {emu::kMainBoard, 0, 1, 2, 3};

// Every byte of every processor's memory, to compare before and after a run.
std::vector<Bytes> snapshot(emu::Emulator& e, int chassis = 0) {
  std::vector<Bytes> out;
  for (int p : kProcessors) out.push_back(e.memory(chassis, p, 0, 0x10000));
  return out;
}

// The (processor, address) of every byte that changed.
std::set<std::pair<int, int>> changes(const std::vector<Bytes>& before, const std::vector<Bytes>& after) {
  std::set<std::pair<int, int>> out;
  for (std::size_t i = 0; i < before.size(); ++i) {
    for (std::size_t a = 0; a < before[i].size(); ++a) {
      if (before[i][a] != after[i][a]) out.insert({kProcessors[i], static_cast<int>(a)});
    }
  }
  return out;
}

// Replies the given chassis (all when chassis < 0) left unsent.
std::size_t dropped(emu::Emulator& e, int chassis = -1) {
  std::size_t n = 0;
  for (const auto& ev : e.events()) n += ev.kind == emu::EventKind::Dropped && (chassis < 0 || ev.chassis == chassis);
  return n;
}

struct LossCase {
  const char* name;
  std::vector<std::string> args;
  unsigned dropEvery;
  unsigned delayMs;
  std::set<std::pair<int, int>> mayChange;  // what the command asked to write
};

TEST(Faults, LossyAndSlowRepliesNeverHangAndChangeOnlyWhatWasAsked) {
  const std::set<std::pair<int, int>> nothing;
  // None starts with a discovery, whose request every chassis here would answer (each case
  // then counts only its own chassis's losses).
  const LossCase cases[] = {
      {"-Z, every 2nd reply lost", {"-Z"}, 2, 0, nothing},
      {"-r 1, every 2nd reply lost", {"-r", "1"}, 2, 0, {{emu::kMainBoard, 0xFF09}}},
      {"-d 6, every 3rd reply lost", {"-d", "6"}, 3, 0, nothing},  // the apply byte already holds 0
      {"-t without discovery, every 3rd reply lost", {"-t", "--no-discovery"}, 3, 0, nothing},
      {"-R, every 2nd reply lost", {"-R"}, 2, 0, nothing},
      {"-C 5 -m 1, every 10th reply lost", {"-C", "5", "-m", "1"}, 10, 0, {{1, 128 + 22}}},
      {"-Z, replies 0.9 s late", {"-Z"}, 0, 900, nothing},
      {"-r 2, replies 0.9 s late", {"-r", "2"}, 0, 900, {{emu::kMainBoard, 0xFF09}}},
  };
  // One chassis per case, all run at once: each spends its time waiting out lost replies.
  constexpr int kCases = static_cast<int>(std::size(cases));
  qvrtest::EmulatedChassis chassis(kCases, [&](int n, emu::ChassisSetup& cfg) {
    cfg.faults.dropEvery = cases[n].dropEvery;
    cfg.faults.delayMs = cases[n].delayMs;
  });
  std::vector<std::vector<Bytes>> before;
  for (int n = 0; n < kCases; ++n) before.push_back(snapshot(*chassis, n));
  std::vector<std::vector<std::string>> args;
  for (const LossCase& c : cases) args.push_back(c.args);
  const std::vector<qvrtest::ToolRun> runs = qvrtest::runEachAtOnce(chassis, args);
  for (int n = 0; n < kCases; ++n) {
    const LossCase& c = cases[n];
    const qvrtest::ToolRun& run = runs[static_cast<std::size_t>(n)];
    const std::size_t lost = dropped(*chassis, n);
    // Each lost reply costs one 1-second time-out; a late one at most its delay.
    const std::size_t exchanges = chassis->received(n).size();
    const double bound = 1.2 * static_cast<double>(lost) + static_cast<double>(exchanges) * c.delayMs / 1000.0 + 2.0;
    EXPECT_LE(run.seconds, bound) << c.name;
    EXPECT_EQ(run.status, lost > 0 ? 2 : 0) << c.name << "\n" << run.out;
    for (const auto& change : changes(before[static_cast<std::size_t>(n)], snapshot(*chassis, n))) {
      EXPECT_TRUE(c.mayChange.count(change)) << c.name << ": processor " << change.first << " byte 0x" << std::hex
                                             << change.second << " changed";
    }
  }
}

// The actions with more traffic, each under loss in a test of its own (they run side by
// side): a channel report and the channel defaults (every 10th reply lost), the two reports
// and the two file actions that start with discovery (every 3rd).
struct LongLossCase {
  const char* name;
  std::vector<std::string> args;  // "FILE" stands for the configuration file
  std::string file;
  unsigned dropEvery;
  // What the command asked to write: {processor, first byte, bytes}.
  std::vector<std::tuple<int, int, int>> mayChange;
};

void PrintTo(const LongLossCase& c, std::ostream* os) { *os << c.name; }

class LossyActions : public testing::TestWithParam<LongLossCase> {};

TEST_P(LossyActions, BoundedStatus2OnlyAskedChanged) {
  const LongLossCase& c = GetParam();
  qvrtest::EmulatedChassis chassis;
  const std::string path = testing::TempDir() + "qvr-lossy-" + std::to_string(getpid()) + ".conf";
  std::string text = c.file;
  // A network file that keeps the chassis on the addresses it has.
  for (auto [key, value] : {std::pair<std::string, std::string>{"@PORT100M@", chassis.port()},
                            {"@PORT1G@", chassis.port(0, emu::Link::G1)}}) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
  }
  std::ofstream(path) << text;
  chassis.faults([&](emu::Faults& f) { f.dropEvery = c.dropEvery; });
  const auto before = snapshot(*chassis);
  std::vector<std::string> args{"-i", chassis.ip(), "-p", chassis.port()};
  for (const auto& a : c.args) args.push_back(a == "FILE" ? path : a);
  const auto run = runTool(args);
  std::remove(path.c_str());

  const std::size_t lost = dropped(*chassis);
  EXPECT_GT(lost, 0u);
  EXPECT_LE(run.seconds, 1.2 * static_cast<double>(lost) + 4.0);  // one time-out per lost reply
  EXPECT_EQ(run.status, 2) << run.out;
  for (const auto& change : changes(before, snapshot(*chassis))) {
    bool asked = false;
    for (const auto& [processor, first, count] : c.mayChange) {
      asked = asked || (change.first == processor && change.second >= first && change.second < first + count);
    }
    EXPECT_TRUE(asked) << "processor " << change.first << " byte 0x" << std::hex << change.second << " changed";
  }
}

const char* const kSameAddresses =
    "IP_1G = 127.0.0.3\nPort_1G = @PORT1G@\nNetmask_1G = 255.0.0.0\nGateway_1G = 127.0.0.1\nDHCP = 0\n"
    "IP_100M = 127.0.0.2\nPort_100M = @PORT100M@\nNetmask_100M = 255.0.0.0\nGateway_100M = 127.0.0.1\n";
const char* const kChannel5Streaming =
    "[capture]\nCapture_Num = 5\nIP = 239.3.0.5\nPort = 7000\nNull_Packed = 1\nNet_Protocol = 1\n"
    "Enable_Disanble = 1\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, LossyActions,
    testing::Values(
        LongLossCase{"ChannelReport", {"-C", "5", "-G"}, "", 10, {}},
        // The defaults go to channel 5's block (card 1, port 1) and its apply byte.
        LongLossCase{"ChannelDefaults", {"-C", "5", "-D"}, "", 10, {{1, 128, 128}, {1, 0xFF48, 1}}},
        LongLossCase{"StreamingTable", {"-T"}, "", 3, {}},
        LongLossCase{"NetworkReport", {"-t"}, "", 3, {}},
        // Channel 5's record, its null-packet byte and the channel update byte.
        LongLossCase{"StreamingFile", {"-U", "FILE"}, kChannel5Streaming, 3,
                     {{emu::kMainBoard, 160, 14}, {emu::kMainBoard, 209, 1}, {emu::kMainBoard, 0xFF08, 1}}},
        // The four network blocks.
        LongLossCase{"NetworkFile", {"-u", "FILE"}, kSameAddresses, 3,
                     {{emu::kMainBoard, 0, 8}, {emu::kMainBoard, 128, 8}, {emu::kMainBoard, 256, 8},
                      {emu::kMainBoard, 384, 8}}}),
    [](const testing::TestParamInfo<LongLossCase>& p) { return std::string(p.param.name); });

// Loss on a link with no other client is loss: a channel write over links that drop every Nth
// reply (the N that made it say so before) never blames another client's transaction; a held
// host still at this run's own work after a lost reply is waited for.
TEST(Faults, PlainLossIsNeverAnotherClient) {
  const std::vector<unsigned> drops{19, 34};
  qvrtest::EmulatedChassis chassis(static_cast<int>(drops.size()), [&](int n, emu::ChassisSetup& cfg) {
    cfg.faults.dropEvery = drops[static_cast<std::size_t>(n)];
  });
  const std::vector<std::string> write{"-C", "5", "-n", "9"};
  const auto runs = qvrtest::runEachAtOnce(chassis, std::vector<std::vector<std::string>>(drops.size(), write));
  for (std::size_t n = 0; n < runs.size(); ++n) {
    EXPECT_EQ(runs[n].err.find("another client"), std::string::npos) << "drop every " << drops[n] << ": " << runs[n].err;
  }
}

// A reply that comes after its exchange gave up is taken as the reply of the next exchange,
// as the protocol has no way to tell them apart: the user then sees the earlier register's
// bytes in place of the later one's.
TEST(Faults, LateReplyIsTakenByTheNextExchange) {
  qvrtest::EmulatedChassis chassis;
  chassis->setLampWord(0, 0xA55A);
  chassis.faults([](emu::Faults& f) { f.delayMs = 1300; });
  DeviceLink link;
  storeDeviceEndpoint(link, chassis.ip().c_str(), std::stoi(chassis.port()));
  link.udpfd = udpOpen(link, link.ipaddr, link.ipport);
  std::uint8_t lamp[2] = {0xEE, 0xEE}, speed[2] = {0xEE, 0xEE};
  qvrtest::StdoutCapture out;
  EXPECT_FALSE(udp_REG64_rd(link, 0x401C, 2, lamp));  // gives up after one second
  EXPECT_TRUE(udp_REG64_rd(link, 0x4018, 2, speed));  // the lamp reply arrives 0.3 s into this one
  EXPECT_EQ(out.take(), "udp_REG64_rd:recvfrom3 time out\n");
  EXPECT_EQ(Bytes(lamp, lamp + 2), (Bytes{0xEE, 0xEE}));
  EXPECT_EQ(Bytes(speed, speed + 2), (Bytes{0xA5, 0x5A}));
  qvrtest::resetToolState();
}

TEST(Faults, BrokenDevicesEndInBoundedTimeWithStatus2) {
  struct Case {
    const char* name;
    void (*faults)(emu::Faults&);
    std::vector<std::string> args;
    std::string lastLine;
    std::size_t maxDatagrams;  // the poll limit of the wait that ends it, and the exchanges around it
  };
  const Case cases[] = {
      // the relay's 100 polls
      {"relay always busy", [](emu::Faults& f) { f.relayAlwaysBusy = true; }, {"-d", "5"}, "Reset channel failed\n", 110},
      // 4000 status polls for the host to go active
      {"host stuck active", [](emu::Faults& f) { f.hostFault = emu::HostFault::StuckActive; }, {"-r", "1"},
       "Reset capture card failed\n", 4100},
      // 600 work-done polls
      {"host never done", [](emu::Faults& f) { f.hostFault = emu::HostFault::NeverDone; }, {"-r", "1"},
       "Reset capture card failed\n", 700},
      // 4000 status polls at most, each at least three exchanges through the relay
      {"card host stuck active", [](emu::Faults& f) {
         f.hostFault = emu::HostFault::StuckActive;
         f.faultyHost = 1;
       }, {"-d", "5"}, "Reset channel failed\n", 12100},
  };
  // One chassis per case, all run at once.
  constexpr int kCases = static_cast<int>(std::size(cases));
  qvrtest::EmulatedChassis chassis(kCases, [&](int n, emu::ChassisSetup& cfg) { cases[n].faults(cfg.faults); });
  std::vector<std::vector<std::string>> args;
  for (const Case& c : cases) args.push_back(c.args);
  const std::vector<qvrtest::ToolRun> runs = qvrtest::runEachAtOnce(chassis, args);
  for (int n = 0; n < kCases; ++n) {
    const Case& c = cases[n];
    const qvrtest::ToolRun& run = runs[static_cast<std::size_t>(n)];
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), c.lastLine.size())), c.lastLine) << c.name;
    EXPECT_EQ(run.status, 2) << c.name;
    // Bounded by the waits' poll limits, whatever the machine's load: the datagrams the chassis
    // received, not the seconds they took.
    EXPECT_LE(chassis->received(n).size(), c.maxDatagrams) << c.name;
  }
}

TEST(Faults, ChassisAnsweringDiscoveryButNotItsProbes) {
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) { f.silentRegisters = true; });
  const auto run = runTool({"-c"});
  // Three probes, one second each (the second reply is merged without a presence probe):
  // both ports read as the 100M port, so the later address stands, without cards.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;
  EXPECT_NE(run.out.find("ip_port: QVR5240:" + chassis.ip(0, emu::Link::G1) + ":" + chassis.port(0, emu::Link::G1) + " 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 2);
  EXPECT_LT(run.seconds, 7);
}

}  // namespace

namespace {

// A mailbox host that is stuck (free, active, or its work never done), on the main board or
// on card 1: every action that reaches it ends after the first transaction that found it
// stuck, says which mailbox does not answer (or, a host that reads busy while exclusive
// access is taken, that the chassis is busy), ends with status 2, and leaves that host alone:
// at most the take's second try reaches it again.
struct StuckHost {
  const char* name;
  emu::HostFault fault;
  int host;
};

class StuckMailbox : public testing::TestWithParam<StuckHost> {};

TEST_P(StuckMailbox, EveryActionEndsAfterTheFirstStuckTransaction) {
  const StuckHost& p = GetParam();
  const std::string tag = std::string(p.name) + "-" + std::to_string(getpid());
  const std::string network = testing::TempDir() + "qvr-stuck-network-" + tag;
  const std::string streaming = testing::TempDir() + "qvr-stuck-streaming-" + tag;
  std::ofstream(network) << "IP_100M = 127.0.0.12\nPort_100M = 5442\nNetmask_100M = 255.0.0.0\nGateway_100M = "
                            "127.0.0.1\nDHCP = 0\nIP_1G = 127.0.0.13\nPort_1G = 5443\nNetmask_1G = 255.0.0.0\n"
                            "Gateway_1G = 127.0.0.1\n";
  std::ofstream(streaming) << "[capture]\nCapture_Num = 5\nIP = 239.1.1.5\nPort = 5000\nNull_Packed = 0\n"
                              "Net_Protocol = 0\nEnable_Disanble = 1\n";
  const bool onCard = p.host >= 0;
  const std::string mailbox = onCard ? "QVRNetConfigurationTool: the mailbox of capture card 1 does not answer\n"
                                     : "QVRNetConfigurationTool: the mailbox of the main board does not answer\n";
  // Taking exclusive access, a main board host that never reads free (or never again after
  // the command) may be another client's hold; a card host that does so while the main board
  // reads free on every try is not (a client holds the main board before the card).
  const bool held = p.fault != emu::HostFault::StuckFree && !onCard;
  struct Case {
    std::vector<std::string> args;
    bool exclusive;  // takes exclusive access first
    std::string outEnd;
  };
  std::vector<Case> cases;
  if (onCard) {
    cases = {{{"-C", "5", "-G"}, true, ""}, {{"-C", "5", "-N", "x"}, true, ""}, {{"-d", "5"}, false, "Reset channel failed\n"}};
  } else {
    cases = {{{"-t", "--no-discovery"}, true, ""},      {{"-T", "--no-discovery"}, true, ""},
             {{"-C", "5", "-G"}, true, ""},             {{"-C", "5", "-N", "x"}, true, ""},
             {{"-U", streaming, "--no-discovery"}, true, ""}, {{"-u", network}, true, ""},
             {{"-r", "1"}, false, "Reset capture card failed\n"}};
  }
  // One chassis per action, all run at once: each spends its time waiting on its stuck host.
  qvrtest::EmulatedChassis chassis(static_cast<int>(cases.size()), [&](int, emu::ChassisSetup& c) {
    c.faults.hostFault = p.fault;
    c.faults.faultyHost = p.host;
  });
  std::vector<std::vector<std::string>> args;
  for (const Case& c : cases) {
    args.push_back({"--wait", "1"});
    args.back().insert(args.back().end(), c.args.begin(), c.args.end());
  }
  const std::vector<qvrtest::ToolRun> runs = qvrtest::runEachAtOnce(chassis, args);
  const std::string hostName = onCard ? "card 1 " : "main board ";
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const qvrtest::ToolRun& run = runs[n];
    const int at = static_cast<int>(n);
    const std::string what = std::string(p.name) + " " + c.args[0] + " " + c.args[1];
    const std::string err = c.exclusive && held ? "QVRNetConfigurationTool: chassis " + chassis.ip(at) + ":" +
                                                      chassis.port(at) + " is busy: another client holds exclusive access\n"
                                                : mailbox;
    EXPECT_EQ(run.status, 2) << what;
    ASSERT_GE(run.err.size(), err.size()) << what << "\n" << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - err.size()), err) << what;
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), c.outEnd.size())), c.outEnd) << what;
    long onHost = 0;
    for (const std::string& t : chassis->transactions(at)) onHost += t.rfind(hostName, 0) == 0;
    EXPECT_LE(onHost, 2) << what;
    // Typically 2-5 s: the stuck wait, twice for the take. The 10 s every action keeps is
    // measured by the benchmark (scripts/bench stuck), where a loaded machine's scheduler
    // cannot fail the suite; here a bound only a regression breaks (waiting out every later
    // transaction took 21 to 215 s).
    EXPECT_LT(run.seconds, 20) << what;
  }
  std::remove(network.c_str());
  std::remove(streaming.c_str());
}

INSTANTIATE_TEST_SUITE_P(Hosts, StuckMailbox,
                         testing::Values(StuckHost{"MainStuckFree", emu::HostFault::StuckFree, emu::kMainBoard},
                                         StuckHost{"MainStuckActive", emu::HostFault::StuckActive, emu::kMainBoard},
                                         StuckHost{"MainNeverDone", emu::HostFault::NeverDone, emu::kMainBoard},
                                         StuckHost{"CardStuckFree", emu::HostFault::StuckFree, 1},
                                         StuckHost{"CardStuckActive", emu::HostFault::StuckActive, 1},
                                         StuckHost{"CardNeverDone", emu::HostFault::NeverDone, 1}),
                         [](const testing::TestParamInfo<StuckHost>& i) { return std::string(i.param.name); });

}  // namespace
