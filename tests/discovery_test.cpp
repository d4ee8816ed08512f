// Discovery and the device listing (-c), through the binary, against emulated chassis that
// answer the multicast request inside this test's private namespace.
#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "discovery/discovery.h"
#include "protocol/main_board_registers.h"
#include "protocol/register_datagram.h"
#include "protocol/streaming_layout.h"
#include "support.h"

namespace {

using emu::ChassisSetup;
using qvrtest::runTool;

std::string captures(std::initializer_list<int> channels) {
  std::string s;
  for (int c : channels) s += "capture " + std::to_string(c) + "\n";
  return s;
}

const std::string kAll = captures({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});

std::string addressLine(const qvrtest::EmulatedChassis& c, int n, const std::string& tail) {
  return "ip_port: QVR5240:" + c.ip(n, emu::Link::G1) + ":" + c.port(n, emu::Link::G1) + "/" + c.ip(n) + ":" +
         c.port(n) + " " + tail + "\n";
}

// The listing cut into one block per chassis, sorted: replies of different chassis reach
// the tool in whatever order the network delivers them.
std::vector<std::string> blocks(const std::string& listing) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t next = listing.find("ip_port:", at + 1);
    if (next == std::string::npos) next = listing.size();
    out.push_back(listing.substr(at, next - at));
    at = next;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Discovery, ListingForms) {
  struct Case {
    const char* name;
    void (*edit)(ChassisSetup&);
    std::string (*expected)(const qvrtest::EmulatedChassis&);
  };
  const Case cases[] = {
      {"both ports: 1G first", [](ChassisSetup&) {},
       [](const qvrtest::EmulatedChassis& c) { return addressLine(c, 0, "16") + kAll; }},
      {"100M port only", [](ChassisSetup& cfg) { cfg.faults.discoveryAnswer = {true, false}; },
       [](const qvrtest::EmulatedChassis& c) { return "ip_port: QVR5240:" + c.ip() + ":" + c.port() + " 16\n" + kAll; }},
      {"1G port only", [](ChassisSetup& cfg) { cfg.faults.discoveryAnswer = {false, true}; },
       [](const qvrtest::EmulatedChassis& c) {
         return "ip_port: QVR5240:" + c.ip(0, emu::Link::G1) + ":" + c.port(0, emu::Link::G1) + " 16\n" + kAll;
       }},
      {"link speed 0xFE is the 100M port",
       [](ChassisSetup& cfg) {
         cfg.faults.discoveryAnswer = {false, true};
         cfg.faults.linkSpeed = 0xFE;
       },
       [](const qvrtest::EmulatedChassis& c) {
         return "ip_port: QVR5240:" + c.ip(0, emu::Link::G1) + ":" + c.port(0, emu::Link::G1) + " 16\n" + kAll;
       }},
      {"cards 0 and 2 present", [](ChassisSetup& cfg) { cfg.absentCards = 0x0A; },
       [](const qvrtest::EmulatedChassis& c) {
         return addressLine(c, 0, "8") + captures({0, 1, 2, 3, 8, 9, 10, 11});
       }},
      {"cards 1 and 3 present", [](ChassisSetup& cfg) { cfg.absentCards = 0x05; },
       [](const qvrtest::EmulatedChassis& c) {
         return addressLine(c, 0, "8") + captures({4, 5, 6, 7, 12, 13, 14, 15});
       }},
      {"high bits ignored", [](ChassisSetup& cfg) { cfg.absentCards = 0xF0; },
       [](const qvrtest::EmulatedChassis& c) { return addressLine(c, 0, "16") + kAll; }},
      {"no card", [](ChassisSetup& cfg) { cfg.absentCards = 0x0F; },
       [](const qvrtest::EmulatedChassis& c) { return addressLine(c, 0, "0"); }},
      {"model 0x47 0x40 is accepted", [](ChassisSetup& cfg) { cfg.modelCode = {0x47, 0x40}; },
       [](const qvrtest::EmulatedChassis& c) { return addressLine(c, 0, "16") + kAll; }},
      {"model 0x52 0x18 is accepted", [](ChassisSetup& cfg) { cfg.modelCode = {0x52, 0x18}; },
       [](const qvrtest::EmulatedChassis& c) { return addressLine(c, 0, "16") + kAll; }},
      {"model 0x11 0x40 is not", [](ChassisSetup& cfg) { cfg.modelCode = {0x11, 0x40}; },
       [](const qvrtest::EmulatedChassis&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    qvrtest::EmulatedChassis chassis(1, [&](int, ChassisSetup& cfg) { c.edit(cfg); });
    const auto run = runTool({"-c"});
    EXPECT_EQ(run.out, c.expected(chassis)) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_TRUE(chassis->violations().empty()) << c.name;
  }
}

TEST(Discovery, NoChassisPrintsNothingAfterOneSecondOfSilence) {
  const auto run = runTool({"-c", "-i", "127.0.0.2"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_GT(run.seconds, 0.95);  // the second of silence it waits for
  EXPECT_LT(run.seconds, 10.0);  // and it ends (its gathering is capped at 2 s; the rest is room
                                 // for a loaded machine, where this run was once seen to take 4.7 s)
}

TEST(Discovery, TwoChassisOneEntryEach) {
  qvrtest::EmulatedChassis chassis(2, [](int n, ChassisSetup& cfg) {
    if (n == 1) cfg.absentCards = 0x0E;
  });
  const auto run = runTool({"-c"});
  EXPECT_EQ(blocks(run.out),
            blocks(addressLine(chassis, 0, "16") + kAll + addressLine(chassis, 1, "4") + captures({0, 1, 2, 3})));
}

// Two answerers that ignore their probes neither hide a chassis nor stretch the run: the
// probes go out together once the replies are in, one at a time per address, so each silent
// answerer gets one probe and both get theirs at once (the run takes about 2 s, the quiet
// second and one reply wait, against 5 s and more when each was probed in turn; the closing
// notes give the figures, as a wall-time bound here would be the scheduler's to break).
TEST(Discovery, AnswerersIgnoringProbesCostOneReplyWaitInAll) {
  qvrtest::EmulatedChassis chassis(3, [](int n, ChassisSetup& cfg) {
    cfg.faults.silentRegisters = n < 2;
    cfg.faults.discoveryAnswer = {true, n == 2};
  });
  const auto run = runTool({"-c"});
  EXPECT_NE(run.out.find(addressLine(chassis, 2, "16") + kAll), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 2);  // the unanswered probes are failures
  std::vector<std::chrono::steady_clock::time_point> probed;
  for (const emu::Event& e : chassis->events()) {
    if (e.kind == emu::EventKind::Received && e.chassis < 2 && e.bytes.size() == 64) probed.push_back(e.at);
  }
  ASSERT_EQ(probed.size(), 2u);  // one probe each: the presence probe waits for an answer that never comes
  EXPECT_LT(std::chrono::abs(probed[1] - probed[0]), std::chrono::milliseconds(500));  // sent together, not in turn
}

// A crowd: 1024 chassis, 2048 replies and 3072 probes, every probe answered and every
// chassis listed with its channels (the probes go out a window at a time, so that the
// replies never overflow a socket's buffer).
TEST(Discovery, ACrowdOf1024ChassisIsListedWithEveryProbeAnswered) {
  qvrtest::EmulatedChassis chassis(1024);
  const auto run = runTool({"-c"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("time out"), std::string::npos);
  std::size_t listed = 0;
  for (std::size_t at = run.out.find(kAll); at != std::string::npos; at = run.out.find(kAll, at + 1)) ++listed;
  EXPECT_EQ(listed, 1024u);
}

// Two chassis answering with one MAC (a clone, or a stranger copying it) are both listed,
// each address apart with its own cards, and a warning: a reply never adds to the entry of
// addresses it did not come from.
TEST(Discovery, TwoChassisWithOneMacAreBothListed) {
  struct Case {
    const char* name;
    std::array<bool, 2> answer;
  };
  for (const Case& c : {Case{"100M ports only", {true, false}}, Case{"both ports", {true, true}}}) {
    qvrtest::EmulatedChassis chassis(2, [&](int n, ChassisSetup& cfg) {
      cfg.mac = {0x02, 0x5A, 0x7E, 0x00, 0x00, 0x09};
      cfg.faults.discoveryAnswer = c.answer;
      if (n == 1) {
        cfg.faults.delayMs = 100;  // arrives second
        cfg.absentCards = 0x0E;    // card 0 alone: its listing is its own
      }
    });
    const auto run = runTool({"-c"});
    std::string expected;
    for (const emu::Link link : {emu::Link::M100, emu::Link::G1}) {
      if (!c.answer[static_cast<std::size_t>(link)]) continue;
      expected += "ip_port: QVR5240:" + chassis.ip(0, link) + ":" + chassis.port(0, link) + " 16\n" + kAll;
      expected += "ip_port: QVR5240:" + chassis.ip(1, link) + ":" + chassis.port(1, link) + " 4\n" +
                  captures({0, 1, 2, 3});
    }
    EXPECT_EQ(blocks(run.out), blocks(expected)) << c.name;
    EXPECT_EQ(run.err, "QVRNetConfigurationTool: more than one chassis answers with MAC 02:5a:7e:00:00:09: each "
                       "address is listed apart\n")
        << c.name;
    EXPECT_EQ(run.status, 0) << c.name << run.err;
  }
}

TEST(Discovery, ForeignDatagramsAreNotCounted) {
  // Sixteen real replies, each after a short, a wrong-model and a wrong-prefix datagram: if
  // any foreign datagram counted, the sixteenth reply would never be read.
  qvrtest::EmulatedChassis chassis(8, [](int, ChassisSetup& cfg) { cfg.faults.foreignDatagrams = true; });
  const auto run = runTool({"-c"});
  std::string expected;
  for (int n = 0; n < 8; ++n) expected += addressLine(chassis, n, "16") + kAll;
  EXPECT_EQ(blocks(run.out), blocks(expected));
  EXPECT_EQ(run.status, 0);
}

// Sixty-four chassis, each answering from both ports: every one listed, once, within the
// window; -T on the 9th, 33rd and 64th prints that chassis's table.
TEST(Discovery, EveryChassisThatAnswersIsListed) {
  qvrtest::EmulatedChassis chassis(64);
  const auto run = runTool({"-c"});
  std::string expected;
  for (int n = 0; n < 64; ++n) expected += addressLine(chassis, n, "16") + kAll;
  EXPECT_EQ(blocks(run.out), blocks(expected));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.seconds, 6.0);  // ends: a second of quiet after the last reply; room for a loaded machine
  for (int n : {8, 32, 63}) {
    chassis->setLampWord(n, static_cast<std::uint16_t>(0xFFFF ^ (1u << (n % 16))));
    const auto table = runTool({"-i", chassis.ip(n), "-p", chassis.port(n), "-T"});
    EXPECT_EQ(table.status, 0) << n;
    const auto lit = table.out.find("Light on");
    ASSERT_NE(lit, std::string::npos) << n << table.out;
    EXPECT_EQ(table.out.find("Light on", lit + 1), std::string::npos) << n;  // this chassis's lamps
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 3 + 16) << n;  // its sixteen rows
    // -U writes that chassis's record of channel 5, and no other chassis's.
    const std::string file = testing::TempDir() + "qvr-fleet-" + std::to_string(n) + ".conf";
    std::ofstream(file) << "[capture]\nCapture_Num = 5\nIP = 239.7.0." << n << "\nPort = 7000\nNull_Packed = 0\n"
                           "Net_Protocol = 0\nEnable_Disanble = 1\n";
    const auto applied = runTool({"-i", chassis.ip(n), "-p", chassis.port(n), "-U", file});
    std::remove(file.c_str());
    EXPECT_EQ(applied.status, 0) << n << applied.err;
    EXPECT_NE(applied.out.find("5\t239.7.0." + std::to_string(n) + "\t\t7000\t"), std::string::npos) << n << applied.out;
  }
  namespace st = qvr::streaming;
  for (int n = 0; n < 64; ++n) {
    const auto record = chassis->memory(n, emu::kMainBoard, static_cast<std::uint16_t>(st::recordAddress(5) + st::kDestination), 4);
    const bool written = n == 8 || n == 32 || n == 63;
    EXPECT_EQ(record[1] == 7, written) << n;  // 239.7.0.n only where -U went
  }
}

// A chassis that does not answer discovery is asked directly at the address given (with and
// without --no-discovery, the same probes discovery makes): its table is printed all the same.
TEST(Discovery, ChassisAbsentFromTheRepliesIsAskedDirectly) {
  qvrtest::EmulatedChassis chassis(2, [](int n, ChassisSetup& cfg) {
    if (n == 1) cfg.faults.discoveryAnswer = {false, false};
  });
  const auto expected = runTool({"-i", chassis.ip(0), "-p", chassis.port(0), "-T"});
  ASSERT_EQ(expected.status, 0);
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--no-discovery"}}) {
    std::vector<std::string> args{"-i", chassis.ip(1), "-p", chassis.port(1), "-T"};
    args.insert(args.end(), extra.begin(), extra.end());
    chassis->clearEvents();
    const auto run = runTool(args);
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.status, 0);
    // With --no-discovery no discovery request goes out (and so no window of waiting for it).
    bool requested = false;
    for (const emu::Event& e : chassis->events()) requested = requested || e.text == "discovery request";
    EXPECT_EQ(requested, extra.empty());
  }
  const auto network = runTool({"-i", chassis.ip(1), "-p", chassis.port(1), "-t", "--no-discovery"});
  EXPECT_EQ(network.status, 0);
  EXPECT_NE(network.out.find("IP_Port_100M " + chassis.ip(1) + ":"), std::string::npos) << network.out;
}

TEST(Discovery, PortZeroAndUnansweredProbes) {
  qvrtest::EmulatedChassis chassis(2, [](int n, ChassisSetup& cfg) {
    cfg.faults.discoveryAnswer = {true, false};
    if (n == 0) cfg.faults.advertisedPort = 0;
    if (n == 1) cfg.faults.dropReplies = {1, 2};  // both probes go unanswered
  });
  const auto run = runTool({"-c"});
  // Port 0 cannot be sent to; a probe without answer counts every card absent.
  const std::string listing = "ip_port: QVR5240:" + chassis.ip(0) + ":0 0\n" + "ip_port: QVR5240:" + chassis.ip(1) +
                              ":" + chassis.port(1) + " 0\n";
  const std::string messages = "udp_REG64_rd:sendto time out\nudp_REG64_rd:sendto time out\n"
                               "udp_REG64_rd:recvfrom3 time out\nudp_REG64_rd:recvfrom3 time out\n";
  EXPECT_EQ(blocks(run.out.substr(run.out.find("ip_port:"))), blocks(listing));
  std::string printed = run.out.substr(0, run.out.find("ip_port:"));
  std::sort(printed.begin(), printed.end());
  std::string expectedMessages = messages;
  std::sort(expectedMessages.begin(), expectedMessages.end());
  EXPECT_EQ(printed, expectedMessages);
  EXPECT_EQ(run.status, 2);
}

}  // namespace

