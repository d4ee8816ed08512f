// Several tool runs at once against one chassis whose hosts enforce exclusive access: each
// run either writes all it was asked or nothing, says which, and ends accordingly; the
// channel afterwards holds exactly one writer's settings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mailbox/mailbox.h"
#include "protocol/channel_block.h"
#include "protocol/mailbox_registers.h"
#include "protocol/register_datagram.h"
#include "protocol/relay_window.h"
#include "protocol/streaming_layout.h"
#include "support.h"
#include "transport/transport.h"

namespace {

using qvrtest::runTool;
using qvrtest::ToolRun;

const std::string kRefused = "\nExclusive access to the chassis could not be taken: nothing was written\n";

std::string kBusy(qvrtest::EmulatedChassis& chassis) {
  return "QVRNetConfigurationTool: chassis " + chassis.ip() + ":" + chassis.port() +
         " is busy: another client holds exclusive access\n";
}

// On failure, what the chassis noted besides datagrams: who took, released or was refused
// what, in order.
void showChassisNotes(emu::Emulator& e) {
  for (const auto& ev : e.events()) {
    if (ev.kind != emu::EventKind::Received && ev.kind != emu::EventKind::Sent) std::fprintf(stderr, "%s\n", ev.text.c_str());
  }
}

std::string nameOf(int writer) { return "writer " + std::to_string(writer); }

std::string pids(int w) {
  const int pmt = 1000 + 10 * w;
  return std::to_string(pmt) + "," + std::to_string(pmt + 1) + "," + std::to_string(pmt + 2) + "," +
         std::to_string(pmt + 3);
}

// Writer w sets three fields of channel 5 that are written separately: its program name,
// program number and PIDs, each its own.
std::vector<std::string> writerArgs(qvrtest::EmulatedChassis& chassis, int w) {
  return {"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-N", nameOf(w),
          "-n", std::to_string(100 + w), "-s", pids(w)};
}

// The report lines that writer w's settings produce.
std::vector<std::string> linesOf(int w) {
  const int pid = 1000 + 10 * w;
  return {"programName : " + nameOf(w) + "\n", "programNumber : " + std::to_string(100 + w) + "\n",
          "pmt pcr vpid apid : " + std::to_string(pid) + " " + std::to_string(pid + 1) + " " +
              std::to_string(pid + 2) + " " + std::to_string(pid + 3) + "\n"};
}

bool showsAll(const std::string& report, int w) {
  for (const auto& line : linesOf(w)) {
    if (report.find(line) == std::string::npos) return false;
  }
  return true;
}

bool showsAny(const std::string& report, int w) {
  for (const auto& line : linesOf(w)) {
    if (report.find(line) != std::string::npos) return true;
  }
  return false;
}

// Of eight runs, every other one reads the channel (-C 5 -G) while the others write it.
// A run whose opening release met the card's relay busy (another run's access in it) to the
// end of its wait: it names the relay, and both causes it cannot tell apart.
const std::string kRelayBusy = "QVRNetConfigurationTool: the relay of capture card 1 stays busy: another client may be "
                               "using it, or the card does not answer\n";

bool isReader(int runs, int w) { return runs >= 8 && w % 2 == 1; }

class ConcurrentWriters : public testing::TestWithParam<int> {};

TEST_P(ConcurrentWriters, AllOrNothingAndOneWriterRemains) {
  const int writers = GetParam();
  qvrtest::EmulatedChassis chassis;

  std::vector<ToolRun> runs(static_cast<std::size_t>(writers));
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // The writers start 25 ms apart, and so still overlap for most of their second. Started
    // in the same instant, they all meet in the card's shared relay window during their
    // opening release, before anyone holds the main board; each whose access the window
    // refuses sees its relay stay busy and leaves the card alone, as the tool does with a
    // relay that gives up, and in a rare run none is left to write.
    threads.emplace_back([&, w] {
      std::this_thread::sleep_for(std::chrono::milliseconds(25 * w));
      runs[static_cast<std::size_t>(w)] =
          isReader(writers, w) ? runTool({"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-G"})
                               : runTool(writerArgs(chassis, w));
    });
  }
  for (auto& t : threads) t.join();

