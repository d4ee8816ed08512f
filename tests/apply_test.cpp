// The configuration-file actions through the binary: -u (network settings and the board
// reset) and -U (streaming destinations), against an emulated chassis.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "protocol/streaming_layout.h"
#include "support.h"

namespace {

using qvrtest::Bytes;
using qvrtest::runTool;

class ConfigFiles : public testing::Test {
 protected:
  std::string file(const std::string& text) {
    const std::string path = "/tmp/qvr-conf-" + std::to_string(getpid()) + "-" + std::to_string(files_++);
    std::ofstream(path) << text;
    paths_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const auto& p : paths_) std::remove(p.c_str());
  }
  Bytes mainMemory(std::uint16_t addr, std::size_t n) { return chassis->memory(0, emu::kMainBoard, addr, n); }

  qvrtest::EmulatedChassis chassis;
  int files_ = 0;
  std::vector<std::string> paths_;
};

const std::string kNetwork =
    "DHCP = 1\n"
    "Gateway_1G = 127.0.1.254\n"
    "IP_1G = 127.0.0.23\n"
    "Port_1G = 0x1170\n"  // 4464, as the command line writes numbers
    "IP_100M = 127.0.0.99\n"
    "IP_100M = 127.0.0.22\r\n"  // given twice: the later counts
    "Port_100M = 5442\n"
    "Netmask_100M = 255.255.255.0\n"
    "Gateway_100M = 44.0.0.1\n"
    "Netmask_1G = 255.0.0.0\n";

TEST_F(ConfigFiles, NetworkFileWritesTheFourBlocksAndPulsesTheBoardReset) {
  const auto run = chassis.tool({"-u", file(kNetwork)});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mainMemory(128, 8), (Bytes{127, 0, 0, 22, 0x15, 0x42, 0, 0}));
  EXPECT_EQ(mainMemory(384, 8), (Bytes{255, 255, 255, 0, 44, 0, 0, 1}));
  EXPECT_EQ(mainMemory(0, 8), (Bytes{127, 0, 0, 23, 0x11, 0x70, 0, 0x01}));
  EXPECT_EQ(mainMemory(256, 8), (Bytes{255, 0, 0, 0, 127, 0, 1, 254}));

  // Under exclusive access: the block writes in the order 128, 384, 0, 256, each read back,
  // the release, then the pulse on register 0x4014.
  std::vector<std::string> writes;
  for (const auto& t : chassis->transactions()) writes.push_back(t.substr(0, 27));
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "main board monopolize write", "main board monopolize write", "main board write 0x0080 = 7",
                        "main board write 0x0180 = F", "main board write 0x0000 = 7", "main board write 0x0100 = F",
                        "main board read 0x0080 = 7F", "main board read 0x0180 = FF", "main board read 0x0000 = 7F",
                        "main board read 0x0100 = FF", "main board monopolize write"}));
  const auto all = chassis.received();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], qvrtest::datagram({0x00, 0x00, 0x40, 0x14, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(all.back(), qvrtest::datagram({0x00, 0x00, 0x40, 0x14, 0x00, 0xFF, 0xFF, 0xFF}));
  std::vector<std::chrono::steady_clock::time_point> pulse;
  for (const auto& e : chassis->events()) {
    if (e.kind == emu::EventKind::Received && e.bytes[3] == 0x14) pulse.push_back(e.at);
  }
  ASSERT_EQ(pulse.size(), 2u);
  EXPECT_GE(pulse[1] - pulse[0], std::chrono::microseconds(2000));

  // The chassis now answers on its new addresses.
  const auto after = runTool({"-i", "127.0.0.22", "-p", "5442", "-t"});
  EXPECT_EQ(after.out,
            "IP_Port_100M 127.0.0.22:5442\nNetmask_100M 255.255.255.0\nGateway_100M 44.0.0.1\nDHCP 1\n"
            "IP_Port_1G 127.0.0.23:4464\nNetmask_1G 255.0.0.0\nGateway_1G 127.0.1.254\n");
  EXPECT_EQ(chassis->address(0, emu::Link::G1).text(), "127.0.0.23:4464");
  EXPECT_TRUE(chassis->violations().empty());
}

// A board that never answers its reset: -u says the board keeps its addresses and fails, and
// the journal keeps the unit, so the next commit pulses the reset.
TEST_F(ConfigFiles, AnUnansweredBoardResetIsSaidAndLeftForTheNextRun) {
  chassis.faults([](emu::Faults& f) { f.boardResetUnanswered = true; });
  const auto run = chassis.tool({"-u", file(kNetwork)});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the board reset went unanswered: the network blocks hold the new addresses, and the board "
                         "keeps its own until it is reset\n"),
            std::string::npos)
      << run.out << "|" << run.err;
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{"network"});
  chassis.faults([](emu::Faults& f) { f.holdLapseMs = 1; });
  const auto next = chassis.tool({"--commit", file("[channel 0]\nmute = 0\n")});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out.rfind("completed what an earlier run left unfinished: network", 0), 0u) << next.out;
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{});
}

