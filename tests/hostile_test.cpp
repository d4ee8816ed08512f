// A hostile or broken network: strangers' datagrams, empty, short and duplicated replies,
// discovery floods and tricks, interrupts during writes, and an emulator that stays small and
// does not let a dead client lock it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mailbox/mailbox.h"
#include "qvr/chassis.h"
#include "protocol/mailbox_registers.h"
#include "protocol/main_board_registers.h"
#include "protocol/streaming_layout.h"
#include "support.h"
#include "chassis/chassis_types.h"
#include "transport/transport.h"

namespace {

using qvrtest::runTool;
using qvrtest::ToolRun;

std::size_t registerRequests(const qvrtest::EmulatedChassis& chassis) {
  std::size_t n = 0;
  for (const auto& d : chassis.received()) n += d.size() == 64 ? 1 : 0;
  return n;
}

// A UDP echo service on loopback: every datagram goes back to its sender as it came.
class EchoService {
 public:
  EchoService() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.9", &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      std::uint8_t buf[2048];
      for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0 || stop_) return;
        sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      }
    });
  }
  ~EchoService() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A service that sends every request back is no chassis: whatever the action reads or writes,
// it ends with status 2 saying so, never with sixteen lit lamps or a busy chassis; the library
// says NotTheProtocol.
TEST(Hostile, AnEchoServiceIsNoChassis) {
  EchoService echo;
  const std::string says = "QVRNetConfigurationTool: 127.0.0.9:" + echo.port() +
                           " sends each request back as it came: it does not speak the protocol\n";
  const std::vector<std::vector<std::string>> actions{
      {"-Z"}, {"-C", "5", "-G"}, {"-C", "5", "-n", "9"}, {"--checkout", "-"}, {"-T", "--no-discovery"}};
  for (const std::vector<std::string>& action : actions) {
    std::vector<std::string> args{"-i", "127.0.0.9", "-p", echo.port()};
    args.insert(args.end(), action.begin(), action.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2) << action[0] << run.out << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << action[0] << ": " << run.err;
  }
  qvr::Chassis chassis("127.0.0.9", static_cast<std::uint16_t>(std::stoi(echo.port())));
  const auto lamps = chassis.lamps();
  ASSERT_FALSE(lamps.stops.empty());
  EXPECT_EQ(lamps.stops.front().kind, qvr::Stop::Kind::NotTheProtocol);
  const auto health = chassis.health();
  ASSERT_FALSE(health.stops.empty());
  EXPECT_EQ(health.stops.front().kind, qvr::Stop::Kind::NotTheProtocol);
}

// Only the device answers: each action prints what it prints on a healthy chassis, ends with
// 0, and sends the chassis exactly the requests it sends a healthy one (none went elsewhere).
TEST(Hostile, RepliesFromStrangersAndBrokenDatagramsAreNotTaken) {
  struct Case {
    const char* name;
    void (*faults)(emu::Faults&);
  };
  const Case cases[] = {
      {"a stranger's look-alike before each reply", [](emu::Faults& f) { f.strangerBeforeReply = true; }},
      {"an empty datagram before each reply", [](emu::Faults& f) { f.junkBeforeReply = 1; }},
      {"a 3-byte datagram before each reply", [](emu::Faults& f) { f.junkBeforeReply = 4; }},
      {"every reply twice", [](emu::Faults& f) { f.duplicateReplies = true; }},
      {"a copy of each reply after the next request", [](emu::Faults& f) { f.lateCopies = true; }},
  };
  for (const std::vector<std::string>& action : {std::vector<std::string>{"-Z"}, {"-C", "5", "-G"}}) {
    qvrtest::EmulatedChassis chassis;
    chassis->setLampWord(0, 0xA55A);
    std::vector<std::string> args{"-i", chassis.ip(), "-p", chassis.port()};
    args.insert(args.end(), action.begin(), action.end());
    const ToolRun healthy = runTool(args);
    ASSERT_EQ(healthy.status, 0);
    const std::size_t requests = registerRequests(chassis);
    for (const Case& c : cases) {
      chassis.faults(c.faults);
      chassis->clearEvents();
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.out, healthy.out) << c.name << " " << action[0];
      EXPECT_EQ(run.status, 0) << c.name << " " << action[0] << run.err;
      // A copy that arrives after the next request was sent is set aside unless it carries
      // that request's header: a status poll repeated, which may cost a poll more.
      if (c.faults != cases[3].faults && c.faults != cases[4].faults) {
        EXPECT_EQ(registerRequests(chassis), requests) << c.name << " " << action[0];
      }
      EXPECT_TRUE(chassis->violations().empty()) << c.name;
    }
  }
}