  int wrote = 0;
  for (int w = 0; w < writers; ++w) {
    const ToolRun& run = runs[static_cast<std::size_t>(w)];
    SCOPED_TRACE(nameOf(w) + " printed:\n" + run.out);
    EXPECT_LT(run.seconds, 120.0);  // bounded: every wait of every run ends
    // Shut out, it says so: busy (another run held the chassis for the whole of its wait),
    // refused exclusive access, or the card's relay held by another run to the end of its
    // wait (the card is then left alone).
    if (isReader(writers, w)) {
      // A reader shows the channel as it was before every writer, or whole as one writer
      // left it: never part of one writer's settings, never two writers'.
      if (run.err == kBusy(chassis) || run.err == kRelayBusy) {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 2);
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.err;
      int shown = 0;
      for (int v = 0; v < writers; ++v) {
        if (isReader(writers, v)) continue;
        if (showsAny(run.out, v)) {
          EXPECT_TRUE(showsAll(run.out, v)) << "part of " << nameOf(v) << "'s settings";
          ++shown;
        }
      }
      EXPECT_LE(shown, 1);
      continue;
    }
    if (run.err == kBusy(chassis) || run.err == kRelayBusy || run.out.find(kRefused) != std::string::npos ||
        run.err == "QVRNetConfigurationTool: capture card 1 does not answer\n") {
      // Shut out: says so, shows no report, and fails.
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out.find("programName"), std::string::npos);
    } else {
      // Written: its report shows all its settings, as the card applied them. It ends with 0,
      // or with 2 when one of its opening releases could not reach a processor another run
      // was holding at that moment.
      ++wrote;
      EXPECT_TRUE(showsAll(run.out, w));
      EXPECT_TRUE(run.status == 0 || run.status == 2) << run.status;
    }
  }
  EXPECT_GE(wrote, 1);

  // Afterwards the channel holds one writer's three settings, and none of another's.
  const ToolRun after = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-G"});
  EXPECT_EQ(after.status, 0) << after.err;
  int owners = 0;
  for (int w = 0; w < writers; ++w) {
    if (isReader(writers, w)) continue;
    if (showsAll(after.out, w)) {
      ++owners;
    } else {
      EXPECT_FALSE(showsAny(after.out, w)) << nameOf(w) << " left part of its settings:\n" << after.out;
    }
  }
  EXPECT_EQ(owners, 1) << after.out;
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  EXPECT_EQ(chassis->exclusiveHolder(0, 1), "");
  if (HasFailure()) showChassisNotes(*chassis);
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentWriters, testing::Values(2, 8),
                         [](const testing::TestParamInfo<int>& p) { return std::to_string(p.param); });

// Streaming destinations: writer w sends channel c to 239.2.w.c, port 6000 + w, over all
// sixteen sections of its file; the main board's records afterwards are one writer's.
class ConcurrentStreamingWriters : public testing::TestWithParam<int> {};

