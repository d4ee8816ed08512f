// A controller that dies mid-commit: the tool killed (SIGKILL, no handler runs) right after
// each memory write of a commit in turn. Whatever it had written, one ordinary run afterwards
// leaves the chassis holding and running the whole document, as the emulator's memory and
// its notes of applies, updates and board resets show, and --diff finds nothing left.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "qvr/document.h"
#include "support.h"

namespace {

namespace doc = qvr::doc;
using qvrtest::runTool;
using qvrtest::ToolRun;

ToolRun tool(const qvrtest::EmulatedChassis& chassis, std::vector<std::string> rest) {
  rest.insert(rest.begin(), "--no-discovery");
  return chassis.tool(std::move(rest));
}

// Two channels on two cards, a streaming record, and the 1G port's address and gateway (its
// register port stays its own; the address is another loopback one, free in the namespace).
std::string crashDocument(const qvrtest::EmulatedChassis& chassis) {
  return "[network]\naddress_1g = 127.0.0.61\nport_1g = " + chassis.port(0, emu::Link::G1) +
         "\ngateway_1g = 127.0.0.9\n[channel 1]\nprogram_number = 101\n[channel 5]\nprogram_number = 105\nmute = 1\n"
         "[stream 3]\nport = 6003\n";
}

std::map<std::string, std::string> checkoutValues(const qvrtest::EmulatedChassis& chassis) {
  const ToolRun run = tool(chassis, {"--checkout", "-"});
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : doc::parseDocument(run.out, "checkout").value.values) values[doc::keyName(key)] = value.text;
  return values;
}

// The tool run at chassis 0 with action, killed (SIGKILL) right after the chassis served its
// nth memory write from now: the chassis answers nothing once that write is done, so the run
// stands where it was, that write made and the next not. Its hold lapses at once after.
void killedAfterWrite(qvrtest::EmulatedChassis& chassis, unsigned n, std::vector<std::string> action) {
  const unsigned at = chassis->memoryWrites(0) + n;
  chassis.faults([&](emu::Faults& f) { f.freezeAfterWrites = at; });
  action.insert(action.begin(), {"-i", chassis.ip(0), "-p", chassis.port(0), "--no-discovery"});
  const ToolRun killed = qvrtest::runInterruptedWhen(
      qvrtest::toolPath(), action, {}, [&] { return chassis->memoryWrites(0) >= at; }, SIGKILL);
  EXPECT_EQ(killed.status, -1) << "the run ended by itself: " << killed.out << killed.err;
  EXPECT_EQ(chassis->memoryWrites(0), at);
  chassis.faults([](emu::Faults& f) { f.holdLapseMs = 1; });
}

// The memory writes the whole commit makes: the sweep below kills it after each of them.
constexpr unsigned kCommitWrites = 13;

TEST(Crash, TheSweepCoversEveryWriteOfTheCommit) {
  qvrtest::EmulatedChassis chassis;
  const std::string file = qvrtest::written("crash", crashDocument(chassis));
  const unsigned before = chassis->memoryWrites(0);
  const ToolRun commit = tool(chassis, {"--commit", file});
  ASSERT_EQ(commit.status, 0) << commit.err;
  EXPECT_EQ(chassis->memoryWrites(0) - before, kCommitWrites);
  EXPECT_TRUE(chassis->untaken(0).empty());
  std::remove(file.c_str());
}

// A run the chassis stops answering part-way says what became of each key: after its first
// memory write, the channels whose writing began are unknown (written in part, not applied)
// and what came after is not written, never a begun channel as not written; after its last
// (the network blocks written, their read-back unanswered, no board reset) the network is
// unknown, never written.
TEST(Crash, ARunCutShortSaysWhatBecameOfEachKey) {
  struct Case {
    unsigned writes;  // memory writes the chassis serves before it stops answering
    std::map<std::string, std::string> states;
  };
  const Case cases[] = {
      {1,
       {{"network address_1g", "not written"},
        {"network gateway_1g", "not written"},
        {"channel 1 program_number", "unknown"},
        {"channel 5 program_number", "unknown"},
        {"channel 5 mute", "unknown"},
        {"stream 3 port", "not written"}}},
      {kCommitWrites,
       {{"network address_1g", "unknown"},
        {"network gateway_1g", "unknown"},
        {"channel 1 program_number", "written"},
        {"channel 5 program_number", "written"},
        {"channel 5 mute", "written"},
        {"stream 3 port", "written"}}},
  };
  for (const Case& c : cases) {
    qvrtest::EmulatedChassis chassis;
    const std::string file = qvrtest::written("crash", crashDocument(chassis));
    const unsigned at = chassis->memoryWrites(0) + c.writes;
    chassis.faults([&](emu::Faults& f) { f.freezeAfterWrites = at; });
    const ToolRun stranded = tool(chassis, {"--commit", file, "--json"});
    EXPECT_EQ(stranded.status, 2) << stranded.err;
    ASSERT_EQ(chassis->memoryWrites(0), at);
    std::map<std::string, std::string> states;
    const nlohmann::json account = nlohmann::json::parse(stranded.out);
    for (const auto& change : account.at("changes")) {
      states[change.at("key").get<std::string>()] = change.at("status").get<std::string>();
    }
    EXPECT_EQ(states, c.states) << "after write " << c.writes << ": " << stranded.out;
    std::remove(file.c_str());
  }
}