// A block that was not written (its transaction lost a reply) or that holds other bytes when
// read back: no board reset, a line naming each such block, status 2; the chassis keeps
// answering at its old addresses.
TEST_F(ConfigFiles, NetworkFileNotWhollyWrittenIsNotApplied) {
  const std::string before100M = chassis->address(0, emu::Link::M100).text();
  const std::string before1G = chassis->address(0, emu::Link::G1).text();
  chassis.faults([](emu::Faults& f) { f.dropReplies = {30}; });  // within the 1G address block's write
  const auto run = chassis.tool({"-u", file(kNetwork), "--json"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("QVRNetConfigurationTool: 1G address block not written: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("QVRNetConfigurationTool: the board was not reset and keeps its addresses\n"), std::string::npos);
  EXPECT_NE(run.out.find("\"block\": \"1G address\""), std::string::npos) << run.out;
  for (const auto& d : chassis.received()) EXPECT_FALSE(d.size() == 64 && d[0] == 0x00 && d[2] == 0x40 && d[3] == 0x14);
  EXPECT_EQ(chassis->address(0, emu::Link::M100).text(), before100M);
  EXPECT_EQ(chassis->address(0, emu::Link::G1).text(), before1G);
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
}

TEST_F(ConfigFiles, NetworkAddressThatCannotBeBoundLeavesThePortWhereItWas) {
  std::string text = kNetwork;
  // An address outside loopback, given to the emulator to bind inside this test process's
  // private network namespace (test_main.cpp: it holds only lo), so the bind fails and
  // nothing is ever sent to it, nor could anything leave the machine.
  text.replace(text.find("127.0.0.22"), 10, "10.0.0.5");
  const std::string before = chassis->address(0, emu::Link::M100).text();
  EXPECT_EQ(chassis.tool({"-u", file(text)}).status, 0);
  // The emulator tries the move once the pulse's acknowledgement is out, on its own thread:
  // the note may come a moment after the tool has ended.
  bool logged = false;
  for (int wait = 0; wait < 200 && !logged; ++wait) {
    for (const auto& e : chassis->events()) logged = logged || e.text.find("100M port stays at " + before) == 0;
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(chassis->address(0, emu::Link::M100).text(), before);
  EXPECT_EQ(mainMemory(128, 4), (Bytes{10, 0, 0, 5}));
}

TEST_F(ConfigFiles, BadFilesAreRefusedBeforeAnythingIsSent) {
  const std::string section = "[capture]\nCapture_Num=5\nIP=239.0.0.1\nPort=5000\nNull_Packed=0\nNet_Protocol=0\n"
                              "Enable_Disanble=1\n";
  struct Case {
    const char* name;
    const char* option;
    std::string text;
    std::string where;  // standard error after the path
  };
  std::string missingKey = kNetwork;
  missingKey.erase(missingKey.find("DHCP = 1\n"), 9);
  std::string longAddress = kNetwork;
  longAddress.replace(longAddress.find("255.0.0.0"), 9, "255.000.000.000.000");  // 19 fits, 20 does not
  longAddress.replace(longAddress.find("255.000.000.000.000"), 19, "0255.000.000.000.000");
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += section;
  const std::string notAPair = ": not a line of the form key = value";
  const Case cases[] = {
      {"lower-case key", "-u", "ip_100M = 127.0.0.22\n" + kNetwork, ":1: unknown key \"ip_100M\""},
      {"missing key", "-u", missingKey, ": missing key DHCP"},
      {"malformed line", "-u", kNetwork + "Port_1G 5443\n", ":11" + notAPair},
      {"three-number address", "-u", kNetwork + "IP_1G = 127.0.23\n", ":11: IP_1G \"127.0.23\": not a dotted address of four numbers 0-255"},
      {"address over 19 characters", "-u", longAddress,
       ":10: Netmask_1G \"0255.000.000.000.000\": longer than 19 characters"},
      {"line over 99 characters", "-u", kNetwork + "Gateway_1G = 127.0.1.254" + std::string(76, ' ') + "\n",
       ":11: line longer than 99 characters"},
      {"unknown key on the last line", "-U", section + "Bitrate=3", ":8: unknown key \"Bitrate\""},
      {"key before the first section", "-U", "Capture_Num=5\n" + section, ":1: Capture_Num before the first [capture] line"},
      {"seventeen sections", "-U", seventeen, ":113: more than 16 [capture] sections"},
      {"section lacking a key", "-U", section + "[capture]\nCapture_Num=6\nIP=239.0.0.1\n", ":8: section 2 lacks Port"},
      {"channel 16", "-U", "[capture]\nCapture_Num=16\nIP=1.2.3.4\nPort=1\nNull_Packed=0\nNet_Protocol=0\nEnable_Disanble=1\n",
       ":2: Capture_Num \"16\": not a channel 0-15"},
      {"channel 4294967301", "-U",
       "[capture]\nCapture_Num=4294967301\nIP=1.2.3.4\nPort=1\nNull_Packed=0\nNet_Protocol=0\nEnable_Disanble=1\n",
       ":2: Capture_Num \"4294967301\": not a channel 0-15"},
      {"three-number destination", "-U", "[capture]\nCapture_Num=1\nIP=1.2.3\nPort=1\nNull_Packed=0\nNet_Protocol=0\nEnable_Disanble=1\n",
       ":3: IP \"1.2.3\": not a dotted address of four numbers 0-255"},
      {"destination over 22 characters", "-U",
       "[capture]\nCapture_Num=1\nIP=001.002.003.004.0000005\nPort=1\nNull_Packed=0\nNet_Protocol=0\nEnable_Disanble=1\n",
       ":3: IP \"001.002.003.004.0000005\": longer than 22 characters"},
      {"header with a trailing blank", "-U", "[capture] \n", ":1" + notAPair},
      // Values stored as written or refused, with the command line's rules for numbers.
      {"port over 65535", "-u", kNetwork + "Port_100M = 70000\n", ":11: Port_100M \"70000\": not a UDP port 0-65535"},
      {"address number over 255", "-u", kNetwork + "IP_100M = 127.0.0.300\n",
       ":11: IP_100M \"127.0.0.300\": not a dotted address of four numbers 0-255"},
      {"address with junk", "-u", kNetwork + "Gateway_1G = 127.0.x.1\n",
       ":11: Gateway_1G \"127.0.x.1\": not a dotted address of four numbers 0-255"},
      {"DHCP 2", "-u", kNetwork + "DHCP = 2\n", ":11: DHCP \"2\": expected 0 or 1"},
      {"streaming port -1", "-U", "[capture]\nCapture_Num=1\nIP=1.2.3.4\nPort=-1\n", ":4: Port \"-1\": not a UDP port 0-65535"},
      {"streaming port with letters", "-U", "[capture]\nCapture_Num=1\nIP=1.2.3.4\nPort=5OOO\n",
       ":4: Port \"5OOO\": not a UDP port 0-65535"},
      {"blank channel", "-U", "[capture]\nCapture_Num =\n", ":2" + notAPair},
      {"channel with junk", "-U", "[capture]\nCapture_Num = 5x\n", ":2: Capture_Num \"5x\": not a channel 0-15"},
      {"enable 2", "-U", "[capture]\nCapture_Num=1\nEnable_Disanble = 2\n", ":3: Enable_Disanble \"2\": expected 0 or 1"},
      {"destination number over 255", "-U", "[capture]\nCapture_Num=1\nIP=239.1.1.256\n",
       ":3: IP \"239.1.1.256\": not a dotted address of four numbers 0-255"},
      {"NUL byte", "-U", std::string("[capture]\nCapture_Num=5\0\n", 25) + section.substr(24), ":2: NUL byte in the line"},
  };
  for (const Case& c : cases) {
    chassis->clearEvents();
    const std::string path = file(c.text);
    const auto run = chassis.tool({c.option, path});
    EXPECT_EQ(run.out, "Please write the configuration file in the correct format\n") << c.name;
    EXPECT_EQ(run.err, path + c.where + "\n") << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_TRUE(chassis.received().empty()) << c.name;  // no discovery, no exclusive access
  }
}

// The size limit is the file's own: a file of exactly 65536 bytes is read and applied, one
// byte more is refused before it is read.
TEST_F(ConfigFiles, FileOfTheLimitIsReadAndOneByteMoreIsNot) {
  const std::string section = "[capture]\nCapture_Num = 5\nIP = 239.1.1.5\nPort = 5000\nNull_Packed = 0\n"
                              "Net_Protocol = 0\nEnable_Disanble = 1\n";
  const std::string atLimit = file(section + std::string(65536 - section.size(), '\n'));
  const std::string over = file(section + std::string(65537 - section.size(), '\n'));
  const auto read = chassis.tool({"-U", atLimit, "--no-discovery"});
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(mainMemory(static_cast<std::uint16_t>(qvr::streaming::recordAddress(5) + qvr::streaming::kDestination), 4),
            (Bytes{239, 1, 1, 5}));
  chassis->clearEvents();
  const auto refused = chassis.tool({"-U", over, "--no-discovery"});
  EXPECT_EQ(refused.err, "QVRNetConfigurationTool: " + over + ": larger than 65536 bytes, not read\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(chassis.received().empty());
}

// What is not a regular file of configuration size is refused before it is read, without
// blocking: a FIFO nobody writes, a device that never ends, a 100 MB file.
TEST_F(ConfigFiles, PathsThatCannotBeReadSafelyAreRefusedAtOnce) {
  const std::string base = file("");
  const std::string dir = base + ".d", fifo = base + ".fifo", sock = base + ".sock", big = base + ".big";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);
  { std::ofstream(big).close(); }
  ASSERT_EQ(truncate(big.c_str(), 100 << 20), 0);
  struct Case {
    const char* option;
    std::string path, err;
  };
  const std::string tool_ = "QVRNetConfigurationTool: ";
  const Case cases[] = {
      {"-u", base + ".none",
       "fopen fail\n: No such file or directory\n" + tool_ + "cannot open " + base + ".none: No such file or directory\n"},
      {"-U", dir, tool_ + dir + ": a directory, not read\n"},
      {"-u", "/dev/zero", tool_ + "/dev/zero: a character device, not read\n"},
      {"-U", "/dev/full", tool_ + "/dev/full: a character device, not read\n"},
      {"-u", fifo, tool_ + fifo + ": a FIFO, not read\n"},
      {"-U", sock, tool_ + sock + ": a socket, not read\n"},
      {"-U", big, tool_ + big + ": larger than 65536 bytes, not read\n"},
  };
  for (const Case& c : cases) {
    chassis->clearEvents();
    const auto run = chassis.tool({c.option, c.path});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "") << c.path;
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_TRUE(chassis.received().empty()) << c.path;
  }
  close(s);
  for (const auto& p : {fifo, sock, big}) std::remove(p.c_str());
  rmdir(dir.c_str());
}

std::string section(int channel, const std::string& ip, int port, int nulls, int protocol, int enable) {
  return "[capture]\nCapture_Num = " + std::to_string(channel) + "\nIP = " + ip + "\nPort = " + std::to_string(port) +
         "\nNull_Packed = " + std::to_string(nulls) + "\nNet_Protocol = " + std::to_string(protocol) +
         "\nEnable_Disanble = " + std::to_string(enable) + "\n";
}

TEST_F(ConfigFiles, StreamingFileAppliesSectionsInFileOrder) {
  const std::string text = section(5, "239.0.0.1", 5000, 1, 1, 1) + section(2, "127.0.0.50", 4464, 0, 0, 0) +
                           section(5, "239.0.0.9", 6000, 0, 0, 1);
  const auto run = chassis.tool({"-U", file(text)});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> writes;
  for (const auto& t : chassis->transactions()) {
    if (t.find("monopolize") == std::string::npos && t.find(" write ") != std::string::npos) writes.push_back(t);
  }
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "main board write 0x00A0 = 01 01 EF 00 00 01",  // channel 5: record at 160
                        "main board write 0x00AC = 13 88",              // its port at 172
                        "main board write 0x00D1 = 01",                 // its null packets at 209
                        "main board write 0xFF08 = 05",                 // channel update byte
                        "main board write 0x0030 = 00 00 7F 00 00 32",  // channel 2, in file order
                        "main board write 0x003C = 11 70",
                        "main board write 0x0052 = 00",
                        "main board write 0xFF08 = 02",
                        "main board write 0x00A0 = 01 00 EF 00 00 09",  // channel 5 again: it keeps this
                        "main board write 0x00AC = 17 70",
                        "main board write 0x00D1 = 00",
                        "main board write 0xFF08 = 05",
                    }));
  // The table read back: channel 5 streams (its lamp lit); channel 2 is disabled.
  EXPECT_NE(run.out.find("\n2\t127.0.0.50\t\t4464\tNever\t\tUDP\t\tDisanble\tLight off\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n5\t239.0.0.9\t\t6000\tNever\t\tUDP\t\tEnable\tLight on\n"), std::string::npos);
  const auto table = chassis.tool({"-T"});
  EXPECT_EQ(table.out, run.out);
  // Exclusive access: released, taken, released.
  std::vector<std::string> monopolize;
  for (const auto& t : chassis->transactions()) {
    if (t.find("monopolize") != std::string::npos) monopolize.push_back(t.substr(37, 2));
  }
  EXPECT_EQ(std::vector<std::string>(monopolize.begin(), monopolize.begin() + 3),
            (std::vector<std::string>{"00", "01", "00"}));
  EXPECT_TRUE(chassis->violations().empty());
}

TEST_F(ConfigFiles, StreamingFileWithoutSectionsOnlyPrintsTheTable) {
  const auto run = chassis.tool({"-U", file("\n\r\n")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, 9), "\nCapture\t");
  for (const auto& t : chassis->transactions()) {
    EXPECT_NE(t.substr(0, 17), "main board write ") << t;  // reads and the switch only
  }
}

}  // namespace