namespace {

// The table stops at its limit: a chassis past it is not listed (standard error says so once)
// and never probed; one already listed still learns its other port.
TEST(DiscoveryTable, StopsAtItsLimit) {
  DeviceTable table;
  table.Net_Infor.resize(kMaxChassis);
  for (std::size_t i = 0; i < kMaxChassis; ++i) {
    std::snprintf(table.Net_Infor[i].mac, sizeof table.Net_Infor[i].mac, "02:5a:7e:00:%02zx:%02zx", i >> 8, i & 0xFF);
  }
  DeviceLink link;
  int exchanges = 0;
  link.exchange = [&](const std::uint8_t* request, std::uint8_t* reply) {
    ++exchanges;
    std::copy_n(request, 64, reply);
    reply[qvr::regdgram::kDataOffset] = 0x01;  // link speed: the 1G port
    return true;
  };
  char known[] = "QVR5240:127.0.0.9:5442/02:5a:7e:00:00:07";
  showNetTuners(link, table, known);
  EXPECT_STREQ(table.Net_Infor[7].ip_1g, "127.0.0.9");
  EXPECT_FALSE(table.overflowed);
  const int before = exchanges;
  char stranger[] = "QVR5240:127.0.0.8:5442/02:5a:7e:00:ff:ff";
  showNetTuners(link, table, stranger);
  EXPECT_TRUE(table.overflowed);
  EXPECT_EQ(table.Net_Infor.size(), kMaxChassis);
  EXPECT_EQ(exchanges, before + 1);  // its link-speed probe only: no card-presence probe
}

// The probe planner: a chassis heard past the table's limit gets its link-speed probe (its
// reply is judged like any) but no card-presence probe, as it will not be listed.
TEST(Discovery, NoCardProbeForAChassisPastTheTablesLimit) {
  DeviceTable table;
  for (std::size_t n = 0; n < kMaxChassis; ++n) {
    NetInforEntry& e = table.Net_Infor.emplace_back();
    std::snprintf(e.mac, sizeof e.mac, "02:5a:7e:01:%02zx:%02zx", n / 256, n % 256);
    std::snprintf(e.ip_100m, sizeof e.ip_100m, "127.1.%zu.%zu", n / 256, n % 256);
    e.port_100m = 5442;
  }
  const std::vector<std::string> texts = {"QVR5240:127.0.0.9:5442/02:5a:7e:00:09:99"};
  const std::vector<ProbeTarget> probes = probesFor(table, texts);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].reg, qvr::mainboard::kLinkSpeedReg);
  table.Net_Infor.pop_back();  // room for one: both probes
  EXPECT_EQ(probesFor(table, texts).size(), 2u);
}

}  // namespace