// A chassis that stops answering right after the last write of a channel (its settings
// written, its apply byte written): the key is written and not read back, said as replies
// lost, never as busy nor as a value the chassis reads otherwise.
TEST(Crash, ReadBackLostIsSaidAsLoss) {
  qvrtest::EmulatedChassis chassis;
  const std::string file = qvrtest::written("crash", "[channel 5]\nprogram_number = 105\n");
  const unsigned before = chassis->memoryWrites(0);
  qvrtest::EmulatedChassis probe;  // how many writes the channel takes, on a chassis of its own
  const ToolRun full = tool(probe, {"--commit", file});
  ASSERT_EQ(full.status, 0) << full.err;
  const unsigned writes = probe->memoryWrites(0);
  chassis.faults([&](emu::Faults& f) { f.freezeAtReadAfterWrites = before + writes; });
  const ToolRun lost = tool(chassis, {"--commit", file, "--json"});
  EXPECT_EQ(lost.status, 2) << lost.err;
  EXPECT_EQ(chassis->memoryWrites(0), before + writes);
  const nlohmann::json account = nlohmann::json::parse(lost.out);
  ASSERT_EQ(account.at("changes").size(), 1u) << lost.out;
  EXPECT_EQ(account.at("changes")[0].at("status"), "not read back") << lost.out;
  EXPECT_NE(lost.err.find("commit: channel 5 written and applied, not read back (replies lost); "), std::string::npos)
      << lost.err;
  EXPECT_EQ(lost.err.find("busy"), std::string::npos) << lost.err;
  std::remove(file.c_str());
}

class KilledAfterWrite : public testing::TestWithParam<unsigned> {};

TEST_P(KilledAfterWrite, TheNextRunCompletesWhatItBegan) {
  qvrtest::EmulatedChassis chassis;
  const std::string file = qvrtest::written("crash", crashDocument(chassis));
  killedAfterWrite(chassis, GetParam(), {"--commit", file});

  // Every write belongs to a unit begun: the diff names it until a commit completes it.
  const ToolRun pending = tool(chassis, {"--diff", file});
  EXPECT_EQ(pending.status, 3) << pending.out << pending.err;
  EXPECT_NE(pending.out.find("unfinished: "), std::string::npos) << pending.out;
  const ToolRun again = tool(chassis, {"--commit", file});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.rfind("completed what an earlier run left unfinished: ", 0), 0u) << again.out;
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{}) << again.out;
  const auto values = checkoutValues(chassis);
  EXPECT_EQ(values.at("network address_1g"), "127.0.0.61");
  EXPECT_EQ(values.at("network gateway_1g"), "127.0.0.9");
  EXPECT_EQ(values.at("channel 1 program_number"), "101");
  EXPECT_EQ(values.at("channel 5 program_number"), "105");
  EXPECT_EQ(values.at("channel 5 mute"), "1");
  EXPECT_EQ(values.at("stream 3 port"), "6003");
  EXPECT_EQ(chassis->address(0, emu::Link::G1).ip, "127.0.0.61");  // the board took its blocks
  const ToolRun diff = tool(chassis, {"--diff", file});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryWrite, KilledAfterWrite, testing::Range(1u, kCommitWrites + 1));

