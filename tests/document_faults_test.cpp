// The chassis document under faults and other clients: a commit stopped anywhere says what it
// wrote, as the emulator's memory shows it, and the same commit run again completes it; a
// checkout is whole or says so; values a chassis can hold round-trip; another chassis's
// addresses are never taken over unasked.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvr/document.h"
#include "protocol/byte_order.h"
#include "protocol/channel_block.h"
#include "protocol/network_blocks.h"
#include "qvr/chassis.h"
#include "support.h"

namespace {

namespace doc = qvr::doc;
namespace ch = qvr::channel;
namespace nw = qvr::network;
using json = nlohmann::json;
using qvrtest::Bytes;
using qvrtest::runTool;
using qvrtest::ToolRun;

using qvrtest::readAll;
using qvrtest::tempPath;
using qvrtest::written;

std::vector<std::string> args(const qvrtest::EmulatedChassis& chassis, std::vector<std::string> rest, int n = 0) {
  rest.insert(rest.begin(), {"-i", chassis.ip(n), "-p", chassis.port(n), "--no-discovery"});
  return rest;
}

ToolRun tool(const qvrtest::EmulatedChassis& chassis, std::vector<std::string> rest, int n = 0) {
  return runTool(args(chassis, std::move(rest), n));
}

// Mailbox writes other than the exclusive-access switch.
std::size_t writeCount(qvrtest::EmulatedChassis& chassis) {
  std::size_t count = 0;
  for (const std::string& t : chassis->transactions()) {
    if (t.find(" write ") != std::string::npos && t.find("monopolize") == std::string::npos) ++count;
  }
  return count;
}

// The value of a key in a chassis's checkout (the stored blocks, for the network).
std::map<std::string, std::string> checkoutValues(const qvrtest::EmulatedChassis& chassis, int n = 0) {
  const ToolRun run = tool(chassis, {"--checkout", "-"}, n);
  std::map<std::string, std::string> values;
  const doc::Document d = doc::parseDocument(run.out, "checkout").value;
  for (const auto& [key, value] : d.values) values[doc::keyName(key)] = value.text;
  return values;
}

// A commit of two channels on two cards, a streaming record and a new 1G address, whose
// port stays the chassis's own (the address is another loopback one, free in this test's
// namespace).
std::string chaosDocument(const qvrtest::EmulatedChassis& chassis) {
  return "[network]\naddress_1g = 127.0.0.61\nport_1g = " + chassis.port(0, emu::Link::G1) +
         "\n[channel 1]\nprogram_number = 101\n[channel 5]\nprogram_number = 105\nmute = 1\n[stream 3]\nport = 6003\n";
}

// The account of a stopped run against what the chassis holds after it: a key said written
// holds the document's value, one said not written the value before; a pending network key
// is in the blocks while the board still answers at its old address.
void expectAccountMatchesChassis(qvrtest::EmulatedChassis& chassis, const json& account,
                                 const std::string& what) {
  const auto after = checkoutValues(chassis);
  bool anyWritten = false;
  for (const json& change : account.at("changes")) {
    const std::string key = change.at("key"), status = change.at("status");
    const std::string chassisValue = change.at("chassis"), file = change.at("file");
    if (status == "written" || status == "pending") {
      EXPECT_EQ(after.at(key), file) << what << " " << key << " " << status;
    } else if (status == "not written") {
      EXPECT_EQ(after.at(key), chassisValue) << what << " " << key << " " << status;
    }
    if (status != "not written") anyWritten = true;
    if (key.rfind("channel 5", 0) == 0) {
      EXPECT_EQ(chassis->appliedCount(0, 5) > 0, status == "written" || status == "not applied")
          << what << " " << key << " " << status;
    }
  }
  EXPECT_EQ(account.at("written").get<bool>(), anyWritten) << what << account.dump();
}

// A commit stopped at every stage (reading, each channel, the record, the network blocks,
// the board reset) by SIGINT or SIGTERM: its account equals what the chassis then holds, and
// the same commit run again completes the document: nothing differs, and the 1G port answers
// at its new address.
TEST(DocumentFaults, StoppedCommitsSayWhatTheyWroteAndTheNextRunCompletesThem) {
  // How many mailbox transactions a whole commit makes, to spread the stops over.
  std::size_t total = 0;
  {
    qvrtest::EmulatedChassis chassis;
    const std::string file = written("whole", chaosDocument(chassis));
    const ToolRun run = tool(chassis, {"--commit", file});
    ASSERT_EQ(run.status, 0) << run.err;
    total = chassis->transactions().size();
    std::remove(file.c_str());
  }
  ASSERT_GT(total, 20u);
  constexpr int kStops = 12;
  std::vector<std::thread> runs;
  for (int i = 0; i <= kStops; ++i) {  // the last stop comes among the network blocks
    runs.emplace_back([i, total] {
      qvrtest::EmulatedChassis chassis;
      const std::string file = written("chaos", chaosDocument(chassis));
      const std::size_t at = i < kStops ? total * static_cast<std::size_t>(i) / kStops + 1 : total - 6;
      const int sig = i % 2 == 0 ? SIGINT : SIGTERM;
      const std::string what = "stopped at transaction " + std::to_string(at);
      const ToolRun cut = qvrtest::runInterruptedWhen(
          qvrtest::toolPath(), args(chassis, {"--commit", file, "--json"}), {},
          [&] { return chassis->transactions().size() >= at; }, sig);
      // It ends by the signal, or (signalled after its last step) completes.
      EXPECT_TRUE(cut.status == 128 + sig || cut.status == 0) << what << ": " << cut.status << cut.err;
      const json account = json::parse(cut.out);
      if (cut.status == 128 + sig) {
        const bool wroteAny = account.at("written").get<bool>();
        EXPECT_EQ(cut.err.find("nothing was written") != std::string::npos, !wroteAny) << what << cut.err;
        if (wroteAny) {
          // Stopped part-way it says so; stopped in its last unit it says that everything was
          // written, and every change reads written.
          bool allWritten = true;
          for (const json& c : account.at("changes")) allWritten = allWritten && c.at("status") == "written";
          const char* says = allWritten ? "everything was written and taken\n" : "run the commit again to complete it\n";
          EXPECT_NE(cut.err.find(says), std::string::npos) << what << cut.err;
        }
      }
      EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "") << what;
      expectAccountMatchesChassis(chassis, account, what);

      const ToolRun again = tool(chassis, {"--commit", file});
      EXPECT_EQ(again.status, 0) << what << again.out << again.err;
      const ToolRun diff = tool(chassis, {"--diff", file});
      EXPECT_EQ(diff.status, 0) << what << diff.out << diff.err;
      const ToolRun moved = runTool({"-i", "127.0.0.61", "-p", chassis.port(0, emu::Link::G1), "-Z"});
      EXPECT_EQ(moved.status, 0) << what << ": the 1G port does not answer at its new address\n" << again.out;
      std::remove(file.c_str());
    });
  }
  for (std::thread& t : runs) t.join();
}

