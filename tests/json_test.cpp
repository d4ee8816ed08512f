// --json: each report parsed and held field by field against the text report of the same
// chassis, and the failures a script must be able to tell apart (a dead device, an absent
// card, a refused file) in the errors array.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qvr/document.h"
#include "support.h"

namespace {

using nlohmann::json;
using qvrtest::runTool;

std::string tempFile(const std::string& tag, const std::string& text) {
  const std::string path = testing::TempDir() + "qvr-json-" + tag + "-" + std::to_string(getpid());
  std::ofstream(path) << text;
  return path;
}

std::string format(const char* f, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, f, values...);
  return text;
}

// The report lines that the fields of a JSON report stand for, in the text report's order.
std::vector<std::string> lamps(const json& j) {
  std::string line;
  for (const json& l : j["lamps"]) line += l["lit"].get<bool>() ? "0 " : "1 ";
  return {line};
}

std::vector<std::string> network(const json& j) {
  const json& n = j["network"];
  auto port = [](const char* label, const json& p) {
    return std::string(label) + " " + p["address"].get<std::string>() + ":" + std::to_string(p["port"].get<int>());
  };
  auto quad = [](const char* label, const json& p, const char* key) {
    return std::string(label) + " " + p[key].get<std::string>();
  };
  return {port("IP_Port_100M", n["port100M"]),      quad("Netmask_100M", n["port100M"], "netmask"),
          quad("Gateway_100M", n["port100M"], "gateway"), n["dhcp"].get<bool>() ? "DHCP 1" : "DHCP 0",
          port("IP_Port_1G", n["port1G"]),          quad("Netmask_1G", n["port1G"], "netmask"),
          quad("Gateway_1G", n["port1G"], "gateway")};
}

std::vector<std::string> streaming(const json& j) {
  std::vector<std::string> lines;
  for (const json& section : j["streaming"]) {
    lines.push_back("");
    lines.push_back("Capture\tUnicastIP/MulticastIP\tPort\tNullPacked\tNetProtocol\tEnable/Disanble\tStreamingStatus");
    for (const json& r : section["channels"]) {
      lines.push_back(std::to_string(r["channel"].get<int>()) + "\t" + r["destination"].get<std::string>() + "\t\t" +
                      std::to_string(r["port"].get<int>()) + "\t" + (r["nullPackets"].get<bool>() ? "Always" : "Never") +
                      "\t\t" + r["protocol"].get<std::string>() + "\t\t" +
                      (r["enabled"].get<bool>() ? "Enable" : "Disanble") + "\t" +
                      (r["lampLit"].get<bool>() ? "Light on" : "Light off"));
    }
  }
  lines.push_back("");
  return lines;
}

std::vector<std::string> devices(const json& j) {
  std::vector<std::string> lines;
  for (const json& c : j["chassis"]) {
    const json& g = c["port1G"];
    const json& m = c["port100M"];
    lines.push_back(format("ip_port: QVR5240:%s:%d/%s:%d %zu", g["address"].get<std::string>().c_str(),
                           g["port"].get<int>(), m["address"].get<std::string>().c_str(), m["port"].get<int>(),
                           c["channels"].size()));
    for (const json& n : c["channels"]) lines.push_back("capture " + std::to_string(n.get<int>()));
  }
  return lines;
}

std::vector<std::string> channel(const json& j) {
  const json& c = j["channel"];
  const json& o = c["output"];
  const json& in = c["input"];
  const json& p = c["pids"];
  std::string output;
  if (o["kind"] == "auto") output = "Auto mode : Output resolution,code rate and frame rate will be identical to inputs";
  if (o["kind"] == "manual") {
    output = format("Manual mode : %s %d*%d ", o["name"].get<std::string>().c_str(), o["width"].get<int>(),
                    o["height"].get<int>());
  }
  if (o["kind"] == "advanced") {
    output = format("Advanced mode : %d %d %d*%d %.2f %d %d ", o["profile"] == "main" ? 1 : 0, o["level"].get<int>(),
                    o["width"].get<int>(), o["height"].get<int>(), o["ratio"].get<double>(), o["bitrate"].get<int>(),
                    o["frameRate"].get<int>());
  }
  return {"mute : " + std::to_string(c["mute"].get<bool>() ? 1 : 0),
          output,
          format("input format : %d*%d%c %dHZ", in["width"].get<int>(), in["height"].get<int>(),
                 in["scan"] == "interlaced" ? 'I' : 'P', in["frameRate"].get<int>()),
          "programName : " + c["programName"].get<std::string>(),
          "programNumber : " + std::to_string(c["programNumber"].get<int>()),
          format("pmt pcr vpid apid : %d %d %d %d", p["pmt"].get<int>(), p["pcr"].get<int>(), p["video"].get<int>(),
                 p["audio"].get<int>()),
          "audio frequency : " + c["audio"]["rate"].get<std::string>(),
          "mac address : " + c["mac"].get<std::string>()};
}