// The tool killed after the first write of a commit's channel, or of a channel write: the next
// channel write, to another channel, completes the unit first and says so; the chassis then
// holds and runs everything both runs wrote.
TEST(Crash, AChannelWriteCompletesWhatADeadRunBegan) {
  qvrtest::EmulatedChassis chassis;
  const std::string file = qvrtest::written("crash", crashDocument(chassis));
  auto killedAfterFirstWrite = [&](std::vector<std::string> action) {
    killedAfterWrite(chassis, 1, std::move(action));
    EXPECT_FALSE(chassis->untaken(0).empty());
  };
  killedAfterFirstWrite({"--commit", file});
  ToolRun next = tool(chassis, {"-C", "9", "-n", "7"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(next.err.rfind("QVRNetConfigurationTool: completed what an earlier run left unfinished: channel ", 0), 0u)
      << next.err;
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{});

  killedAfterFirstWrite({"-C", "10", "-n", "8"});
  next = tool(chassis, {"-C", "11", "-n", "9"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(next.err, "QVRNetConfigurationTool: completed what an earlier run left unfinished: channel 10\n");
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{});
  const auto values = checkoutValues(chassis);
  EXPECT_EQ(values.at("channel 10 program_number"), "8");
  EXPECT_EQ(values.at("channel 11 program_number"), "9");
  std::remove(file.c_str());
}

// -U and -u note their units as a commit does: killed after a record's first write, or after
// the network blocks before the board reset, they leave the unit to the next run, which
// completes it and says so.
TEST(Crash, StreamingAndNetworkAppliesLeaveTheirUnitsToTheNextRun) {
  qvrtest::EmulatedChassis chassis;
  const std::string streaming = qvrtest::written("crash-stream", "[capture]\nCapture_Num = 5\nIP = 239.1.1.5\n"
                                                 "Port = 6005\nNull_Packed = 0\nNet_Protocol = 0\nEnable_Disanble = 1\n");
  killedAfterWrite(chassis, 1, {"-U", streaming});
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{"stream 5"});
  ToolRun next = tool(chassis, {"-C", "9", "-n", "7"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(next.err, "QVRNetConfigurationTool: completed what an earlier run left unfinished: stream 5\n");
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{});
  EXPECT_EQ(checkoutValues(chassis).at("stream 5 port"), "6005");

  const std::string network = qvrtest::written(
      "crash-network", "IP_1G = " + chassis.ip(0, emu::Link::G1) + "\nPort_1G = " + chassis.port(0, emu::Link::G1) +
                           "\nNetmask_1G = 255.0.0.0\nGateway_1G = 127.0.0.9\nDHCP = 0\nIP_100M = " + chassis.ip(0) +
                           "\nPort_100M = " + chassis.port(0) + "\nNetmask_100M = 255.0.0.0\nGateway_100M = 127.0.0.1\n");
  killedAfterWrite(chassis, 4, {"-u", network});  // the 1G netmask block, the one that changes, the last
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{"network"});
  const std::string other = qvrtest::written("crash-other", "[channel 9]\nprogram_number = 8\n");
  next = tool(chassis, {"--commit", other});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(next.out.rfind("completed what an earlier run left unfinished: network\n", 0), 0u) << next.out;
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{});
  EXPECT_EQ(checkoutValues(chassis).at("network gateway_1g"), "127.0.0.9");
  for (const std::string& f : {streaming, network, other}) std::remove(f.c_str());
}

// An interrupt that comes while the commit's last unit runs (whole, as every unit) ends the
// run as interrupted, 128 + n, with an account that says everything was written: it is never
// swallowed by the unit's end. Once the emulator saw the unit's first write, every reply is
// late, so the unit is still under way when the signal sent then arrives.
TEST(Crash, AnInterruptDuringTheLastUnitStillEndsTheRunAsInterrupted) {
  qvrtest::EmulatedChassis chassis;
  const std::string file = qvrtest::written("last", "[channel 1]\nprogram_number = 101\n");
  const unsigned before = chassis->memoryWrites(0);
  const ToolRun run = qvrtest::runInterruptedWhen(
      qvrtest::toolPath(), {"-i", chassis.ip(0), "-p", chassis.port(0), "--no-discovery", "--commit", file}, {},
      [&] {
        if (chassis->memoryWrites(0) == before) return false;
        chassis.faults([](emu::Faults& f) { f.delayMs = 2; });
        return true;
      },
      SIGINT);
  EXPECT_EQ(run.status, 128 + SIGINT) << run.out << run.err;
  EXPECT_NE(run.err.find("interrupted: commit: channel 1 written and applied; everything was written and taken\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(chassis->appliedCount(0, 1), 1u);
  std::remove(file.c_str());
}

}  // namespace