// Replies lost at every 11th to 47th, and a card host that is stuck: a commit never aborts;
// it names what it could not read, writes the rest, and says what it did.
TEST(DocumentFaults, LostRepliesAndAStuckCardNeverAbortACommit) {
  const unsigned drops[] = {11, 13, 17, 23, 29, 31, 47};
  const int count = static_cast<int>(std::size(drops));
  qvrtest::EmulatedChassis chassis(count + 1);
  for (int n = 0; n < count; ++n) chassis.faults([&](emu::Faults& f) { f.dropEvery = drops[n]; }, n);
  chassis.faults([](emu::Faults& f) {
    f.hostFault = emu::HostFault::StuckActive;
    f.faultyHost = 1;
  }, count);
  std::vector<std::vector<std::string>> lines;
  const std::string file = written("lossy", "[channel 1]\nprogram_number = 101\n[channel 5]\nprogram_number = 105\n");
  for (int n = 0; n <= count; ++n) lines.push_back({"--no-discovery", "--commit", file, "--dry-run"});
  const std::vector<ToolRun> runs = qvrtest::runEachAtOnce(chassis, lines);
  for (int n = 0; n < count; ++n) {
    EXPECT_TRUE(runs[n].status == 0 || runs[n].status == 2) << drops[n] << ": " << runs[n].status << runs[n].err;
    if (runs[n].status == 2) {  // a lost reply says so where the device's messages go
      EXPECT_NE(runs[n].out + runs[n].err, "") << drops[n];
    }
  }
  // The stuck card's channel is named and left alone; the other is compared.
  const ToolRun& stuck = runs[static_cast<std::size_t>(count)];
  EXPECT_EQ(stuck.status, 2) << stuck.err;
  EXPECT_EQ(stuck.out, "would write channel 1 program_number: 2 -> 101\ndry run: nothing written\n");
  EXPECT_NE(stuck.err.find("not compared or written, could not be read: channel 5\n"), std::string::npos) << stuck.err;

  // Written for real: card 0's channel, not card 1's.
  chassis->clearEvents();
  const ToolRun commit = tool(chassis, {"--commit", file, "--json"}, count);
  EXPECT_EQ(commit.status, 2) << commit.err;
  const json account = json::parse(commit.out);
  EXPECT_EQ(account.at("notRead"), json::array({"channel 5"}));
  ASSERT_EQ(account.at("changes").size(), 1u) << commit.out;
  EXPECT_EQ(account.at("changes")[0].at("key"), "channel 1 program_number");
  EXPECT_EQ(account.at("changes")[0].at("status"), "written");
  EXPECT_EQ(chassis->memory(count, 0, ch::blockBase(1) + ch::kProgramNumber, 1), Bytes{101});
  std::remove(file.c_str());
}

