// The chassis document: its text and JSON forms, checkout of a chassis, diff, and commit of
// only what differs, judged by the emulator's log of the transactions each run made.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvr/document.h"
#include "protocol/channel_block.h"
#include "support.h"

namespace {

namespace doc = qvr::doc;
using qvrtest::runTool;
using qvrtest::ToolRun;

using qvrtest::readAll;
using qvrtest::tempPath;
using qvrtest::written;

// The key = value lines of a document, as a text.
std::string keyLines(const doc::Document& d) {
  std::string out;
  for (const auto& [key, value] : d.values) out += doc::keyName(key) + " = " + value.text + "\n";
  return out;
}

// Mailbox writes other than the exclusive-access switch, in the order they were made.
std::vector<std::string> writes(qvrtest::EmulatedChassis& chassis) {
  std::vector<std::string> out;
  for (const std::string& t : chassis->transactions()) {
    if (t.find(" write ") != std::string::npos && t.find("monopolize") == std::string::npos) out.push_back(t);
  }
  return out;
}

ToolRun tool(const qvrtest::EmulatedChassis& chassis, std::vector<std::string> args, int n = 0) {
  args.insert(args.begin(), "--no-discovery");
  return chassis.tool(std::move(args), n);
}

TEST(DocumentText, FormsAndSynonymsReadAsOneSchema) {
  struct Case {
    const char* name;
    std::string text;
    std::string keys;
  };
  const Case cases[] = {
      {"sections, blanks, comments, CRLF, choices by name or number",
       "# a comment\n[channel 5]\n  program_number =  42 \r\nprofile = 1\noutput = ADVANCED\nratio = 1.5\n\n"
       "[stream 3]\nprotocol = rtp\ndestination = 239.001.1.5\n[network]\ndhcp = true\n",
       "network dhcp = 1\nchannel 5 output = advanced\nchannel 5 profile = main\nchannel 5 ratio = 1.50\n"
       "channel 5 program_number = 42\nstream 3 destination = 239.1.1.5\nstream 3 protocol = rtp\n"},
      {"a -u file as it is",
       "IP_100M = 127.0.0.12\nPort_100M = 5442\nDHCP = 0\nIP_1G = 127.0.0.13\n",
       "network address_100m = 127.0.0.12\nnetwork port_100m = 5442\nnetwork dhcp = 0\nnetwork address_1g = 127.0.0.13\n"},
      {"a -U file as it is, Capture_Num anywhere in its section",
       "[capture]\nIP = 239.1.1.5\nCapture_Num = 0x5\nPort = 5000\nNull_Packed = 1\nNet_Protocol = 0\n"
       "Enable_Disanble = 1\n[capture]\nCapture_Num = 2\nPort = 6000\n",
       "stream 2 port = 6000\nstream 5 enabled = 1\nstream 5 destination = 239.1.1.5\nstream 5 port = 5000\n"
       "stream 5 protocol = udp\nstream 5 null_packets = 1\n"},
      {"JSON, its facts ignored",
       R"({"network": {"port_1g": 5443}, "channels": {"5": {"mute": true, "ratio": 1.25, "name": "studio",)"
       R"( "facts": "input 1280x720p50"}}, "streams": {"0": {"protocol": "udp"}}})",
       "network port_1g = 5443\nchannel 5 mute = 1\nchannel 5 ratio = 1.25\nchannel 5 name = studio\n"
       "stream 0 protocol = udp\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(keyLines(doc::parseDocument(c.text, "f").value), c.keys) << c.name;
}

TEST(DocumentText, RefusalsNameTheLineAndTheKey) {
  struct Case {
    std::string text;
    int line;
    std::string problem;
  };
  const Case cases[] = {
      {"[channel 5]\nbitrate = 70000\n", 2, "bitrate \"70000\": expected a whole number 300-65535"},
      {"[channel 16]\n", 1, "[channel 16]: not a channel 0-15"},
      {"[channel 5]\nbogus = 1\n", 2, "bogus: not a key of channel"},
      {"[stream 1]\ndestination = 239.1.1.256\n", 2, "destination \"239.1.1.256\": not a dotted address of four numbers 0-255"},
      {"[channel 1]\nname = sixteen bytes long\n", 2, "name \"sixteen bytes long\": longer than 15 bytes"},
      {"[channel 1]\nprofile = baseline\n", 2, "profile \"baseline\": expected one of high, main"},
      {"[capture]\nPort = 1\n", 1, "[capture] section lacks Capture_Num"},
      {"mute = 1\n", 1, "mute: not a key of network"},
      {"[channel 1]\nmute\n", 2, "not a \"key = value\" line"},
      {"{\"channels\": {\"3\": {\"mute\": 2}}}", 0, "channel 3 mute \"2\": expected 0 or 1"},
      {"{\"streams\": {\"0\": {\"port\": 5000}, \"2\": {\"port\": 70000}}}", 0,
       "stream 2 port \"70000\": expected a whole number 0-65535"},
      {"{\"network\": {\"bogus\": 1}}", 0, "network bogus: not a key of network"},
      {"{\"channels\": [1]}", 0, "channels: not an object of numbered sections"},
      {"[channel 1]\nname = stu\x89io\n", 2, "name \"stu\x89io\": not UTF-8 text without control characters"},
      {"[channel 1]\nname = a\xc2\x9b\n", 2, "name \"a\xc2\x9b\": not UTF-8 text without control characters"},
      {"{\"channels\": {\"1\": {\"name\": \"studio \"}}}", 0, "channel 1 name \"studio \": starts or ends with a blank"},
      {"[chassis]\nincomplete = channel 4, channel 16\n", 2,
       "incomplete \"channel 16\": not a section (network, channel 0-15, stream 0-15, streams)"},
      {"[chassis]\nincomplete = ,\n", 2, "incomplete: names no section"},
      {"{\"chassis\": {\"incomplete\": [\"stream 3\", \"channels\"]}}", 0,
       "chassis incomplete \"channels\": not a section (network, channel 0-15, stream 0-15, streams)"},
  };
  // The sections a checkout could not read, named as it names them, read back as sections.
  const auto incomplete = doc::parseDocument("[chassis]\nincomplete = network, channel 15, stream 0, streams\n", "f");
  ASSERT_EQ(incomplete.stop(), nullptr);
  EXPECT_EQ(incomplete.value.incomplete,
            (std::vector<doc::SectionAt>{doc::SectionAt::network(), doc::SectionAt::channel(15), doc::SectionAt::stream(0),
                                         doc::SectionAt::streams()}));
  EXPECT_NE(doc::documentText(incomplete.value, "").find("incomplete = network, channel 15, stream 0, streams\n"),
            std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(doc::documentJson(incomplete.value)).at("chassis").at("incomplete"),
            nlohmann::json({"network", "channel 15", "stream 0", "streams"}));
  // A number no double holds is refused, not thrown past the reader.
  const auto huge = doc::parseDocument("{\"network\": {\"port_1g\": 5.4E7773}}", "f");
  ASSERT_NE(huge.stop(), nullptr);
  EXPECT_EQ(huge.stop()->kind, qvr::Stop::Kind::FileRefused);
  for (const Case& c : cases) {
    const auto r = doc::parseDocument(c.text, "f");
    if (r.stop() == nullptr) {
      ADD_FAILURE() << "accepted: " << c.text;
    } else {
      EXPECT_EQ(r.stop()->kind, qvr::Stop::Kind::FileRefused) << c.text;
      EXPECT_EQ(r.stop()->path, "f") << c.text;
      EXPECT_EQ(r.stop()->line, c.line) << c.text;
      EXPECT_EQ(r.stop()->detail, c.problem) << c.text;
    }
  }
}

// The schema in schema/ is the one the table of keys makes: a key changed in the table and
// not in the file fails here.
TEST(DocumentText, SchemaFileIsTheTablesOwn) {
  const std::string path = std::string(QVR_SOURCE_DIR) + "/schema/chassis-document.schema.json";
  const std::string made = doc::documentSchema();
  if (readAll(path) != made) {
    const std::string fresh = testing::TempDir() + "chassis-document.schema.json";
    std::ofstream(fresh) << made;
    ADD_FAILURE() << path << " is stale: cp " << fresh << " " << path;
  }
}

// The legend every checkout carries states the range a commit writes, and the commit writes
// exactly that: each range's ends pass, the values past them are refused naming the same
// range. (The legend once said 350-5000 for a bitrate the commit took at 6000.)
TEST(DocumentText, TheLegendStatesWhatACommitWrites) {
  const std::string legend = doc::documentText(doc::Document{}, "legend");
  for (const doc::Field& f : doc::fields()) {
    if (f.kind != doc::Kind::Number) continue;
    const std::string range = std::to_string(f.min) + "-" + std::to_string(f.max);
    const std::string start = std::string("#    ") + f.name;
    const auto at = legend.find(start + " ");
    ASSERT_NE(at, std::string::npos) << f.name;
    const std::string line = legend.substr(at, legend.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.size() - range.size() - 2), ", " + range) << line;
    for (const long ok : {f.min, f.max}) EXPECT_EQ(doc::unwritable(f, std::to_string(ok)), "") << f.name << " " << ok;
    for (const long past : {f.min - 1, f.max + 1}) {
      EXPECT_EQ(doc::unwritable(f, std::to_string(past)), "outside the range a commit writes, " + range) << f.name;
    }
  }
}

// Checkout of the emulator's factory chassis, as text and as JSON: the same keys, and the
// text form read back is the document it was made from.
TEST(Document, CheckoutOfTheFactoryChassis) {
  qvrtest::EmulatedChassis chassis;
  const std::string text = tempPath("checkout"), json = tempPath("checkout-json");
  const ToolRun run = tool(chassis, {"--checkout", text});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // The four cards were read at once under one hold, each through its own relay window: the
  // emulator, which serves a held relay to its holder alone, saw nothing out of turn.
  EXPECT_TRUE(chassis->violations().empty()) << chassis->violations()[0];
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  for (int card = 0; card < 4; ++card) EXPECT_EQ(chassis->exclusiveHolder(0, card), "");
  const doc::Document d = doc::readDocument(text).value;
  EXPECT_EQ(d.values.size(), 9u + 16 * 9 + 16 * 5) << keyLines(d);  // network, channels in auto mode, records
  const std::string lines = keyLines(d);
  for (const std::string& line :
       {"network address_100m = " + chassis.ip(), "network port_100m = " + chassis.port(),
        std::string("channel 5 output = auto"), std::string("channel 5 name = HDMI000115"),
        std::string("channel 5 program_number = 6"), std::string("channel 5 pid_pmt = 312"),
        std::string("channel 5 audio_code = 3"), std::string("stream 5 destination = 239.1.0.5"),
        std::string("stream 5 protocol = udp")}) {
    EXPECT_NE(lines.find(line + "\n"), std::string::npos) << line;
  }
  const std::string document = readAll(text);
  EXPECT_NE(document.find("[channel 5]\n# input 1280x720p50, MAC 02:5a:7e:00:01:15\n"), std::string::npos);
  EXPECT_NE(document.find("#    bitrate         system bitrate in kbit/s (the datasheet's: 350-5000), 300-65535\n"), std::string::npos);

  const ToolRun asJson = tool(chassis, {"--checkout", json, "--json"});
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  EXPECT_EQ(keyLines(doc::readDocument(json).value), lines);
  EXPECT_NE(readAll(json).find("\"facts\": \"input 1280x720p50, MAC 02:5a:7e:00:01:15\""), std::string::npos);
  // The chassis equals its own checkout.
  const ToolRun diff = tool(chassis, {"--diff", text});
  EXPECT_EQ(diff.out, "");
  EXPECT_EQ(diff.status, 0);
  std::remove(text.c_str());
  std::remove(json.c_str());
}

// A name the chassis holds that a document cannot carry (a line break, bytes that are not
// UTF-8) is left out of the checkout, and the facts say so: no key can be smuggled in.
TEST(Document, CheckoutLeavesOutANameItCannotCarry) {
  qvrtest::EmulatedChassis chassis;
  namespace ch = qvr::channel;
  const std::string name = "x\nmute = 1";
  qvrtest::Bytes marker{ch::kNameMarkerValue, static_cast<std::uint8_t>(name.size())};
  chassis->setMemory(0, 1, ch::blockBase(5) + ch::kNameMarker, marker);
  chassis->setMemory(0, 1, ch::blockBase(5) + ch::kName, qvrtest::Bytes(name.begin(), name.end()));
  const std::string text = tempPath("smuggled");
  ASSERT_EQ(tool(chassis, {"--checkout", text}).status, 0);
  const std::string document = readAll(text);
  EXPECT_NE(document.find("# input 1280x720p50, MAC 02:5a:7e:00:01:15; its name is left out: not UTF-8 text without "
                          "control characters and blanks at its ends\n"),
            std::string::npos);
  const doc::Document d = doc::readDocument(text).value;
  EXPECT_EQ(d.find(doc::FieldId::name, 5), nullptr);
  EXPECT_EQ(d.find(doc::FieldId::mute, 5)->text, "0");
  std::remove(text.c_str());
}

// One key: one field write and one apply of its channel, nothing else written; a second
// commit of the same document writes nothing; a dry run writes nothing.
TEST(Document, CommitWritesOnlyWhatDiffersAndOnlyOnce) {
  qvrtest::EmulatedChassis chassis;
  const std::string file = written("one-key", "[channel 5]\nprogram_number = 42\nmute = 0\n");

  const ToolRun diff = tool(chassis, {"--diff", file});
  EXPECT_EQ(diff.out, "channel 5 program_number: chassis 6, file 42\n");
  EXPECT_EQ(diff.status, 3);

  chassis->clearEvents();
  const ToolRun dry = tool(chassis, {"--commit", file, "--dry-run"});
  EXPECT_EQ(dry.out, "would write channel 5 program_number: 6 -> 42\ndry run: nothing written\n");
  EXPECT_EQ(dry.status, 0);
  EXPECT_TRUE(writes(chassis).empty());

  const ToolRun dryJson = tool(chassis, {"--commit", file, "--dry-run", "--json"});
  EXPECT_NE(dryJson.out.find("\"written\": false"), std::string::npos) << dryJson.out;
  EXPECT_NE(dryJson.out.find("\"status\": \"planned\""), std::string::npos) << dryJson.out;  // would be written

  chassis->clearEvents();
  const ToolRun commit = tool(chassis, {"--commit", file});
  EXPECT_EQ(commit.out, "channel 5 program_number: 6 -> 42\ncommitted: 1 key\n");
  EXPECT_EQ(commit.err, "");
  EXPECT_EQ(commit.status, 0);
  EXPECT_EQ(writes(chassis), (std::vector<std::string>{"card 1 write 0x008F = 2A", "card 1 write 0xFF48 = 00"}));

  chassis->clearEvents();
  const ToolRun again = tool(chassis, {"--commit", file, "--json"});
  EXPECT_NE(again.out.find("\"changes\": []"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"written\": false"), std::string::npos) << again.out;
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(writes(chassis).empty());
  EXPECT_EQ(tool(chassis, {"--diff", file}).status, 0);
  std::remove(file.c_str());
}

// A streaming record is written whole: a commit of one of its keys leaves its other keys as
// the chassis held them (each written from its own value, none taken from another key).
TEST(Document, OneKeyOfARecordChangesThatKeyAlone) {
  qvrtest::EmulatedChassis chassis;
  auto stream3 = [&] {
    const ToolRun checkout = tool(chassis, {"--checkout", "-", "--json"});
    EXPECT_EQ(checkout.status, 0) << checkout.err;
    nlohmann::json s = nlohmann::json::parse(checkout.out).at("streams").at("3");
    s.erase("facts");
    return s;
  };
  const nlohmann::json before = stream3();
  for (const char* key : {"enabled", "null_packets", "protocol"}) {
    const std::string value = key == std::string("protocol") ? (before.at(key) == "udp" ? "rtp" : "udp")
                                                              : (before.at(key) == true ? "0" : "1");
    const std::string file = written("record-key", "[stream 3]\n" + std::string(key) + " = " + value + "\n");
    const ToolRun commit = tool(chassis, {"--commit", file});
    EXPECT_EQ(commit.status, 0) << key << ": " << commit.err;
    nlohmann::json expected = before;
    expected[key] = key == std::string("protocol") ? nlohmann::json(value) : nlohmann::json(value == "1");
    EXPECT_EQ(stream3(), expected) << key;
    const std::string back = written("record-back", "[stream 3]\n" + std::string(key) + " = " +
                                                        (key == std::string("protocol") ? before.at(key).get<std::string>()
                                                                                        : std::string(before.at(key) == true ? "1" : "0")) + "\n");
    EXPECT_EQ(tool(chassis, {"--commit", back}).status, 0) << key;
    std::remove(file.c_str());
    std::remove(back.c_str());
  }
}

// The network keys are written last, the four blocks read back, then the board reset: the
// chassis then reports the new value.
TEST(Document, NetworkKeysWrittenLastWithTheBoardReset) {
  qvrtest::EmulatedChassis chassis;
  // 127.0.0.9 is only stored and printed: the gateway of the 1G port.
  const std::string file = written("network", "[network]\ngateway_1g = 127.0.0.9\n[channel 5]\nmute = 1\n");
  const ToolRun commit = tool(chassis, {"--commit", file});
  EXPECT_EQ(commit.out, "network gateway_1g: 127.0.0.1 -> 127.0.0.9\nchannel 5 mute: 0 -> 1\ncommitted: 2 keys\n");
  EXPECT_EQ(commit.err, "");
  EXPECT_EQ(commit.status, 0);
  const std::vector<std::string> w = writes(chassis);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front().rfind("card 1 write", 0), 0u) << w.front();  // the channel first
  EXPECT_EQ(w.back().rfind("main board write", 0), 0u) << w.back();  // the network blocks last
  const ToolRun report = tool(chassis, {"-t"});
  EXPECT_NE(report.out.find("Gateway_1G 127.0.0.9\n"), std::string::npos) << report.out;
  EXPECT_EQ(tool(chassis, {"--diff", file}).status, 0);
  std::remove(file.c_str());
}

// A partial advanced set is merged with the values the channel holds; advanced values for a
// channel in another mode, and values out of range, are refused before anything is written.
TEST(Document, PartialAdvancedSetsAndRefusals) {
  qvrtest::EmulatedChassis chassis;
  const std::string whole = written("advanced", "[channel 5]\noutput = advanced\nprofile = main\nlevel = 40\n"
                                                "width = 1280\nheight = 720\nratio = 1.5\nbitrate = 3000\nframe_rate = 30\n");
  ASSERT_EQ(tool(chassis, {"--commit", whole}).status, 0);
  const std::string one = written("bitrate", "[channel 5]\nbitrate = 4000\n");
  const ToolRun partial = tool(chassis, {"--commit", one});
  EXPECT_EQ(partial.out, "channel 5 bitrate: 3000 -> 4000\ncommitted: 1 key\n");
  const ToolRun report = tool(chassis, {"-C", "5", "-G"});
  EXPECT_NE(report.out.find("Advanced mode : 1 40 1280*720 1.50 4000 30 \n"), std::string::npos) << report.out;

  struct Case {
    std::string text;
    std::string err;
  };
  const Case cases[] = {
      {"[channel 6]\nbitrate = 4000\n", "channel 6 bitrate: the channel's output is auto: give output = advanced"},
      {"[channel 6]\noutput = advanced\nbitrate = 4000\n",
       "channel 6 profile: output = advanced needs profile, level, width, height, ratio, bitrate and frame_rate (the "
       "channel holds no advanced values)"},
      {"[channel 6]\noutput = preset\n", "channel 6 preset: output = preset needs a preset 1-7"},
  };
  for (const Case& c : cases) {
    const std::string file = written("refused", c.text);
    chassis->clearEvents();
    const ToolRun run = tool(chassis, {"--commit", file});
    EXPECT_EQ(run.err, "QVRNetConfigurationTool: " + c.err + ": nothing was written\n") << c.text;
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_TRUE(writes(chassis).empty()) << c.text;
    std::remove(file.c_str());
  }
  const std::string bad = written("bad", "[channel 6]\n\nbitrate = 70000\n");
  chassis->clearEvents();
  const ToolRun refused = tool(chassis, {"--commit", bad});
  EXPECT_EQ(refused.err, "QVRNetConfigurationTool: " + bad + ":3: bitrate \"70000\": expected a whole number 300-65535\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(chassis.received().empty());
  for (const auto& p : {whole, one, bad}) std::remove(p.c_str());
}

// Clone: the checkout of one chassis, less its network addresses, committed to another
// leaves nothing to differ; what differed was written once per channel and record.
TEST(Document, CloneOneChassisToAnother) {
  qvrtest::EmulatedChassis chassis(2);
  const std::string change = written("a", "[channel 2]\nname = studio A\nmute = 1\n[channel 9]\noutput = preset\n"
                                          "preset = 3\n[stream 4]\nenabled = 1\nport = 6004\nprotocol = rtp\n");
  ASSERT_EQ(tool(chassis, {"--commit", change}, 0).status, 0);
  const std::string a = tempPath("clone");
  ASSERT_EQ(tool(chassis, {"--checkout", a}, 0).status, 0);
  std::string text = readAll(a);
  const std::size_t network = text.find("\n[network]\n"), channels = text.find("\n[channel 0]\n");
  ASSERT_LT(network, channels);
  text.erase(network, channels - network);
  std::ofstream(a) << text;

  const ToolRun commit = tool(chassis, {"--commit", a}, 1);
  EXPECT_EQ(commit.status, 0) << commit.err;
  // The names come from each chassis's MACs, and chassis B's other values are the factory's.
  EXPECT_NE(commit.out.find("channel 2 name: HDMI000212 -> studio A\n"), std::string::npos) << commit.out;
  EXPECT_NE(commit.out.find("channel 9 preset: (none) -> 3\n"), std::string::npos) << commit.out;
  EXPECT_NE(commit.out.find("stream 4 port: 5000 -> 6004\n"), std::string::npos) << commit.out;
  const ToolRun diff = tool(chassis, {"--diff", a}, 1);
  EXPECT_EQ(diff.out, "");
  EXPECT_EQ(diff.status, 0);
  std::remove(a.c_str());
  std::remove(change.c_str());
}

// Another chassis's whole checkout, network included, committed here: the network is left out,
// so nothing of it is written, the board is not reset and the chassis keeps its addresses.
TEST(Document, AnotherChassisNetworkIsLeftOutAndTheBoardLeftAlone) {
  qvrtest::EmulatedChassis chassis(2);
  const std::string a = tempPath("whole");
  ASSERT_EQ(tool(chassis, {"--checkout", a}, 0).status, 0);
  const std::string doc = readAll(a);
  ASSERT_NE(doc.find("\n[network]\n"), std::string::npos);
  const emu::Address before100M = chassis->address(1, emu::Link::M100), before1G = chassis->address(1, emu::Link::G1);
  chassis->clearEvents();
  const ToolRun commit = tool(chassis, {"--commit", a}, 1);
  EXPECT_EQ(commit.status, 0) << commit.err;
  EXPECT_NE(commit.out.find("network left out: "), std::string::npos) << commit.out;
  for (const emu::Event& e : chassis->events()) {
    EXPECT_FALSE(e.chassis == 1 && e.text.rfind("board reset", 0) == 0) << e.line();
  }
  EXPECT_TRUE(chassis->untaken(1).empty());
  EXPECT_EQ(chassis->address(1, emu::Link::M100).text(), before100M.text());
  EXPECT_EQ(chassis->address(1, emu::Link::G1).text(), before1G.text());
  std::remove(a.c_str());
}

// A commit interrupted on its way says so and releases the chassis; run again, it writes
// what is left and the chassis then equals the document.
TEST(Document, InterruptedCommitCompletesWhenRunAgain) {
  qvrtest::EmulatedChassis chassis;
  std::string text;
  for (int c = 0; c < 16; ++c) text += "[channel " + std::to_string(c) + "]\nprogram_number = " + std::to_string(100 + c) + "\n";
  const std::string file = written("interrupted", text);
  // The signal goes once the chassis saw the first channel's program number written.
  const ToolRun cut = qvrtest::runInterruptedWhen(
      qvrtest::toolPath(), {"-i", chassis.ip(), "-p", chassis.port(), "--no-discovery", "--commit", file, "--json"},
      {}, [&] {
        for (const std::string& t : chassis->transactions()) {
          if (t.find(" write 0x000F ") != std::string::npos || t.find(" write 0x008F ") != std::string::npos ||
              t.find(" write 0x010F ") != std::string::npos || t.find(" write 0x018F ") != std::string::npos) {
            return true;
          }
        }
        return false;
      }, SIGINT);
  EXPECT_EQ(cut.status, 128 + SIGINT) << cut.out << cut.err;
  // Among the writes (typically) it says what each card wrote and what was not, and its
  // document that writing began; on a loaded machine the interrupt may come while the chassis
  // is still being read: nothing written.
  if (cut.err.rfind("QVRNetConfigurationTool: interrupted: commit: ", 0) == 0) {
    EXPECT_NE(cut.err.find(" not written; run the commit again to complete it\n"), std::string::npos) << cut.err;
    if (cut.err.find(" written and applied; ") != std::string::npos) {
      EXPECT_NE(cut.out.find("\"written\": true"), std::string::npos) << cut.out;
    }
  } else {
    EXPECT_EQ(cut.err, "QVRNetConfigurationTool: interrupted: nothing was written\n");
    EXPECT_NE(cut.out.find("\"written\": false"), std::string::npos) << cut.out;
  }
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  const ToolRun again = tool(chassis, {"--commit", file});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(tool(chassis, {"--diff", file}).status, 0);
  std::remove(file.c_str());
}

}  // namespace
