// The read-only reports through the binary: network settings (-t) and the streaming table
// (-T), against an emulated chassis whose main-board memory the tests set.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using qvrtest::Bytes;
using qvrtest::runTool;

class Reports : public testing::Test {
 protected:
  void setMain(std::uint16_t addr, const Bytes& bytes) { chassis->setMemory(0, emu::kMainBoard, addr, bytes); }

  qvrtest::EmulatedChassis chassis{2};
};

TEST_F(Reports, NetworkSettingsSevenLines) {
  auto run = chassis.tool({"-t"});
  EXPECT_EQ(run.out, "IP_Port_100M 127.0.0.2:" + chassis.port() +
                         "\nNetmask_100M 255.0.0.0\nGateway_100M 127.0.0.1\nDHCP 0\nIP_Port_1G 127.0.0.3:" +
                         chassis.port(0, emu::Link::G1) + "\nNetmask_1G 255.0.0.0\nGateway_1G 127.0.0.1\n");
  EXPECT_EQ(run.status, 0);

  // Addresses held in the emulated chassis's memory and printed back: nothing is sent there.
  setMain(0, {10, 0, 1, 5, 0xFF, 0xFF, 0, 0x03});
  setMain(128, {10, 0, 0, 5, 0x15, 0x42, 0, 0});
  setMain(256, {255, 255, 0, 0, 10, 0, 1, 254});
  setMain(384, {255, 255, 255, 0, 10, 0, 0, 254});
  chassis->clearEvents();
  run = chassis.tool({"--read network IP"});
  EXPECT_EQ(run.out,
            "IP_Port_100M 10.0.0.5:5442\nNetmask_100M 255.255.255.0\nGateway_100M 10.0.0.254\nDHCP 1\n"
            "IP_Port_1G 10.0.1.5:65535\nNetmask_1G 255.255.0.0\nGateway_1G 10.0.1.254\n");
  setMain(7, {0x02});
  chassis->clearEvents();
  EXPECT_NE(chassis.tool({"-t"}).out.find("DHCP 0\n"), std::string::npos);

  // Exclusive access on the main board: released, taken, and released after the report.
  std::vector<std::string> monopolize;
  for (const auto& t : chassis->transactions(0)) {
    if (t.find("monopolize") != std::string::npos) monopolize.push_back(t.substr(37, 2));
  }
  EXPECT_EQ(monopolize, (std::vector<std::string>{"00", "01", "00"}));
  EXPECT_TRUE(chassis->violations().empty());
}

const std::string kHeader =
    "\nCapture\tUnicastIP/MulticastIP\tPort\tNullPacked\tNetProtocol\tEnable/Disanble\tStreamingStatus\n";

std::string row(int channel, const std::string& ip, int port, const char* nulls, const char* protocol,
                const char* enable, const char* lamp) {
  return std::to_string(channel) + "\t" + ip + "\t\t" + std::to_string(port) + "\t" + nulls + "\t\t" + protocol +
         "\t\t" + enable + "\t" + lamp + "\n";
}

TEST_F(Reports, StreamingTable) {
  chassis->setLampWord(0, 0x0001);
  chassis->setAbsentCards(0, 0x04);  // card 2: channels 8-11 leave the table
  setMain(16, {0x01, 0x01, 0xEF, 0x00, 0x00, 0x01, 9, 9, 9, 9, 9, 9, 0x13, 0x88});  // channel 0
  setMain(80, {0x01});                                                             // its null packets
  setMain(16 * (1 + 1 + 8 * 3), {0x02, 0x02, 10, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});  // channel 13
  const auto run = chassis.tool({"-T"});
  std::string expected = kHeader + row(0, "239.0.0.1", 5000, "Always", "RTP", "Enable", "Light off");
  for (int c : {1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15}) {
    expected += c == 13 ? row(13, "10.0.0.7", 65535, "Never", "UDP", "Disanble", "Light on")
                        : row(c, "239.1.0." + std::to_string(c), 5000, "Never", "UDP", "Disanble", "Light on");
  }
  EXPECT_EQ(run.out, expected + "\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(chassis->violations().empty());
}

TEST_F(Reports, StreamingTableOnlyForTheChassisGivenByItsExactText) {
  chassis->setLampWord(1, 0xFFFF);
  auto run = chassis.tool({"-T", "-t"}, 1);  // -t is ignored when -T is given
  EXPECT_EQ(run.out.substr(0, kHeader.size()), kHeader);
  EXPECT_EQ(run.out.find("IP_Port"), std::string::npos);
  EXPECT_NE(run.out.find(row(5, "239.1.0.5", 5000, "Never", "UDP", "Disanble", "Light off")), std::string::npos);

  // The same chassis written with leading zeros matches no discovered text: it is asked
  // directly, answers its probes, and its table is printed as under its own text.
  const auto direct = runTool({"-i", "127.000.000.002", "-p", chassis.port(), "--read"});
  EXPECT_EQ(direct.out, chassis.tool({"-T"}, 0).out);
  EXPECT_EQ(direct.status, 0);

  // Found by its 1G address too.
  run = chassis.tool({"-T"}, 0);
  const auto viaG1 = runTool({"-i", chassis.ip(0, emu::Link::G1), "-p", chassis.port(0, emu::Link::G1), "-T"});
  EXPECT_EQ(viaG1.out, run.out);
}

}  // namespace