// A checkout that cannot read a card says so: status 2, the channels named on standard
// error, the document on standard output marked incomplete and nothing else there; a commit
// refuses that document. Over a lossy link a checkout is whole with status 0, or says so.
TEST(DocumentFaults, ACheckoutIsWholeOrSaysSo) {
  qvrtest::EmulatedChassis chassis(2);
  chassis.faults([](emu::Faults& f) {
    f.hostFault = emu::HostFault::StuckActive;
    f.faultyHost = 1;
  }, 0);
  chassis.faults([](emu::Faults& f) { f.dropReplies = {150, 600, 1100}; }, 1);
  const ToolRun run = tool(chassis, {"--checkout", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "QVRNetConfigurationTool: checkout incomplete, not read: channel 4, channel 5, channel 6, "
                     "channel 7\n");
  const doc::Document d = doc::parseDocument(run.out, "checkout").value;  // the document alone, and whole as a file
  EXPECT_EQ(doc::sectionList(d.incomplete), "channel 4, channel 5, channel 6, channel 7");
  EXPECT_EQ(d.find(doc::FieldId::mute, 5), nullptr);
  EXPECT_NE(d.find(doc::FieldId::mute, 3), nullptr);
  EXPECT_EQ(d.origin, "02:5a:7e:00:00:01");  // the main board's own, as discovery lists it

  const std::string file = written("incomplete", run.out);
  chassis->clearEvents();
  const ToolRun commit = tool(chassis, {"--commit", file});
  EXPECT_EQ(commit.status, 1);
  EXPECT_EQ(commit.err, "QVRNetConfigurationTool: document: incomplete: its checkout could not read channel 4, "
                        "channel 5, channel 6, channel 7; check it out again: nothing was written\n");
  EXPECT_TRUE(chassis.received().empty());

  const ToolRun lossy = tool(chassis, {"--checkout", "-", "--json"}, 1);
  const doc::Document l = doc::parseDocument(lossy.out, "lossy").value;
  if (lossy.status == 0) {
    EXPECT_TRUE(l.incomplete.empty());
    EXPECT_EQ(l.values.size(), 9u + 16 * 9 + 16 * 5);
  } else {
    EXPECT_EQ(lossy.status, 2);
    EXPECT_FALSE(l.incomplete.empty()) << lossy.err;
  }
  std::remove(file.c_str());
}

// A checkout of chassis A committed to chassis B writes channels and streams and leaves A's
// addresses out unless told; --with-network writes them.
TEST(DocumentFaults, AnotherChassissAddressesAreLeftOutUnlessAsked) {
  qvrtest::EmulatedChassis chassis(2);
  const std::string a = tempPath("a");
  ASSERT_EQ(tool(chassis, {"--checkout", a}, 0).status, 0);
  std::string text = readAll(a);
  const std::string from = "program_number = 6\n", to = "program_number = 66\n";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), to);  // channel 5
  std::ofstream(a) << text;

  chassis->clearEvents();
  const ToolRun commit = tool(chassis, {"--commit", a, "--json"}, 1);
  EXPECT_EQ(commit.status, 0) << commit.err;
  const json account = json::parse(commit.out);
  EXPECT_TRUE(account.at("networkLeftOut").get<bool>());
  for (const json& change : account.at("changes")) {
    EXPECT_EQ(change.at("key").get<std::string>().rfind("network", 0), std::string::npos) << change;
  }
  const auto b = checkoutValues(chassis, 1);
  EXPECT_EQ(b.at("network address_100m"), chassis.ip(1));
  EXPECT_EQ(b.at("network port_100m"), chassis.port(1));
  EXPECT_EQ(b.at("channel 5 program_number"), "66");
  // The diff predicts the commit: the network a commit leaves out is no difference.
  const ToolRun diff = tool(chassis, {"--diff", a}, 1);
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_EQ(diff.err, "QVRNetConfigurationTool: network left out: the document was checked out from another chassis "
                      "(--with-network compares and writes it)\n");
  EXPECT_EQ(tool(chassis, {"--diff", a, "--with-network"}, 1).status, 3);
  const ToolRun text1 = tool(chassis, {"--commit", a, "--dry-run"}, 1);
  EXPECT_NE(text1.out.find("network left out: the document was checked out from another chassis (--with-network "
                           "writes it)\n"),
            std::string::npos)
      << text1.out;
  const ToolRun asked = tool(chassis, {"--commit", a, "--dry-run", "--with-network"}, 1);
  EXPECT_NE(asked.out.find("would write network address_100m: " + chassis.ip(1) + " -> " + chassis.ip(0) + "\n"),
            std::string::npos)
      << asked.out;
  // On its own chassis the document's network is written as ever.
  const ToolRun own = tool(chassis, {"--commit", a, "--dry-run"}, 0);
  EXPECT_EQ(own.out, "would write channel 5 program_number: 6 -> 66\ndry run: nothing written\n");
  std::remove(a.c_str());
}