// Discovery takes replies only from the address they name, judges every datagram on its own
// bytes, and waits at most three seconds whatever arrives.
TEST(Hostile, DiscoveryIsBoundedAndJudgesEachDatagramAlone) {
  struct Case {
    const char* name;
    void (*faults)(emu::Faults&);
    double seconds;
  };
  const Case cases[] = {
      // The drip goes on for 10 s: a wait it extended would end past that. (A healthy run takes
      // about 1.1 s; the margin is for a loaded machine.)
      {"a rejected datagram every 0.5 s", [](emu::Faults& f) { f.discoveryDripMs = 500; }, 6.0},
      // These only need to end: the listing equal to the healthy one shows nothing was taken.
      {"sixteen strangers naming other addresses", [](emu::Faults& f) { f.discoveryStrangers = 16; }, 6.0},
      {"an oversized reply, a rejected one and a short one after it", [](emu::Faults& f) { f.discoveryTricks = true; },
       6.0},
  };
  qvrtest::EmulatedChassis chassis;
  const ToolRun healthy = runTool({"-c"});
  ASSERT_EQ(healthy.status, 0);
  for (const Case& c : cases) {
    chassis.faults(c.faults);
    const ToolRun run = runTool({"-c"});
    EXPECT_EQ(run.out, healthy.out) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_LT(run.seconds, c.seconds) << c.name;
  }
  // The discovering actions too: the table of the chassis given, not of the strangers.
  chassis.faults([](emu::Faults& f) { f.discoveryStrangers = 16; });
  const ToolRun table = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-T"});
  EXPECT_EQ(table.status, 0);
  EXPECT_LT(table.seconds, 6.0);  // ends; its table below is the chassis's own
  EXPECT_EQ(table.out.find("127.0.0.10"), std::string::npos);
}

// An interrupt during a write: the write stops between settings, exclusive access is released
// (card, then main board), one line says what was and was not written, status 128 + signal;
// the next writer gets the chassis at once.
TEST(Hostile, InterruptedWritesLeaveTheChassisUsable) {
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = true; });
  const std::string streaming = testing::TempDir() + "qvr-interrupt-" + std::to_string(getpid()) + ".conf";
  {
    std::ofstream out(streaming);
    for (int c = 0; c < 16; ++c) {
      out << "[capture]\nCapture_Num = " << c << "\nIP = 239.2.0." << c
          << "\nPort = 5000\nNull_Packed = 0\nNet_Protocol = 0\nEnable_Disanble = 1\n";
    }
  }
  // The signal goes once the chassis saw the run's first or second memory write (not at a
  // time after start, which a slow start-up could reach before the tool takes signals).
  struct Case {
    std::vector<std::string> action;
    std::size_t writes;
    int signal;
  };
  const Case cases[] = {
      {{"-C", "5", "-N", "studioB", "-n", "7", "-s", "300,301,302,303"}, 1, SIGINT},
      {{"-C", "5", "-N", "studioB", "-n", "7", "-s", "300,301,302,303"}, 2, SIGTERM},
      {{"-C", "5", "-D"}, 1, SIGHUP},
      {{"-U", streaming}, 1, SIGINT},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-i", chassis.ip(), "-p", chassis.port()};
    args.insert(args.end(), c.action.begin(), c.action.end());
    chassis->clearEvents();
    const auto written = [&] {
      std::size_t n = 0;
      for (const std::string& t : chassis->transactions()) {
        n += t.find(" write ") != std::string::npos && t.find("monopolize") == std::string::npos;
      }
      return n >= c.writes;
    };
    const ToolRun run = qvrtest::runInterruptedWhen(qvrtest::toolPath(), args, {}, written, c.signal);
    EXPECT_EQ(run.status, 128 + c.signal) << c.action[0] << " " << run.err;
    EXPECT_EQ(run.err.rfind("QVRNetConfigurationTool: interrupted: ", 0), 0u) << run.err;
    EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "") << c.action[0];
    EXPECT_EQ(chassis->exclusiveHolder(0, 1), "") << c.action[0];
    // Released, the next writer takes the chassis on its first try: one take of the main
    // board, no busy polling before it.
    chassis->clearEvents();
    const ToolRun next = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-m", "1"});
    EXPECT_EQ(next.status, 0) << next.out;
    const auto t = chassis->transactions();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "main board monopolize write 0x0000 = 00 (exclusive access released)");
  }
  std::remove(streaming.c_str());
}

