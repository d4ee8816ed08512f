// Restart and resets through the binary against an emulated chassis.
#include <gtest/gtest.h>

#include "mailbox/mailbox.h"
#include "support.h"
#include "transport/transport.h"

namespace {

using qvrtest::Bytes;
using qvrtest::runTool;

class Maintenance : public testing::Test {
 protected:
  qvrtest::EmulatedChassis chassis;
};

TEST_F(Maintenance, Resets) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::vector<std::string> writes;  // memory writes the chassis saw
  };
  const Case cases[] = {
      {{"-r", "3"}, "Reset capture card successfully\n", 0, {"main board write 0xFF09 = 03"}},
      {{"-r", "0"}, "Reset capture card successfully\n", 0, {"main board write 0xFF09 = 00"}},
      {{"-r", "4"}, "\n\nPlease enter a valid capture card(0-3)\n", 1, {}},
      {{"-r", "260"}, "\n\nPlease enter a valid capture card(0-3)\n", 1, {}},  // 260 keeps 4
      {{"-d", "13"}, "Reset channel successful\n", 0, {"card 3 write 0xFF48 = 00"}},
      {{"-d", "0"}, "Reset channel successful\n", 0, {"card 0 write 0xFF08 = 00"}},
      {{"--reset the channel", "0x0B"}, "Reset channel successful\n", 0, {"card 2 write 0xFFC8 = 00"}},
      {{"-d", "16"}, "\n\nPlease select a valid channel(0-15)\n", 1, {}},
  };
  for (const Case& c : cases) {
    chassis->clearEvents();
    const auto run = chassis.tool(c.args);
    EXPECT_EQ(run.out, c.out) << c.args[1];
    EXPECT_EQ(run.status, c.status) << c.args[1];
    EXPECT_EQ(chassis->transactions(), c.writes) << c.args[1];  // no exclusive access around them
    if (c.writes.empty()) {
      EXPECT_TRUE(chassis.received().empty()) << c.args[1];
    }
  }
  EXPECT_EQ(chassis->appliedCount(0, 13), 1u);  // a channel reset is the channel taking its settings
  EXPECT_TRUE(chassis->violations().empty());
}

TEST_F(Maintenance, ResetAgainstASilentAddressFails) {
  chassis.faults([](emu::Faults& f) { f.silent = true; });
  for (const auto& [args, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-r", "1"}, "Reset capture card failed\n"}, {{"-d", "7"}, "Reset channel failed\n"}}) {
    const auto run = chassis.tool(args);
    EXPECT_EQ(run.out.substr(run.out.size() - line.size()), line);
    EXPECT_EQ(run.out.find("successful"), std::string::npos);
    EXPECT_EQ(run.status, 2);
    EXPECT_LT(run.seconds, 6);  // ends after its time-outs; room for a loaded machine
  }
}

TEST_F(Maintenance, RestartAnswers) {
  const Bytes request = [] {
    Bytes d = qvrtest::datagram({0x00, 0x00, 0x40, 0xFF, 'K', 'H', 'D', '_', 'Q', 'G', 'J', 'W'});
    return d;
  }();
  struct Case {
    const char* name;
    emu::RestartReply reply;
    unsigned replyLength;  // cut every reply to this many bytes (0: whole)
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"acknowledged", emu::RestartReply::Acknowledge, 0, "Reset successfully\n", 0},
      {"request sent back", emu::RestartReply::Echo, 0, "Reset failed\n", 2},
      {"shorter than 12 bytes", emu::RestartReply::Short, 0, "Reset failed\n", 2},
      {"first 12 bytes only", emu::RestartReply::Acknowledge, 12, "Reset successfully\n", 0},
      {"no answer", emu::RestartReply::None, 0, "udp_REG64_wt:recvfrom time out\n", 2},
  };
  for (const Case& c : cases) {
    chassis.faults([&](emu::Faults& f) {
      f.restartReply = c.reply;
      f.replyLength = c.replyLength;
    });
    chassis->clearEvents();
    const auto run = chassis.tool({"-R"});
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(chassis.received(), std::vector<Bytes>{request}) << c.name;
    if (c.reply == emu::RestartReply::None) {
      EXPECT_GT(run.seconds, 0.9);  // its one second of waiting for the acknowledgement
      EXPECT_LT(run.seconds, 10.0);  // and ends (that it asked once, the datagrams above show)
    }
  }
}

TEST_F(Maintenance, AcknowledgementWithExtraBytesAfterTheFirst12) {
  // The chassis's acknowledgement is the whole 64-byte request echoed with the marker; here
  // the bytes after the first 12 are not zero, and only the first 12 are examined.
  chassis.faults([](emu::Faults&) {});
  const auto run = chassis.tool({"-R"});
  EXPECT_EQ(run.out, "Reset successfully\n");
  const auto events = chassis->events();
  const auto sent = std::find_if(events.begin(), events.end(), [](const emu::Event& e) { return e.kind == emu::EventKind::Sent; });
  ASSERT_NE(sent, events.end());
  EXPECT_EQ(sent->bytes.size(), 64u);
}

TEST_F(Maintenance, RestartReleasesExclusiveAccessAndKeepsSettings) {
  chassis.faults([](emu::Faults& f) { f.restartSilenceMs = 300; });
  chassis->setMemory(0, 1, 128 + 22, {1});  // channel 5 muted
  // This process takes exclusive access to the main board; the restart releases it.
  DeviceLink link;
  storeDeviceEndpoint(link, chassis.ip().c_str(), std::stoi(chassis.port()));
  link.udpfd = udpOpen(link, link.ipaddr, link.ipport);
  const std::uint8_t take = 1;
  ASSERT_EQ(monopolizeCpu_w(link, Target::mainBoard(), 0, &take, 1), qvr::Outcome::Done);
  link.udpfd = udpClose(link.udpfd);
  ASSERT_NE(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  EXPECT_EQ(chassis.tool({"-R"}).out, "Reset successfully\n");
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  // While it restarts the chassis answers nothing; afterwards the settings are still there.
  const auto during = chassis.tool({"-Z"});
  EXPECT_EQ(during.status, 2);
  const auto after = chassis.tool({"-C", "5", "-G"});
  EXPECT_EQ(after.out.substr(0, 9), "mute : 1\n");
}

TEST_F(Maintenance, RestartWinsOverChannelActions) {
  const auto run = chassis.tool({"-R", "-C", "3", "-G"});
  EXPECT_EQ(run.out, "Reset successfully\n");
  EXPECT_EQ(chassis.received().size(), 1u);
}

}  // namespace