// The chassis is known by its main board's MAC, whatever channel can be read: with card 0
// absent, its own document names it and commits its network; a document naming it by a
// channel's MAC (an older checkout's) still matches.
TEST(DocumentFaults, AChassisWithoutCardZeroCommitsItsOwnNetwork) {
  qvrtest::EmulatedChassis chassis(1, [](int, emu::ChassisSetup& cfg) { cfg.absentCards = 0x01; });
  const std::string a = tempPath("own");
  ASSERT_EQ(tool(chassis, {"--checkout", a}).status, 0);
  std::string text = readAll(a);
  ASSERT_NE(text.find("mac = 02:5a:7e:00:00:01\n"), std::string::npos) << text;
  const std::string from = "gateway_1g = 127.0.0.1\n";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), "gateway_1g = 127.0.0.9\n");
  std::ofstream(a) << text;
  const ToolRun commit = tool(chassis, {"--commit", a, "--dry-run"});
  EXPECT_EQ(commit.status, 0) << commit.err;
  EXPECT_EQ(commit.out, "would write network gateway_1g: 127.0.0.1 -> 127.0.0.9\ndry run: nothing written\n");
  // An older checkout named the chassis by its lowest channel's MAC (card 1's channel 4 here).
  const std::string older = written("older", "[chassis]\nmac = 02:5a:7e:00:01:14\n[network]\ngateway_1g = 127.0.0.9\n");
  EXPECT_EQ(tool(chassis, {"--commit", older, "--dry-run"}).out,
            "would write network gateway_1g: 127.0.0.1 -> 127.0.0.9\ndry run: nothing written\n");
  std::remove(a.c_str());
  std::remove(older.c_str());
}

