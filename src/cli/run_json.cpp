// The reports as one JSON document per run.
#include "cli/run_json.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "qvr/fields.h"
#include "qvr/settings.h"

namespace cli {

using namespace qvr;

namespace {

using json = nlohmann::ordered_json;
using F = doc::FieldId;

// A document key's value where the reports carry it: the field table's report path, one
// member per part ("pids.pmt" puts pmt into the object pids, made on its first member).
void putField(json& j, F id, json value) {
  // Each character up to a dot extends the member name. At a dot, at steps into that member, which
  // operator[] creates as an object on first use. For pids.pmt, at becomes the pids member of j
  // and the value lands in its pmt member; a path with no dot sets a member of j directly.
  json* at = &j;
  std::string member;
  for (const char* c = doc::kFieldReportPaths[static_cast<int>(id)]; *c != '\0'; ++c) {
    if (*c != '.') {
      member += *c;
    } else {
      at = &(*at)[member];
      member.clear();
    }
  }
  (*at)[member] = std::move(value);
}

// x to two decimals, half away from zero (by hand: the tool links no maths library for this).
double twoDecimals(double x) {
  // The cast to long long truncates toward zero, so half is added or subtracted by sign: 0.125
  // gives 12.5 + 0.5 = 13, so 0.13, and -0.125 gives -13, so -0.13. It also trims widening noise:
  // 1.2f as a double is 1.2000000476..., which becomes 120 and so 1.2.
  const double hundredths = x * 100.0;
  return static_cast<double>(static_cast<long long>(hundredths < 0 ? hundredths - 0.5 : hundredths + 0.5)) / 100.0;
}

// A target that is not a card is named as the main board.
std::string targetName(Target t) { return t.isCard() ? "card " + std::to_string(t.card) : "main board"; }

// card is added as a number beside the target text, and only for card targets.
json failureJson(const Failure& f) {
  json j = {{"kind", failureKindName(f.kind)}, {"target", targetName(f.target)}, {"address", f.address}};
  if (f.target.isCard()) j["card"] = f.target.card;
  return j;
}

// Each kind of stop maps to a fixed kind word plus only the fields that kind fills; the ordered
// json keeps kind as the first member.
json stopJson(const Stop& s) {
  switch (s.kind) {
    case Stop::Kind::DeviceUnreachable: return {{"kind", "device unreachable"}, {"endpoint", s.endpoint}};
    case Stop::Kind::CardUnreachable:
      return {{"kind", "card unreachable"}, {"target", targetName(Target::captureCard(s.card))}, {"card", s.card}};
    case Stop::Kind::Interrupted: return {{"kind", "interrupted"}, {"signal", s.signal}, {"detail", s.detail}};
    case Stop::Kind::FileRefused: {
      json j = {{"kind", "file refused"}, {"path", s.path}, {"problem", s.detail}};
      // line is written only when positive, so a refusal with no line number leaves the member
      // out.
      if (s.line > 0) j["line"] = s.line;
      return j;
    }
    case Stop::Kind::ExclusiveAccessRefused:
      return {{"kind", "exclusive access refused"}, {"detail", s.detail}};
    case Stop::Kind::InputRefused: return {{"kind", "refused"}, {"detail", s.detail}};
    case Stop::Kind::NotFound: return {{"kind", "not found"}, {"endpoint", s.endpoint}};
    case Stop::Kind::Busy: return {{"kind", "busy"}, {"endpoint", s.endpoint}};
    case Stop::Kind::Interleaved: return {{"kind", "interleaved"}, {"endpoint", s.endpoint}};
    case Stop::Kind::BlockNotApplied:
      return {{"kind", "block not applied"}, {"block", s.path}, {"problem", s.detail}};
    case Stop::Kind::Cancelled: return {{"kind", "cancelled"}, {"detail", s.detail}};
    case Stop::Kind::TimedOut: return {{"kind", "timed out"}, {"detail", s.detail}};
    case Stop::Kind::Incomplete: return {{"kind", "incomplete"}, {"detail", s.detail}};
    case Stop::Kind::RelayBusy: return {{"kind", "relay busy"}, {"card", s.card}};
    case Stop::Kind::NotTheProtocol: return {{"kind", "not the protocol"}, {"endpoint", s.endpoint}};
    case Stop::Kind::Unfinished: return {{"kind", "unfinished"}, {"detail", s.detail}};
    case Stop::Kind::HostUnreachable: {
      // A negative card stands for the main board, which then gets no card member.
      const Target t = s.card >= 0 ? Target::captureCard(s.card) : Target::mainBoard();
      json j = {{"kind", "mailbox unreachable"}, {"target", targetName(t)}};
      if (s.card >= 0) j["card"] = s.card;
      return j;
    }
  }
  // Reached only for a kind value outside the enumerators, since every case above returns.
  return {{"kind", "unknown"}};
}

// Every report starts with action, then device when one is known; the report's own members follow
// in insertion order.
json document(const RunRecord& run) {
  json j;
  j["action"] = run.action;
  if (!run.device.empty()) j["device"] = run.device;
  return j;
}

// The run's errors, after its report.
void putErrors(json& j, const RunRecord& run) {
  // The errors array is written even when empty, with failures before stops.
  json errors = json::array();
  for (const Failure& f : run.failures) errors.push_back(failureJson(f));
  for (const Stop& s : run.stops) errors.push_back(stopJson(s));
  j["errors"] = std::move(errors);
}

// Indents by two spaces and keeps non-ASCII characters as UTF-8 rather than escapes; the text
// always ends with a newline.
std::string text(const json& j) {
  // A name read from a channel block may hold bytes that are not UTF-8; they become U+FFFD.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The document with the run's errors after its report.
std::string dump(json& j, const RunRecord& run) {
  // ordered_json keeps insertion order, so errors come after the report only because this runs
  // once the report's members are in place.
  putErrors(j, run);
  return text(j);
}

// The four keys a port's values go to, so one putPort serves both the 100M and the 1G port.
struct PortFields {
  F address, port, netmask, gateway;
};

// Only values that were read are written; an absent one leaves its key out rather than writing
// null.
void putPort(json& j, const PortAddresses& p, PortFields f) {
  if (p.address) putField(j, f.address, p.address->text());
  if (p.port) putField(j, f.port, *p.port);
  if (p.netmask) putField(j, f.netmask, p.netmask->text());
  if (p.gateway) putField(j, f.gateway, p.gateway->text());
}

// Each kind writes its own keys. A manual preset that presetOf does not know gets only its number,
// without name and size.
void putOutput(json& c, const OutputMode& m) {
  switch (m.kind) {
    case OutputMode::Kind::Auto: putField(c, F::output, "auto"); return;
    case OutputMode::Kind::Manual:
      putField(c, F::output, "manual");
      putField(c, F::preset, m.preset);
      if (const std::optional<Preset> p = presetOf(m.preset)) {
        // The name is placed at output.name directly, not through the field table.
        c["output"]["name"] = p->name;  // the preset's own facts
        putField(c, F::width, p->width);
        putField(c, F::height, p->height);
      }
      return;
    case OutputMode::Kind::Advanced:
      putField(c, F::output, "advanced");
      // Profile 1 is reported as main; any other value is reported as high.
      putField(c, F::profile, m.profile == 1 ? "main" : "high");
      putField(c, F::level, m.level);
      putField(c, F::width, m.width);
      putField(c, F::height, m.height);
      putField(c, F::ratio, twoDecimals(static_cast<double>(m.ratio)));
      putField(c, F::bitrate, m.bitrate);
      putField(c, F::frame_rate, m.frameRate);
      return;
    case OutputMode::Kind::Unset: putField(c, F::output, "unset"); return;
  }
}

// Pairs changes with states by index: the status member is added only when states is given and has
// an entry for that index.
json listed(const std::vector<doc::Difference>& ds, const std::vector<doc::KeyState>* states = nullptr) {
  json a = json::array();
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const doc::Difference& d = ds[i];
    json item = {{"key", doc::keyName(d.key)}, {"chassis", d.chassis}, {"file", d.file}};
    if (states != nullptr && i < states->size()) item["status"] = doc::keyStateName((*states)[i]);
    a.push_back(std::move(item));
  }
  return a;
}

}  // namespace

// Six bytes as lowercase hex pairs joined by colons: 17 characters plus the terminating zero fill
// the 18-byte buffer.
std::string macText(const std::array<std::uint8_t, 6>& m) {
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

// Any section other than network or channel is named stream.
const char* sectionWord(doc::Section s) {
  return s == doc::Section::Network ? "network" : s == doc::Section::Channel ? "channel" : "stream";
}

std::string toJson(const RunRecord& run) {
  json j = document(run);
  return dump(j, run);
}

std::string keysJson(const RunRecord& run) {
  // What a channel's defaults write, per key: a value, or base + per_channel * n, or the
  // prefix and the last bytes of the channel's MAC in hex.
  auto perChannel = [](int base, int step) { return json{{"base", base}, {"per_channel", step}}; };
  // The step between one channel's PIDs and the next, so each PID default is its base + stride *
  // n; the program number steps by 1.
  const int stride = qvr::kDefaultPidStride;
  // Keys missing from this map get no default member.
  const std::map<F, json> defaults = {
      {F::mute, false},
      {F::output, "auto"},
      {F::name, {{"prefix", qvr::kDefaultNamePrefix}, {"mac_bytes", qvr::kDefaultNameMacBytes}}},
      {F::program_number, perChannel(qvr::kDefaultProgramNumberBase, 1)},
      {F::pid_pmt, perChannel(qvr::kDefaultPmtPid, stride)},
      {F::pid_pcr, perChannel(qvr::kDefaultPcrPid, stride)},
      {F::pid_video, perChannel(qvr::kDefaultVideoPid, stride)},
      {F::pid_audio, perChannel(qvr::kDefaultAudioPid, stride)},
      {F::audio_code, qvr::kDefaultAudioCode},
  };
  json keys = json::array();
  // One entry per field, in table order, with its type and what that kind of key accepts: range
  // and held range for numbers, choices for choice keys, and a byte limit for text.
  for (const doc::Field& f : doc::fields()) {
    json k = {{"section", sectionWord(f.section)}, {"key", f.name}};
    switch (f.kind) {
      case doc::Kind::Flag: k["type"] = "boolean"; break;
      case doc::Kind::Number:
        k["type"] = "integer";
        k["minimum"] = f.min;
        k["maximum"] = f.max;
        k["holds"] = {{"minimum", f.holdMin}, {"maximum", f.holdMax}};
        break;
      case doc::Kind::Address: k["type"] = "address"; break;
      case doc::Kind::Choice:
        k["type"] = "choice";
        k["choices"] = json::array();
        for (const char* c : f.choices) k["choices"].push_back(c);
        break;
      case doc::Kind::Text:
        k["type"] = "string";
        k["max_bytes"] = f.max;
        break;
      case doc::Kind::Ratio: k["type"] = "number"; break;
    }
    if (const auto d = defaults.find(f.id); d != defaults.end()) k["default"] = d->second;
    // file_key appears only for keys that have a synonym.
    if (f.synonym != nullptr) k["file_key"] = f.synonym;
    k["meaning"] = f.meaning;
    keys.push_back(std::move(k));
  }
  json j = document(run);
  j["keys"] = std::move(keys);
  return dump(j, run);
}

// Always lists four cards and every channel, so a channel that was not read still appears, with
// input, mac and lamp_lit as null.
std::string toJson(const RunRecord& run, const ChassisHealth& report) {
  json j = document(run);
  json cards = json::array();
  for (int card = 0; card < 4; ++card) {
    cards.push_back({{"card", card}, {"present", report.cardPresent[static_cast<std::size_t>(card)]}});
  }
  std::map<int, const ChannelReport*> read;
  // Indexes the read channels by number; if a channel appears twice, the later report wins.
  for (const ChannelReport& c : report.channels) read[c.channel] = &c;
  json channels = json::array();
  for (int n = 0; n < kChannelCount; ++n) {
    // Four channels per card: channel 5 takes card_present from card 1.
    json c = {{"channel", n}, {"card_present", report.cardPresent[static_cast<std::size_t>(n / 4)]}, {"input", nullptr},
              {"mac", nullptr}, {"lamp_lit", nullptr}};
    if (const auto at = read.find(n); at != read.end()) {
      const ChannelReport& r = *at->second;
      // An input that was read but is absent stays null, the same as one that was not read.
      if (r.input && r.input->present) {
        c["input"] = {{"width", r.input->width}, {"height", r.input->height},
                      {"scan", r.input->interlaced ? "interlaced" : "progressive"}, {"frame_rate", r.input->frameRate}};
      }
      if (r.mac) c["mac"] = macText(*r.mac);
    }
    // lamp_lit is filled whenever the lamp word was read, even for a channel whose other reads are
    // missing.
    if (report.lamps.word) c["lamp_lit"] = report.lamps.lit(n);
    channels.push_back(std::move(c));
  }
  j["health"] = {{"model", report.model}, {"mac", report.mac}, {"cards", std::move(cards)}, {"channels", std::move(channels)}};
  return dump(j, run);
}

std::string toJson(const RunRecord& run, const Lamps& report) {
  json j = document(run);
  // Without a lamp word, neither lamps nor word is written, which leaves only action, device and
  // errors.
  if (report.word) {
    json lamps = json::array();
    for (int c = 0; c < kChannelCount; ++c) lamps.push_back({{"channel", c}, {"lit", report.lit(c)}});
    j["lamps"] = std::move(lamps);
    j["word"] = *report.word;
  }
  return dump(j, run);
}

std::string toJson(const RunRecord& run, const DeviceList& report) {
  json j = document(run);
  json chassis = json::array();
  for (const DiscoveredChassis& c : report.chassis) {
    json one = {{"model", c.model}, {"mac", c.mac}, {"channels", c.channels}};
    // A port object is written when either its address or its port is set; an empty address with
    // port 0 leaves it out.
    if (!c.address1G.empty() || c.port1G != 0) one["port1G"] = {{"address", c.address1G}, {"port", c.port1G}};
    if (!c.address100M.empty() || c.port100M != 0) {
      one["port100M"] = {{"address", c.address100M}, {"port", c.port100M}};
    }
    chassis.push_back(std::move(one));
  }
  j["chassis"] = std::move(chassis);
  return dump(j, run);
}

std::string toJson(const RunRecord& run, const NetworkSettings& report) {
  json j = document(run);
  json n = json::object();
  // Members appear in the order 100M port, dhcp, 1G port, and network is left out when none was
  // read.
  putPort(n, report.port100M, {F::address_100m, F::port_100m, F::netmask_100m, F::gateway_100m});
  if (report.dhcp) putField(n, F::dhcp, *report.dhcp);
  putPort(n, report.port1G, {F::address_1g, F::port_1g, F::netmask_1g, F::gateway_1g});
  if (!n.empty()) j["network"] = std::move(n);
  return dump(j, run);
}

std::string toJson(const RunRecord& run, const StreamingTable& report) {
  json j = document(run);
  json sections = json::array();
  for (const StreamingTableSection& s : report.sections) {
    json rows = json::array();
    for (const StreamingTableRow& r : s.rows) {
      json row = {{"channel", r.channel}};
      // Each row member is written only when read. protocol is RTP when rtp is true and UDP
      // otherwise, and lampLit is placed directly rather than through the field table.
      if (r.destination) putField(row, F::destination, r.destination->text());
      if (r.port) putField(row, F::port, *r.port);
      if (r.nullPackets) putField(row, F::null_packets, *r.nullPackets);
      if (r.rtp) putField(row, F::protocol, *r.rtp ? "RTP" : "UDP");
      if (r.enabled) putField(row, F::enabled, *r.enabled);
      if (r.lampLit) row["lampLit"] = *r.lampLit;
      rows.push_back(std::move(row));
    }
    sections.push_back({{"mac", s.mac}, {"channels", std::move(rows)}});
  }
  j["streaming"] = std::move(sections);
  return dump(j, run);
}

std::string toJson(const RunRecord& run, const ChannelReport& report) {
  // Indexed by the audio code 0-3, the same codes -f takes.
  static constexpr const char* kAudioRates[] = {"48K", "44.1K", "32K", "auto"};
  json j = document(run);
  json c = {{"channel", report.channel}};
  if (report.mute) putField(c, F::mute, *report.mute);
  if (report.output) putOutput(c, *report.output);
  if (const auto& in = report.input) {
    c["input"] = in->present ? json{{"present", true},
                                    {"width", in->width},
                                    {"height", in->height},
                                    {"scan", in->interlaced ? "interlaced" : "progressive"},
                                    {"frameRate", in->frameRate}}
                             : json{{"present", false}};
  }
  // A name the card did not store is written as null rather than as its text.
  if (const auto& name = report.programName) putField(c, F::name, name->stored ? json(name->text) : json(nullptr));
  if (report.programNumber) putField(c, F::program_number, *report.programNumber);
  if (const auto& p = report.pids) {
    putField(c, F::pid_pmt, (*p)[0]);
    putField(c, F::pid_pcr, (*p)[1]);
    putField(c, F::pid_video, (*p)[2]);
    putField(c, F::pid_audio, (*p)[3]);
  }
  if (const auto& code = report.audioCode) {
    // A code outside 0-3 is still written as a number, with rate null.
    const bool known = *code >= 0 && *code <= 3;
    putField(c, F::audio_code, *code);
    c["audio"]["rate"] = known ? json(kAudioRates[*code]) : json(nullptr);
  }
  if (report.mac) c["mac"] = macText(*report.mac);
  // c always holds channel, so a size above 1 means something else was read; otherwise the channel
  // member is left out.
  if (c.size() > 1) j["channel"] = std::move(c);
  return dump(j, run);
}

// Errors come before the list here, because putErrors runs before the list is inserted.
std::string toJson(const RunRecord& run, const char* name, const std::vector<doc::Difference>& list) {
  json j = document(run);
  putErrors(j, run);
  j[name] = listed(list);
  return text(j);
}

// Sections by their names: ["network", "channel 5"].
json named(const std::vector<doc::SectionAt>& sections) {
  json out = json::array();
  for (const doc::SectionAt& s : sections) out.push_back(s.name());
  return out;
}

// Every member is written on each call, even empty lists and false flags, except refused, which
// appears only with a refusal text; errors come first.
std::string toJson(const RunRecord& run, const doc::CommitResult& result, bool dryRun) {
  json j = document(run);
  putErrors(j, run);
  j["dryRun"] = dryRun;
  j["written"] = result.written;
  j["changes"] = listed(result.changes, &result.states);
  j["notApplied"] = listed(result.left);
  j["notRead"] = named(result.notRead);
  j["networkLeftOut"] = result.networkLeftOut;
  j["completesPendingNetwork"] = result.completesPendingNetwork;
  j["boardReset"] = result.boardReset;
  if (!result.refusal.empty()) j["refused"] = result.refusal;
  j["completed"] = named(result.completed);
  j["unfinished"] = named(result.unfinished);
  return text(j);
}

}  // namespace cli