TEST_P(ConcurrentStreamingWriters, AllSixteenRecordsComeFromOneWriter) {
  const int writers = GetParam();
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = true; });

  std::vector<std::string> files;
  for (int w = 0; w < writers; ++w) {
    // Named by this process too: the suite's other instance of this test runs at the same time,
    // and a writer once read the other's file as it was rewritten or removed (status 1).
    files.push_back(testing::TempDir() + "qvr-streaming-" + std::to_string(getpid()) + "-" + std::to_string(w) +
                    ".conf");
    std::ofstream out(files.back());
    for (int c = 0; c < 16; ++c) {
      out << "[capture]\nCapture_Num = " << c << "\nIP = 239.2." << w << "." << c << "\nPort = " << 6000 + w
          << "\nNull_Packed = 0\nNet_Protocol = 0\nEnable_Disanble = 1\n";
    }
  }
  std::vector<ToolRun> runs(static_cast<std::size_t>(writers));
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      runs[static_cast<std::size_t>(w)] =
          runTool({"-i", chassis.ip(), "-p", chassis.port(), "-U", files[static_cast<std::size_t>(w)]});
    });
  }
  for (auto& t : threads) t.join();

  std::vector<bool> wrote(static_cast<std::size_t>(writers));
  for (int w = 0; w < writers; ++w) {
    const ToolRun& run = runs[static_cast<std::size_t>(w)];
    SCOPED_TRACE("streaming writer " + std::to_string(w) + " printed:\n" + run.out);
    EXPECT_LT(run.seconds, 120.0);  // bounded: every wait of every run ends
    wrote[static_cast<std::size_t>(w)] = run.out.find(kRefused) == std::string::npos && run.err != kBusy(chassis);
    // Shut out ends with 2; a writer ends with 0, or 2 when a release found the host busy.
    if (!wrote[static_cast<std::size_t>(w)]) {
      EXPECT_EQ(run.status, 2);
    }
    EXPECT_TRUE(run.status == 0 || run.status == 2) << run.status;
    std::remove(files[static_cast<std::size_t>(w)].c_str());
  }

  namespace st = qvr::streaming;
  auto recordOf = [&](int c) {
    return chassis->memory(0, emu::kMainBoard, static_cast<std::uint16_t>(st::recordAddress(c)), st::kRecordSize);
  };
  const auto first = recordOf(0);
  const int owner = first[4];  // 239.2.w.0
  if (owner >= writers) {
    ADD_FAILURE() << "channel 0 holds no writer's destination";
    showChassisNotes(*chassis);
    return;
  }
  EXPECT_TRUE(wrote[static_cast<std::size_t>(owner)]);
  for (int c = 0; c < 16; ++c) {
    const auto record = recordOf(c);
    EXPECT_EQ(qvrtest::Bytes(record.begin() + st::kDestination, record.begin() + st::kDestination + 4),
              (qvrtest::Bytes{239, 2, static_cast<std::uint8_t>(owner), static_cast<std::uint8_t>(c)}))
        << "channel " << c;
    EXPECT_EQ(record[st::kPort] * 256 + record[st::kPort + 1], 6000 + owner) << "channel " << c;
  }
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  if (HasFailure()) showChassisNotes(*chassis);
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentStreamingWriters, testing::Values(2, 8),
                         [](const testing::TestParamInfo<int>& p) { return std::to_string(p.param); });

// While another client holds the main board, every action that takes exclusive access (a
// channel writer and reader, a streaming writer, the streaming table) tries again for its
// --wait and then says the chassis is busy: no report line, status 2, no byte changed, and
// the card never reached (it is only taken under the main board). Once the hold ends, the
// next run is served.
class HeldChassis : public qvrtest::DeviceTest {
 protected:
  HeldChassis() : DeviceTest(false) {}
};