// Network blocks written and not taken (no board reset since): the checkout says so, and a
// commit of the network whose keys equal the blocks completes it with the reset.
TEST(DocumentFaults, APendingNetworkChangeIsCompletedByTheNextCommit) {
  qvrtest::EmulatedChassis chassis;
  const std::string port = chassis.port(0, emu::Link::G1);
  Bytes block(nw::kBlockSize, 0);
  block[0] = 127, block[1] = 0, block[2] = 0, block[3] = 72;
  qvr::putUInt16BE(&block[nw::kPort], static_cast<std::uint16_t>(std::stoi(port)));
  chassis->setMemory(0, emu::kMainBoard, nw::k1GAddressBlock, block);
  // Discovery hears both ports where they answer; asked directly, the chassis answers from
  // both ports too.
  auto discovering = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), {"-i", chassis.ip(), "-p", chassis.port(), "--discovery"});
    return runTool(rest);
  };
  const ToolRun checkout = discovering({"--checkout", "-"});
  EXPECT_EQ(checkout.status, 0) << checkout.err;
  EXPECT_NE(checkout.out.find("# the network blocks hold addresses the board has not taken"), std::string::npos)
      << checkout.out;
  const std::string file = written("pending", "[network]\naddress_1g = 127.0.0.72\n");
  const ToolRun direct = tool(chassis, {"--checkout", "-"});
  EXPECT_NE(direct.out.find("# the network blocks hold addresses the board has not taken"), std::string::npos)
      << direct.out;
  const ToolRun diff = tool(chassis, {"--diff", file});  // the commit would reset the board: a difference
  EXPECT_EQ(diff.status, 3);
  EXPECT_EQ(diff.out, "unfinished: network (written by an earlier run, not taken by the chassis)\n");
  const ToolRun commit = discovering({"--commit", file});
  EXPECT_EQ(commit.out, "network: the board takes the addresses its blocks hold (board reset)\n"
                        "committed: 0 keys and the board reset\n");
  EXPECT_EQ(commit.status, 0) << commit.err;
  EXPECT_EQ(runTool({"-i", "127.0.0.72", "-p", port, "-Z"}).status, 0);
  const ToolRun again = discovering({"--commit", file});
  EXPECT_EQ(again.out, "no changes\n");
  std::remove(file.c_str());
}

// A block that holds the port's live address and another register port is as pending as one
// holding another address: the board would move the port.
TEST(DocumentFaults, APendingPortAloneIsPending) {
  qvrtest::EmulatedChassis chassis;
  const emu::Address live = chassis->address(0, emu::Link::G1);
  Bytes block(nw::kBlockSize, 0);
  qvr::Ipv4 address = *qvr::parseIpv4(live.ip);
  std::copy(address.bytes.begin(), address.bytes.end(), block.begin());
  const int moved = live.port == 6000 ? 6001 : 6000;
  qvr::putUInt16BE(&block[nw::kPort], static_cast<std::uint16_t>(moved));
  chassis->setMemory(0, emu::kMainBoard, nw::k1GAddressBlock, block);
  const ToolRun checkout = tool(chassis, {"--checkout", "-"});
  EXPECT_NE(checkout.out.find("# the network blocks hold addresses the board has not taken"), std::string::npos)
      << checkout.out;
  // A document of the network as the blocks hold it: its commit would reset the board.
  const std::string file = written("pending-port", "[network]\nport_1g = " + std::to_string(moved) + "\n");
  const ToolRun diff = tool(chassis, {"--diff", file});
  EXPECT_EQ(diff.status, 3);
  EXPECT_EQ(diff.out, "unfinished: network (written by an earlier run, not taken by the chassis)\n");
  std::remove(file.c_str());
}

// Network blocks written and read back, and a board that never answers its reset: the
// keys are pending (the blocks hold them, the ports keep their addresses), never written,
// and the next commit of the same document completes them.
TEST(DocumentFaults, BlocksWrittenWithoutTheResetArePending) {
  qvrtest::EmulatedChassis chassis;
  const std::string file = written("pending-reset", "[network]\ngateway_1g = 127.0.0.9\n");
  chassis.faults([](emu::Faults& f) { f.boardResetUnanswered = true; });
  const ToolRun stranded = tool(chassis, {"--commit", file, "--json"});
  EXPECT_EQ(stranded.status, 2) << stranded.err;
  const json account = json::parse(stranded.out);
  ASSERT_EQ(account.at("changes").size(), 1u) << stranded.out;
  EXPECT_EQ(account.at("changes")[0].at("status"), "pending") << stranded.out;
  EXPECT_NE(stranded.err.find("network blocks written, the board not reset (it keeps its addresses); run the commit "
                              "again to complete it\n"),
            std::string::npos)
      << stranded.err;
  chassis.faults([](emu::Faults& f) { f.holdLapseMs = 1; });
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{"network"});
  const ToolRun again = tool(chassis, {"--commit", file});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(chassis->untaken(0), std::vector<std::string>{});
  std::remove(file.c_str());
}