// -U interrupted while it reads the table back: it says that its section was written and
// applied, and that the table was not read back whole (not "nothing was written"). One
// section and a slow host: the read-back is most of the run.
TEST(Hostile, StreamingApplyInterruptedDuringItsReadBackSaysWhatItApplied) {
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) { f.hostWorkPolls = 6; });
  const std::string streaming = testing::TempDir() + "qvr-readback-" + std::to_string(getpid()) + ".conf";
  std::ofstream(streaming) << "[capture]\nCapture_Num = 5\nIP = 239.2.0.5\nPort = 5000\nNull_Packed = 0\n"
                              "Net_Protocol = 0\nEnable_Disanble = 1\n";
  // The signal goes once the chassis saw the section's update byte and then a read of the table.
  const auto readingBack = [&] {
    const auto t = chassis->transactions();
    const auto update = std::find_if(t.begin(), t.end(), [](const std::string& x) {
      return x.rfind("main board write 0xFF08", 0) == 0;
    });
    return update != t.end() && std::any_of(update, t.end(), [](const std::string& x) {
      return x.find(" read ") != std::string::npos;
    });
  };
  const ToolRun run = qvrtest::runInterruptedWhen(
      qvrtest::toolPath(), {"-i", chassis.ip(), "-p", chassis.port(), "-U", streaming, "--no-discovery"}, {},
      readingBack, SIGINT);
  std::remove(streaming.c_str());
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(run.err, "QVRNetConfigurationTool: interrupted: streaming settings of channels 5 written and applied; "
                     "the table was not read back whole\n");
  namespace st = qvr::streaming;
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, static_cast<std::uint16_t>(st::recordAddress(5) + st::kDestination), 4),
            (qvrtest::Bytes{239, 2, 0, 5}));
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
}

// -U interrupted mid-file: the sections before the interrupt were written and applied (each
// whole), the rest were not, and the message names both. Replies 5 ms late make each section
// take at least 140 ms (four transactions of seven exchanges), so an interrupt at 1 s lands
// among the sixteen.
TEST(Hostile, StreamingApplyInterruptedMidFileNamesTheSectionsNotWritten) {
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) { f.delayMs = 5; });
  const std::string streaming = testing::TempDir() + "qvr-midfile-" + std::to_string(getpid()) + ".conf";
  {
    std::ofstream out(streaming);
    for (int c = 0; c < 16; ++c) {
      out << "[capture]\nCapture_Num = " << c << "\nIP = 239.2.0." << c
          << "\nPort = 5000\nNull_Packed = 0\nNet_Protocol = 0\nEnable_Disanble = 1\n";
    }
  }
  // The signal goes once the chassis saw three sections' update bytes.
  const auto threeApplied = [&] {
    int n = 0;
    for (const std::string& x : chassis->transactions()) n += x.rfind("main board write 0xFF08", 0) == 0;
    return n >= 3;
  };
  const ToolRun run = qvrtest::runInterruptedWhen(
      qvrtest::toolPath(), {"-i", chassis.ip(), "-p", chassis.port(), "-U", streaming, "--no-discovery"}, {},
      threeApplied, SIGINT);
  std::remove(streaming.c_str());
  EXPECT_EQ(run.status, 128 + SIGINT);
  std::vector<std::string> updated;
  char update[32];
  for (const std::string& t : chassis->transactions()) {
    for (int c = 0; c < 16; ++c) {
      std::snprintf(update, sizeof update, "main board write 0x%04X = %02X", qvr::mainboard::kChannelUpdateByte, c);
      if (t == update) updated.push_back(std::to_string(c));
    }
  }
  ASSERT_LT(updated.size(), 16u);
  std::string written, left;
  for (std::size_t c = 0; c < 16; ++c) {
    if (c < updated.size()) {
      EXPECT_EQ(updated[c], std::to_string(c));
      written += " " + std::to_string(c);
    } else {
      left += " " + std::to_string(c);
    }
  }
  EXPECT_EQ(run.err, "QVRNetConfigurationTool: interrupted: streaming settings " +
                         (written.empty() ? std::string("of no channel") : "of channels" + written) +
                         " written and applied; sections of channels" + left + " not written\n");
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
}

// A second signal ends the run at once, even while it waits out a host another user holds.
TEST(Hostile, SecondSignalEndsAtOnce) {
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = true; });
  DeviceLink link;
  openDevice(link, chassis.ip().c_str(), std::stoi(chassis.port()));
  ASSERT_EQ(exclusiveSwitch(link, Target::mainBoard(), qvr::mailbox::kExclusiveTake), qvr::Outcome::Done);  // this process holds the main board
  // Two signals once the run is waiting (the chassis saw its first datagram): it ends long
  // before the 5 s wait it would otherwise finish.
  chassis->clearEvents();
  const ToolRun run = qvrtest::runInterruptedWhen(qvrtest::toolPath(),
                                                  {"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-m", "1"}, {},
                                                  [&] { return !chassis.received().empty(); }, SIGTERM, 2);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_LT(run.seconds, 3.0);  // the wait is 5 s; the rest is room for a loaded machine
  qvrtest::resetToolState();
}