TEST_F(HeldChassis, EveryActionWaitsThenSaysBusyAndTouchesNothing) {
  chassis.faults([](emu::Faults& f) {
    f.exclusiveEnforced = true;
    f.holdLapseMs = 0;  // this process's hold must outlast the runs, silent as it is
  });
  ASSERT_EQ(exclusiveSwitch(link, target(), qvr::mailbox::kExclusiveTake), qvr::Outcome::Done);  // this process holds the main board
  std::vector<qvrtest::Bytes> before;
  for (int p : {emu::kMainBoard, 1}) before.push_back(chassis->memory(0, p, 0, 0x10000));
  const std::size_t transactionsBefore = chassis->transactions().size();

  const std::string file = testing::TempDir() + "qvr-held-" + std::to_string(getpid()) + ".conf";
  std::ofstream(file) << "[capture]\nCapture_Num = 5\nIP = 239.9.9.9\nPort = 9\nNull_Packed = 0\n"
                         "Net_Protocol = 0\nEnable_Disanble = 1\n";
  const std::string network = testing::TempDir() + "qvr-held-network-" + std::to_string(getpid()) + ".conf";
  std::ofstream(network) << "IP_100M = 127.0.0.12\nPort_100M = 5442\nNetmask_100M = 255.0.0.0\nGateway_100M = 127.0.0.1\n"
                            "DHCP = 0\nIP_1G = 127.0.0.13\nPort_1G = 5442\nNetmask_1G = 255.0.0.0\nGateway_1G = 127.0.0.1\n";
  struct Case {
    std::vector<std::string> args;
    double wait;
    bool json;
  };
  const std::vector<Case> cases = {
      {{"-C", "5", "-N", "intruder", "-n", "9", "--wait", "1"}, 1, false},
      {{"-C", "5", "-G", "--wait", "2"}, 2, false},
      {{"-U", file, "--wait", "1"}, 1, false},
      {{"-u", network, "--wait", "1"}, 1, false},
      {{"-T", "--no-discovery", "--wait", "0"}, 0, false},
      {{"-t", "--no-discovery", "--json", "--wait", "1"}, 1, true},
  };
  std::vector<ToolRun> runs(cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      std::vector<std::string> args{"-i", chassis.ip(), "-p", chassis.port()};
      args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
      runs[i] = runTool(args);
    });
  }
  for (auto& t : threads) t.join();
  std::remove(file.c_str());
  std::remove(network.c_str());

  const std::string busy = kBusy(chassis);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].args[0] + " " + cases[i].args[1]);
    const ToolRun& run = runs[i];
    EXPECT_EQ(run.err, busy);
    EXPECT_EQ(run.status, 2);
    // It waited its --wait, and no longer than that, its own work and a margin.
    EXPECT_GE(run.seconds, cases[i].wait);
    EXPECT_LT(run.seconds, cases[i].wait + 3.0);
    if (cases[i].json) {
      EXPECT_NE(run.out.find("\"kind\": \"busy\""), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("\"port100M\""), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, "");  // no report line from a read without the grant
    }
  }
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0, 0x10000), before[0]);
  EXPECT_EQ(chassis->memory(0, 1, 0, 0x10000), before[1]);
  const auto t = chassis->transactions();
  for (std::size_t i = transactionsBefore; i < t.size(); ++i) {
    EXPECT_EQ(t[i].find("card"), std::string::npos) << t[i];
  }
  EXPECT_EQ(chassis->exclusiveHolder(0, 1), "");

  // The hold ends: the next reader is served at once.
  ASSERT_EQ(exclusiveSwitch(link, target(), qvr::mailbox::kExclusiveRelease), qvr::Outcome::Done);
  const ToolRun served = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-G", "--wait", "0"});
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_NE(served.out.find("programName : "), std::string::npos);
}

}  // namespace

namespace {

// The document's actions and the channel reset, while another client holds the main board:
// busy, nothing written, no document printed; the reset's relay is the holder's, and the
// run says busy, not that the card does not answer.
TEST_F(HeldChassis, DocumentActionsAndResetsSayBusy) {
  chassis.faults([](emu::Faults& f) {
    f.exclusiveEnforced = true;
    f.holdLapseMs = 0;
  });
  ASSERT_EQ(exclusiveSwitch(link, target(), qvr::mailbox::kExclusiveTake), qvr::Outcome::Done);
  const std::string file = testing::TempDir() + "qvr-held-doc-" + std::to_string(getpid()) + ".conf";
  std::ofstream(file) << "[channel 5]\nprogram_number = 42\n";
  const std::string busy = kBusy(chassis);
  const std::vector<std::string> device{"-i", chassis.ip(), "-p", chassis.port(), "--no-discovery", "--wait", "0"};
  auto run = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), device.begin(), device.end());
    return runTool(rest);
  };
  const ToolRun checkout = run({"--checkout", "-"});
  EXPECT_EQ(checkout.err, busy);
  EXPECT_EQ(checkout.out, "");
  EXPECT_EQ(checkout.status, 2);
  const ToolRun commit = run({"--commit", file, "--json"});
  EXPECT_EQ(commit.err, busy);
  EXPECT_NE(commit.out.find("\"written\": false"), std::string::npos) << commit.out;
  EXPECT_EQ(commit.status, 2);
  const ToolRun reset = run({"-d", "3"});
  EXPECT_EQ(reset.out, "Reset channel failed\n");
  EXPECT_EQ(reset.err, busy);
  EXPECT_EQ(reset.status, 2);
  EXPECT_EQ(chassis->appliedCount(0, 3), 0u);
  EXPECT_EQ(chassis->memory(0, 1, qvr::channel::blockBase(5) + qvr::channel::kProgramNumber, 1), qvrtest::Bytes{6});
  std::remove(file.c_str());
}