// Values a chassis can hold that the tool would not write (program number 0, ratio 0.00, an
// audio code past 3, a preset past 7, reserved PIDs, a bitrate under 300): the checkout
// carries them and matches the JSON Schema, and committed back it changes nothing; a commit
// keeps them while another key changes, and refuses to write one.
TEST(DocumentFaults, WhatAChassisHoldsRoundTrips) {
  qvrtest::EmulatedChassis chassis;
  auto set = [&](int channel, int offset, Bytes bytes) {
    chassis->setMemory(0, channel / 4, static_cast<std::uint16_t>(ch::blockBase(channel) + offset), bytes);
  };
  auto advanced = [&](int channel, int maximum, int average, int bitrate) {
    set(channel, ch::kAutoFlag, {0, 0});
    set(channel, ch::kAdvancedHeader, {0, ch::kAdvancedSlotCount});
    const int values[11] = {256 + 40, 1280, 720, bitrate - 200, maximum, average, average / 2, bitrate, 0, 60, 1};
    for (int i = 0; i < 11; ++i) {
      set(channel, ch::kSlots + ch::kSlotSize * i + ch::kSlotValue,
          {static_cast<std::uint8_t>(values[i] >> 8), static_cast<std::uint8_t>(values[i])});
    }
  };
  set(0, ch::kProgramNumber, {0});
  set(1, ch::kAudioRate, {7});
  set(2, ch::kPids, {0x1F, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x64});
  set(4, ch::kAutoFlag, {0, 9});
  advanced(5, 3700, 0, 4000);
  advanced(6, 0, 1, 100);
  const std::string text = tempPath("held"), asJson = tempPath("held-json");
  ASSERT_EQ(tool(chassis, {"--checkout", text}).status, 0);
  const ToolRun jsonRun = tool(chassis, {"--checkout", asJson, "--json"});
  ASSERT_EQ(jsonRun.status, 0) << jsonRun.err;
  const auto values = checkoutValues(chassis);
  EXPECT_EQ(values.at("channel 0 program_number"), "0");
  EXPECT_EQ(values.at("channel 1 audio_code"), "7");
  EXPECT_EQ(values.at("channel 2 pid_pmt"), "8191");
  EXPECT_EQ(values.at("channel 2 pid_pcr"), "0");
  EXPECT_EQ(values.at("channel 4 preset"), "9");
  EXPECT_EQ(values.at("channel 5 ratio"), "0.00");
  EXPECT_EQ(values.at("channel 6 bitrate"), "100");
  const ToolRun schema = qvrtest::runProgram(
      "/usr/bin/python3", {"-c",
                           "import json, sys, jsonschema\n"
                           "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))\n",
                           asJson, std::string(QVR_SOURCE_DIR) + "/schema/chassis-document.schema.json"});
  EXPECT_EQ(schema.status, 0) << schema.err;
  for (const std::string& file : {text, asJson}) {
    chassis->clearEvents();
    const ToolRun back = tool(chassis, {"--commit", file});
    EXPECT_EQ(back.out, "no changes\n") << file;
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(writeCount(chassis), 0u);
  }
  const std::string other = written("keep", "[channel 0]\nprogram_number = 0\nmute = 1\n");
  const ToolRun keep = tool(chassis, {"--commit", other});
  EXPECT_EQ(keep.out, "channel 0 mute: 0 -> 1\ncommitted: 1 key\n");
  EXPECT_EQ(keep.status, 0) << keep.err;
  const std::string zero = written("zero", "[channel 3]\nprogram_number = 0\n");
  chassis->clearEvents();
  const ToolRun refused = tool(chassis, {"--commit", zero});
  EXPECT_EQ(refused.err, "QVRNetConfigurationTool: channel 3 program_number: 0 is outside the range a commit "
                         "writes, 1-255: nothing was written\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(writeCount(chassis), 0u);
  for (const auto& p : {text, asJson, other, zero}) std::remove(p.c_str());
}

// Values refused before anything is sent: a ratio and bitrate pair the chassis would not
// give back as given (naming the nearest it would), an empty name, a JSON section number
// not written as a checkout writes it, advanced keys or a preset beside another output.
TEST(DocumentFaults, WhatCannotRoundTripIsRefusedUnsent) {
  qvrtest::EmulatedChassis chassis;
  const std::vector<std::string> advanced = {"-P", "0", "-L", "40", "-H", "1280", "-V", "720", "-F", "30"};
  struct Case {
    std::vector<std::string> line;
    std::string err;
  };
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.end(), advanced.begin(), advanced.end());
    return a;
  };
  const std::string tool = "QVRNetConfigurationTool: ";
  const std::string doc1 = written("empty-name", "[channel 1]\nname =\n");
  const std::string doc2 = written("auto-bitrate", "[channel 5]\noutput = auto\nbitrate = 4000\n");
  const std::string doc3 = written("key", "{\"channels\": {\"01\": {\"mute\": true}}}");
  const std::string doc4 = written("preset", "[channel 5]\noutput = advanced\npreset = 3\n");
  const Case cases[] = {
      {with({"-C", "2", "-I", "1.5", "-B", "310"}),
       tool + "-C 2: -B 310 with -I 1.5: the chassis would hold the ratio 1.66; the nearest it holds as given: 1.42 "
              "or 1.66\n"},
      {with({"-C", "2", "-I", "0.001", "-B", "310"}),
       tool + "-C 2: -B 310 with -I 0.001: the chassis would hold the ratio 0.00; the nearest it holds as given: "
              "0.01\n"},
      {{"--commit", doc1}, tool + doc1 + ":2: name \"\": empty: a name is at least one byte\n"},
      {{"-C", "2", "-N", ""}, tool + "-N \"\": expected a program name of 1-15 bytes\n"},
      {{"--commit", doc2},
       tool + "channel 5 bitrate: given with output = auto: give output = advanced: nothing was written\n"},
      {{"--commit", doc3}, tool + doc3 + ": channels \"01\": not a number 0-15\n"},
      {{"--commit", doc4},
       tool + "channel 5 preset: given with output = advanced: give output = preset: nothing was written\n"},
  };
  for (const Case& c : cases) {
    chassis->clearEvents();
    const ToolRun run = runTool(args(chassis, c.line));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(chassis.received().empty()) << c.err;
  }
  // In a document the pair is named by its keys, and refused once the chassis is read, with
  // nothing written.
  const std::string doc5 = written("ratio", "[channel 5]\noutput = advanced\nprofile = high\nlevel = 40\n"
                                            "width = 1280\nheight = 720\nratio = 1.5\nbitrate = 310\nframe_rate = 30\n");
  chassis->clearEvents();
  const ToolRun pair = runTool(args(chassis, {"--commit", doc5}));
  EXPECT_EQ(pair.err, tool + "channel 5: bitrate 310 with ratio 1.5: the chassis would hold the ratio 1.66; the nearest "
                             "it holds as given: 1.42 or 1.66: nothing was written\n");
  EXPECT_EQ(pair.status, 1);
  EXPECT_EQ(writeCount(chassis), 0u);
  for (const auto& p : {doc1, doc2, doc3, doc4, doc5}) std::remove(p.c_str());
}