// The last lines of text, as many as expected has.
std::vector<std::string> lastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines{""};  // empty lines count: the streaming table ends with one
  for (const char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  lines.pop_back();  // what follows the last newline
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

TEST(Json, EveryReportHoldsWhatItsTextReportPrints) {
  const std::string streamingFile = tempFile(
      "streaming", "[capture]\nCapture_Num = 5\nIP = 239.1.1.5\nPort = 6000\nNull_Packed = 1\nNet_Protocol = 1\n"
                   "Enable_Disanble = 1\n");
  struct Case {
    std::vector<std::string> args;
    const char* action;
    std::function<std::vector<std::string>(const json&)> lines;
  };
  const std::vector<Case> cases = {
      {{"-Z"}, "lamps", lamps},
      {{"-t"}, "network settings", network},
      {{"-T"}, "streaming table", streaming},
      {{"-U", streamingFile}, "streaming apply", streaming},
      {{"-C", "5", "-G"}, "channel report", channel},
      {{"-C", "5", "-P", "1", "-L", "40", "-H", "1280", "-V", "720", "-I", "1.5", "-B", "8000", "-F", "30", "-N",
        "cam", "-n", "9", "-s", "300,301,302,303", "-f", "0"},
       "channel settings", channel},
      {{"-C", "6", "-M", "3"}, "channel settings", channel},
      {{"-C", "5", "-D"}, "channel defaults", channel},
      {{"-c"}, "devices", devices},
  };
  // One chassis per case: the text run, then the JSON run of the same action on the state
  // it left. The discovery comes first, with one chassis of its own (it lists every chassis,
  // in the order their replies arrive); then the other cases run at once, each spending its
  // time in the protocol's pauses.
  const int count = static_cast<int>(cases.size());
  std::optional<qvrtest::EmulatedChassis> alone(std::in_place);
  std::optional<qvrtest::EmulatedChassis> all;
  std::vector<std::pair<qvrtest::ToolRun, qvrtest::ToolRun>> runs(cases.size());
  std::vector<std::string> devices(cases.size());
  const auto work = [&](int n) {
    const Case& c = cases[static_cast<std::size_t>(n)];
    std::vector<std::string> args = c.args;
    if (c.args[0] != "-c") {
      devices[static_cast<std::size_t>(n)] = all->ip(n) + ":" + all->port(n);
      args.insert(args.begin(), {"-i", all->ip(n), "-p", all->port(n)});
    }
    auto& [text, run] = runs[static_cast<std::size_t>(n)];
    text = runTool(args);
    args.push_back("--json");
    run = runTool(args);
  };
  work(count - 1);
  alone.reset();
  all.emplace(count);
  for (int n = 0; n < count; ++n) (*all)->setLampWord(n, 0x5A3C);
  std::vector<std::thread> threads;
  for (int n = 0; n + 1 < count; ++n) threads.emplace_back(work, n);
  for (std::thread& t : threads) t.join();
  for (int n = 0; n < count; ++n) {
    const Case& c = cases[static_cast<std::size_t>(n)];
    const auto& [text, run] = runs[static_cast<std::size_t>(n)];
    ASSERT_EQ(text.status, 0) << c.action << text.out << text.err;
    ASSERT_EQ(run.status, 0) << c.action << run.err;
    const json j = json::parse(run.out);  // standard output holds the document and nothing else
    EXPECT_EQ(j["action"], c.action);
    EXPECT_EQ(j["errors"], json::array()) << c.action;
    if (c.args[0] != "-c") {
      EXPECT_EQ(j["device"], devices[static_cast<std::size_t>(n)]);
    }
    const std::vector<std::string> expected = c.lines(j);
    EXPECT_EQ(lastLines(text.out, expected.size()), expected) << c.action << "\n" << text.out << "\n" << run.out;
  }
}

// The reports carry every document key where the field table says, and the schema scripts
// validate against has each of those places: a report path misspelt in the table, or one the
// schema lost, fails here.
TEST(Json, EveryDocumentKeyHasItsPlaceInTheReportsSchema) {
  std::ifstream file(std::string(QVR_SOURCE_DIR) + "/schema/tool-output.schema.json");
  const json schema = json::parse(file);
  const auto resolve = [&](const json* node) {
    while (node->contains("$ref")) {
      const std::string ref = (*node)["$ref"];  // "#/$defs/port"
      node = &schema["$defs"][ref.substr(ref.rfind('/') + 1)];
    }
    return node;
  };
  const json& top = schema["properties"];
  const json* objects[] = {&top["network"], &top["channel"],
                           &top["streaming"]["items"]["properties"]["channels"]["items"]};
  for (const qvr::doc::Field& f : qvr::doc::fields()) {
    const std::string path = qvr::doc::kFieldReportPaths[static_cast<int>(f.id)];
    const json* at = objects[static_cast<int>(f.section)];
    std::size_t from = 0;
    for (std::size_t dot = 0; at != nullptr && dot != std::string::npos; from = dot + 1) {
      dot = path.find('.', from);
      const json& properties = (*resolve(at))["properties"];
      const std::string member = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
      at = properties.contains(member) ? &properties[member] : nullptr;
    }
    EXPECT_NE(at, nullptr) << f.name << " is carried at " << path << ", which the schema does not hold";
  }
}

// A value whose read failed is left out of the report, not shown as what the failed read left
// behind: what a report over a lossy link holds equals what the chassis reports when healthy.
TEST(Json, AReportHoldsOnlyTheValuesThatWereRead) {
  qvrtest::EmulatedChassis chassis;
  const auto read = [&](std::vector<std::string> action) {
    action.insert(action.begin(), {"-i", chassis.ip(), "-p", chassis.port(), "--json"});
    return runTool(action);
  };
  const struct {
    const char* name;
    std::vector<std::string> action;
  } reports[] = {{"channel", {"-C", "5", "-G"}}, {"network", {"-t", "--no-discovery"}}};
  for (const auto& r : reports) {
    // Each register datagram has its reply: read once healthy, then again with two replies
    // half and three quarters of the way through lost (among the reads, after the takes).
    const auto before = static_cast<unsigned>(chassis.received().size());
    const auto healthy = read(r.action);
    const auto replies = static_cast<unsigned>(chassis.received().size()) - before;
    const auto now = static_cast<unsigned>(chassis.received().size());
    chassis.faults([&](emu::Faults& f) { f.dropReplies = {now + replies / 2, now + replies * 3 / 4}; });
    const auto lossy = read(r.action);
    chassis.faults([](emu::Faults&) {});
    ASSERT_EQ(healthy.status, 0) << r.name;
    EXPECT_EQ(lossy.status, 2) << r.name;
    const json flatLossy = json::parse(lossy.out)[r.name].flatten();
    const json flatHealthy = json::parse(healthy.out)[r.name].flatten();
    for (const auto& [key, value] : flatLossy.items()) {
      EXPECT_EQ(value, flatHealthy.value(key, json())) << r.name << " " << key << "\n" << lossy.out;
    }
    // Some values were lost on the way, and the others were read.
    EXPECT_LT(flatLossy.size(), flatHealthy.size()) << r.name << "\n" << lossy.out;
    EXPECT_GT(flatLossy.size(), 0u) << r.name << "\n" << lossy.out;
  }
}

TEST(Json, FailuresNameTheExchangeOrCardThatFailed) {
  qvrtest::EmulatedChassis dead;
  dead.faults([](emu::Faults& f) { f.silent = true; });
  qvrtest::EmulatedChassis noCard1(1, [](int, emu::ChassisSetup& c) { c.absentCards = 0x02; });
  qvrtest::EmulatedChassis healthy;
  const std::string badFile = tempFile("bad", "[capture]\nCapture_Num = 22\n");

  const auto deadRun = runTool({"-i", dead.ip(), "-p", dead.port(), "-C", "5", "-G", "--json"});
  EXPECT_EQ(deadRun.status, 2);
  const json d = json::parse(deadRun.out);
  EXPECT_FALSE(d.contains("channel"));  // nothing was read
  EXPECT_EQ(d["errors"], json::parse(R"([{"kind": "no answer", "target": "main board", "address": 16384},
      {"kind": "device unreachable", "endpoint": ")" + dead.ip() + ":" + dead.port() + R"("}])"));
  EXPECT_EQ(deadRun.err.rfind("udp_REG64_rd:recvfrom3 time out\n", 0), 0u) << deadRun.err;

  const auto cardRun = runTool({"-i", noCard1.ip(), "-p", noCard1.port(), "-C", "5", "-G", "--json"});
  EXPECT_EQ(cardRun.status, 2);
  const json c = json::parse(cardRun.out);
  ASSERT_FALSE(c["errors"].empty());
  EXPECT_EQ(c["errors"].front()["kind"], "relay gave up");
  EXPECT_EQ(c["errors"].front()["card"], 1);
  EXPECT_EQ(c["errors"].back(), json::parse(R"({"kind": "card unreachable", "target": "card 1", "card": 1})"));

  const auto fileRun = runTool({"-i", healthy.ip(), "-p", healthy.port(), "-U", badFile, "--json"});
  EXPECT_EQ(fileRun.status, 1);
  const json f = json::parse(fileRun.out);
  EXPECT_EQ(f["errors"], json::parse(R"([{"kind": "file refused", "path": ")" + badFile +
                                     R"(", "problem": "Capture_Num \"22\": not a channel 0-15", "line": 2}])"));
  EXPECT_NE(fileRun.err.find("Please write the configuration file in the correct format\n"), std::string::npos);
  EXPECT_TRUE(healthy.received().empty());  // nothing was sent
}

}  // namespace