// --wait 0 is one try: while another client holds the main board, the run polls its host
// for one take's worth (at most the busy-poll limit) and says busy, without trying again.
TEST_F(HeldChassis, WaitZeroIsOneTry) {
  chassis.faults([](emu::Faults& f) {
    f.exclusiveEnforced = true;
    f.holdLapseMs = 0;
  });
  ASSERT_EQ(exclusiveSwitch(link, target(), qvr::mailbox::kExclusiveTake), qvr::Outcome::Done);
  chassis->clearEvents();
  const ToolRun run = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-G", "--wait", "0"});
  EXPECT_EQ(run.err, kBusy(chassis));
  qvr::regdgram::Datagram poll{};
  qvr::regdgram::putHeader(poll, qvr::regdgram::kDirectionRead, qvr::mailbox::HOST_CMD_REG);
  std::size_t polls = 0;
  for (const qvrtest::Bytes& d : chassis.received()) polls += std::equal(poll.begin(), poll.begin() + 4, d.begin());
  EXPECT_GT(polls, 0u);
  EXPECT_LE(polls, 100u);  // one take: the busy-poll limit
}

// A card whose relay stays busy: the run says so without asserting a cause it cannot know,
// and while the relay reads busy it is only polled: one relay command in the whole run,
// however long the wait.
TEST(Contention, ARelayThatStaysBusyIsPolledNotCommanded) {
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) { f.relayAlwaysBusy = true; });
  for (const char* wait : {"0", "1"}) {
    chassis->clearEvents();
    const ToolRun run = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-C", "5", "-G", "--wait", wait});
    EXPECT_EQ(run.err, "QVRNetConfigurationTool: the relay of capture card 1 stays busy: another client may be "
                       "using it, or the card does not answer\n")
        << wait;
    EXPECT_EQ(run.status, 2) << wait;
    // Register writes to card 1's relay command register (0x1400): the first release's only.
    int commands = 0;
    for (const qvrtest::Bytes& d : chassis.received()) {
      qvr::regdgram::Datagram request{};
      qvr::regdgram::putHeader(request, qvr::regdgram::kDirectionWrite, qvr::relay::commandRegister(1));
      if (d.size() >= 4 && std::equal(request.begin(), request.begin() + 4, d.begin())) ++commands;
    }
    EXPECT_EQ(commands, 1) << wait;
  }
}

// A lone client whose replies are lost is never told the chassis is busy: each of the first
// replies of a channel report lost in turn, the run reads whole or says what failed.
TEST(Contention, LossIsNeverCalledBusy) {
  constexpr int kDrops = 12;
  qvrtest::EmulatedChassis chassis(kDrops, [](int n, emu::ChassisSetup& config) {
    config.faults.dropReplies = {static_cast<unsigned>(n + 1)};
  });
  std::vector<std::vector<std::string>> lines(kDrops, {"-C", "5", "-G", "--wait", "0"});
  const std::vector<ToolRun> runs = qvrtest::runEachAtOnce(chassis, lines);
  for (int n = 0; n < kDrops; ++n) {
    EXPECT_EQ(runs[n].err.find("is busy"), std::string::npos) << "reply " << n + 1 << " lost: " << runs[n].err;
  }
}

}  // namespace