// Standard input that holds no document (a directory, closed, empty) is refused, never
// read as an empty document with "no changes"; control characters in what a refusal quotes
// print escaped.
TEST(DocumentFaults, WhatIsNoDocumentIsRefused) {
  qvrtest::EmulatedChassis chassis;
  const std::string name = written("escape", "[channel 1]\nname = a\x1b]0;owned\x07\n");
  struct Case {
    std::string redirect;
    std::string action;
    std::string err;
  };
  const std::string tool = "QVRNetConfigurationTool: ";
  const Case cases[] = {
      {"< /", "--commit -", tool + "standard input: cannot be read: Is a directory\n"},
      {"<&-", "--diff -", tool + "standard input: cannot be read: Bad file descriptor\n"},
      {"< /dev/null", "--commit -", tool + "standard input: empty: no document\n"},
      {"", "--commit " + name,
       tool + name + ":2: name \"a\\x1b]0;owned\\x07\": not UTF-8 text without control characters\n"},
  };
  for (const Case& c : cases) {
    chassis->clearEvents();
    const ToolRun run = qvrtest::runProgram(
        "/bin/bash", {"-c", "exec \"$0\" -i " + chassis.ip() + " -p " + chassis.port() + " --no-discovery " +
                                c.action + " " + c.redirect,
                      qvrtest::toolPath()});
    EXPECT_EQ(run.err, c.err) << c.redirect;
    EXPECT_EQ(run.status, 1) << c.redirect;
    EXPECT_TRUE(chassis.received().empty()) << c.redirect;
  }
  std::remove(name.c_str());
}