// The emulator stays small whatever the traffic, lets a hold lapse whose holder went silent,
// and drops a transaction its client abandoned.
TEST(Hostile, EmulatorKeepsABoundedLogAndNoDeadHolds) {
  qvrtest::EmulatedChassis chassis(1, [](int, emu::ChassisSetup& c) {
    c.faults.exclusiveEnforced = true;
    c.faults.holdLapseMs = 300;
  });
  chassis->keepEvents(1000);
  DeviceLink link;
  openDevice(link, chassis.ip().c_str(), std::stoi(chassis.port()));
  std::uint8_t word[4];
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(udp_REG64_rd(link, 0x401C, 2, word));
  EXPECT_EQ(chassis->events().size(), 1000u);
  chassis->keepEvents(emu::kDefaultEventLimit);

  // A holder that went silent: its hold lapses, and another writer gets the chassis.
  ASSERT_EQ(exclusiveSwitch(link, Target::mainBoard(), qvr::mailbox::kExclusiveTake), qvr::Outcome::Done);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const ToolRun writer = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-m", "1"});
  EXPECT_EQ(writer.status, 0) << writer.out;
  bool lapsed = false;
  for (const auto& e : chassis->events()) lapsed = lapsed || e.text.find("lapsed after 300 ms") != std::string::npos;
  EXPECT_TRUE(lapsed);

  // A transaction whose client went away after its command is dropped after 0.5 s.
  chassis.faults([](emu::Faults& f) { f.holdLapseMs = 0; });
  const std::uint8_t command[4] = {qvr::mailbox::HOST_CMD_READ, 4, 0x01, 0x00};
  ASSERT_TRUE(udp_REG64_wt(link, qvr::mailbox::HOST_CMD_REG, 4, command));
  link.udpfd = udpClose(link.udpfd);  // the client goes away
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const ToolRun lamps = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-t"});
  EXPECT_EQ(lamps.status, 0) << lamps.out;
  qvrtest::resetToolState();
}

}  // namespace

namespace {

// The clients an enforcing emulator refused: each forgotten after its lapse, and never more
// than RefusedClients::kMax kept, however many strangers come.
TEST(Hostile, EmulatorForgetsRefusedClientsAndKeepsABoundedFew) {
  emu::RefusedClients refused;
  const auto t0 = emu::RefusedClients::Clock::now();
  const std::chrono::milliseconds lapse(1000);
  for (int i = 0; i < 10000; ++i) refused.add("127.0.0.1:" + std::to_string(i), t0);
  EXPECT_EQ(refused.size(), emu::RefusedClients::kMax);
  EXPECT_FALSE(refused.contains("127.0.0.1:0", t0, lapse));  // the oldest went first
  EXPECT_TRUE(refused.contains("127.0.0.1:9999", t0, lapse));
  refused.remove("127.0.0.1:9999");  // it wrote again
  EXPECT_FALSE(refused.contains("127.0.0.1:9999", t0, lapse));
  EXPECT_FALSE(refused.contains("127.0.0.1:9998", t0 + std::chrono::milliseconds(1001), lapse));
  EXPECT_EQ(refused.size(), 0u);  // the lapse forgot them all
}

}  // namespace

namespace {

// Replies from another port of the device's address move the endpoint there (devices answer
// so), which lets any sender at that address take a session over. The release still goes to
// the port the run started with: the chassis is left free. Chassis 1 stands for the sender:
// the same address, another port.
TEST(Hostile, SessionMovedToAnotherPortStillReleasesTheChassis) {
  qvrtest::EmulatedChassis chassis(2, [](int n, emu::ChassisSetup& c) {
    if (n == 1) c.ports[0].ip = "127.0.0.2";
  });
  ASSERT_EQ(chassis.ip(0), chassis.ip(1));
  DeviceLink link;
  qvrtest::StdoutCapture out;
  openDevice(link, chassis.ip(0).c_str(), std::stoi(chassis.port(0)));
  const bool granted = withExclusiveAccess(link, 1, [&] {
    EXPECT_NE(chassis->exclusiveHolder(0, emu::kMainBoard), "");
    EXPECT_NE(chassis->exclusiveHolder(0, 1), "");
    link.udpsockaddr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(chassis.port(1))));  // as a forged reply does
  });
  EXPECT_TRUE(granted);
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  EXPECT_EQ(chassis->exclusiveHolder(0, 1), "");
  EXPECT_EQ(out.take(), "");
  EXPECT_TRUE(link.failures.empty());
}

}  // namespace