// Each key alone is compared and written: a change of one PID, one audio code, one name
// reads back as the document says.
TEST(DocumentFaults, EachKeyAloneIsWritten) {
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"pid_pmt", "500"}, {"pid_pcr", "501"}, {"pid_video", "502"}, {"pid_audio", "503"},
      {"audio_code", "1"}, {"mute", "1"}, {"name", "lobby"}, {"program_number", "77"},
  };
  const int count = static_cast<int>(keys.size());
  qvrtest::EmulatedChassis chassis(count);
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> lines;
  for (const auto& [key, value] : keys) {
    files.push_back(written("one", "[channel 2]\n" + key + " = " + value + "\n"));
    lines.push_back({"--no-discovery", "--commit", files.back()});
  }
  const std::vector<ToolRun> runs = qvrtest::runEachAtOnce(chassis, lines);
  for (int n = 0; n < count; ++n) {
    const auto& [key, value] = keys[static_cast<std::size_t>(n)];
    EXPECT_EQ(runs[n].status, 0) << key << runs[n].err;
    EXPECT_EQ(checkoutValues(chassis, n).at("channel 2 " + key), value) << key;
  }
  for (const std::string& f : files) std::remove(f.c_str());
}

// A network block that does not keep what was written: the board is not reset (it would take
// whatever its blocks hold), the key is named not applied, status 2; the same for -u, for
// either port's blocks.
TEST(DocumentFaults, ABlockThatDoesNotHoldWhatWasWrittenStopsTheBoardReset) {
  struct Case {
    int corrupt;  // main-board memory that keeps other bytes
    std::vector<std::string> action;
    std::string err;
  };
  const std::string doc = written("net", "[network]\ngateway_1g = 127.0.0.9\n");
  const std::string file = written("u", "IP_100M = 127.0.0.12\nPort_100M = 5442\nNetmask_100M = 255.0.0.0\n"
                                        "Gateway_100M = 127.0.0.1\nDHCP = 0\nIP_1G = 127.0.0.13\nPort_1G = 5442\n"
                                        "Netmask_1G = 255.0.0.0\nGateway_1G = 127.0.0.1\n");
  const std::string tool = "QVRNetConfigurationTool: ";
  const Case cases[] = {
      {nw::k1GNetmaskBlock + nw::kGateway + 3, {"--commit", doc, "--json"},
       tool + "1G netmask block not written: the board holds other bytes\n" + tool +
           "network gateway_1g: reads 127.0.0.1 after the commit, not 127.0.0.9\n"},
      {nw::k100MAddressBlock + 1, {"-u", file}, tool + "100M address block not written: the board holds other bytes\n" +
                                                    tool + "the board was not reset and keeps its addresses\n"},
      {nw::k1GAddressBlock + 3, {"-u", file}, tool + "1G address block not written: the board holds other bytes\n" +
                                                  tool + "the board was not reset and keeps its addresses\n"},
  };
  for (const Case& c : cases) {
    qvrtest::EmulatedChassis chassis;
    chassis.faults([&](emu::Faults& f) { f.corruptMainWrites = c.corrupt; });
    const ToolRun run = runTool(args(chassis, c.action));
    EXPECT_EQ(run.err, c.err) << c.corrupt;
    EXPECT_EQ(run.status, 2) << c.corrupt;
    for (const emu::Event& e : chassis->events()) {
      EXPECT_EQ(e.text.find("board reset"), std::string::npos) << c.corrupt << ": " << e.text;
    }
    if (c.action[0] == "--commit") {
      const json account = json::parse(run.out);
      EXPECT_FALSE(account.at("boardReset").get<bool>());
      EXPECT_EQ(account.at("changes")[0].at("status"), "not applied");
    }
  }
  std::remove(doc.c_str());
  std::remove(file.c_str());
}

}  // namespace
