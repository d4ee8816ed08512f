// Checkout and commit of the chassis document: the network report, the streaming table and
// the channel reports become keys; the keys that differ become one channel write per changed
// channel, one streaming section per changed record, and the network blocks.
#include "document/chassis_document.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "channel/channel.h"
#include "mailbox/mailbox.h"
#include "config/config_lines.h"
#include "network/network.h"
#include "streaming/streaming.h"
#include "transport/interrupt.h"
#include "transport/shared_socket.h"

namespace {

namespace doc = qvr::doc;
using doc::Section;

void put(doc::Document& d, Section s, int index, const char* name, const std::string& text) {
  d.values[doc::Key{s, index, doc::findField(s, name)}] = doc::Value{text, 0};
}

// Every value of the network blocks, or none when one could not be read.
void putNetwork(doc::Document& d, const qvr::NetworkSettings& n) {
  const qvr::PortAddresses &m = n.port100M, &g = n.port1G;
  if (!m.address || !m.port || !m.netmask || !m.gateway || !n.dhcp || !g.address || !g.port || !g.netmask || !g.gateway) {
    return;
  }
  put(d, Section::Network, 0, "address_100m", m.address->text());
  put(d, Section::Network, 0, "port_100m", std::to_string(*m.port));
  put(d, Section::Network, 0, "netmask_100m", m.netmask->text());
  put(d, Section::Network, 0, "gateway_100m", m.gateway->text());
  put(d, Section::Network, 0, "dhcp", *n.dhcp ? "1" : "0");
  put(d, Section::Network, 0, "address_1g", g.address->text());
  put(d, Section::Network, 0, "port_1g", std::to_string(*g.port));
  put(d, Section::Network, 0, "netmask_1g", g.netmask->text());
  put(d, Section::Network, 0, "gateway_1g", g.gateway->text());
}

// The values of a streaming record that could be read.
void putStream(doc::Document& d, const qvr::StreamingTableRow& r) {
  const int n = r.channel;
  if (r.enabled) put(d, Section::Stream, n, "enabled", *r.enabled ? "1" : "0");
  if (r.destination) put(d, Section::Stream, n, "destination", r.destination->text());
  if (r.port) put(d, Section::Stream, n, "port", std::to_string(*r.port));
  if (r.rtp) put(d, Section::Stream, n, "protocol", *r.rtp ? "rtp" : "udp");
  if (r.nullPackets) put(d, Section::Stream, n, "null_packets", *r.nullPackets ? "1" : "0");
  if (r.lampLit) d.streamFacts[n] = std::string("lamp ") + (*r.lampLit ? "lit" : "dark");
}

std::string ratioText(float ratio) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ratio));
  return text;
}

// A channel whose every value was read.
void putChannel(doc::Document& d, const qvr::ChannelReport& r) {
  if (!r.whole()) return;
  const int n = r.channel;
  put(d, Section::Channel, n, "mute", *r.muted ? "1" : "0");
  const qvr::OutputMode& o = *r.output;
  switch (o.kind) {
    case qvr::OutputMode::Kind::Auto: put(d, Section::Channel, n, "output", "auto"); break;
    case qvr::OutputMode::Kind::Manual:
      put(d, Section::Channel, n, "output", "preset");
      put(d, Section::Channel, n, "preset", std::to_string(o.preset));
      break;
    case qvr::OutputMode::Kind::Advanced:
      put(d, Section::Channel, n, "output", "advanced");
      put(d, Section::Channel, n, "profile", o.profile == 0 ? "high" : "main");
      put(d, Section::Channel, n, "level", std::to_string(o.level));
      put(d, Section::Channel, n, "width", std::to_string(o.width));
      put(d, Section::Channel, n, "height", std::to_string(o.height));
      put(d, Section::Channel, n, "ratio", ratioText(o.ratio));
      put(d, Section::Channel, n, "bitrate", std::to_string(o.bitrate));
      put(d, Section::Channel, n, "frame_rate", std::to_string(o.frameRate));
      break;
    case qvr::OutputMode::Kind::Unset: put(d, Section::Channel, n, "output", "unset"); break;
  }
  // A name the chassis holds is untrusted bytes: one a document cannot carry as it is (a
  // control character, not UTF-8) is left out, and the facts say so.
  bool nameLeftOut = false;
  if (const std::optional<std::string>& name = *r.programName) {
    std::string problem;
    if (doc::canonical(*doc::findField(Section::Channel, "name"), *name, problem)) {
      put(d, Section::Channel, n, "name", *name);
    } else {
      nameLeftOut = true;
    }
  }
  put(d, Section::Channel, n, "program_number", std::to_string(*r.programNumber));
  const char* pidNames[] = {"pid_pmt", "pid_pcr", "pid_video", "pid_audio"};
  for (int i = 0; i < 4; ++i) put(d, Section::Channel, n, pidNames[i], std::to_string((*r.pids)[static_cast<std::size_t>(i)]));
  if (*r.audioCode >= 0 && *r.audioCode <= 3) put(d, Section::Channel, n, "audio_code", std::to_string(*r.audioCode));
  char facts[96];
  const qvr::InputFormat& in = *r.input;
  const std::array<std::uint8_t, 6>& mac = *r.mac;
  if (in.present) {
    std::snprintf(facts, sizeof facts, "input %dx%d%c%d, MAC %02x:%02x:%02x:%02x:%02x:%02x", in.width, in.height,
                  in.interlaced ? 'i' : 'p', in.frameRate, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  } else {
    std::snprintf(facts, sizeof facts, "no input, MAC %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
  }
  d.channelFacts[n] = facts;
  if (nameLeftOut) {
    d.channelFacts[n] += "; its name is left out: not UTF-8 text without control characters and blanks at its ends";
  }
}

// The value the chassis should hold after the commit: the document's, else the chassis's.
std::string wanted(const doc::Document& file, const doc::Document& chassis, Section s, int n, const char* name) {
  if (const doc::Value* v = file.find(s, n, name)) return v->text;
  if (const doc::Value* v = chassis.find(s, n, name)) return v->text;
  return {};
}

[[noreturn]] void refuse(Section s, int n, const char* name, const std::string& problem) {
  throw CommitRefused{doc::keyName(doc::Key{s, n, doc::findField(s, name)}), problem};
}

constexpr const char* kAdvanced[] = {"profile", "level", "width", "height", "ratio", "bitrate", "frame_rate"};

// The settings that bring channel n from what chassis holds to what file says: only the keys
// that differ, the output format whole.
qvr::ChannelSettings channelSettings(const doc::Document& file, const doc::Document& chassis, int n,
                                     const std::vector<doc::Difference>& changed) {
  auto differs = [&](const char* name) {
    for (const doc::Difference& d : changed) {
      if (d.key.section == Section::Channel && d.key.index == n && std::string(d.key.field->name) == name) return true;
    }
    return false;
  };
  auto number = [&](const char* name) { return std::stoi(wanted(file, chassis, Section::Channel, n, name)); };
  qvr::ChannelSettings s;
  if (differs("mute")) s.mute = {true, number("mute")};
  if (differs("name")) s.programName = {true, wanted(file, chassis, Section::Channel, n, "name")};
  if (differs("program_number")) s.programNumber = {true, static_cast<std::uint8_t>(number("program_number"))};
  if (differs("pid_pmt") || differs("pid_pcr") || differs("pid_video") || differs("pid_audio")) {
    s.pids = {true, {static_cast<unsigned>(number("pid_pmt")), static_cast<unsigned>(number("pid_pcr")),
                     static_cast<unsigned>(number("pid_video")), static_cast<unsigned>(number("pid_audio"))}};
  }
  if (differs("audio_code")) s.audioRate = {true, static_cast<std::uint8_t>(number("audio_code"))};

  const std::string output = wanted(file, chassis, Section::Channel, n, "output");
  bool advancedDiffers = false;
  for (const char* name : kAdvanced) advancedDiffers = advancedDiffers || differs(name);
  if (output == "unset" && differs("output")) refuse(Section::Channel, n, "output", "unset cannot be written");
  if (output == "auto" && differs("output")) s.autoMode = true;
  if (output == "preset") {
    if (differs("preset") && !differs("output") && chassis.find(Section::Channel, n, "preset") == nullptr) {
      refuse(Section::Channel, n, "preset", "the channel's output is not a preset: give output = preset too");
    }
    if (differs("output") || differs("preset")) {
      if (wanted(file, chassis, Section::Channel, n, "preset").empty()) {
        refuse(Section::Channel, n, "preset", "output = preset needs a preset 1-7");
      }
      s.manualPreset = {true, number("preset")};
    }
  }
  if (output == "advanced" && (differs("output") || advancedDiffers)) {
    for (const char* name : kAdvanced) {
      if (wanted(file, chassis, Section::Channel, n, name).empty()) {
        refuse(Section::Channel, n, name, "output = advanced needs profile, level, width, height, ratio, bitrate and "
                                          "frame_rate (the channel holds no advanced values)");
      }
    }
    s.profile = {true, wanted(file, chassis, Section::Channel, n, "profile") == "main" ? 1 : 0};
    s.level = {true, number("level")};
    s.width = {true, number("width")};
    s.height = {true, number("height")};
    s.ratio = {true, std::stof(wanted(file, chassis, Section::Channel, n, "ratio"))};
    s.bitrate = {true, number("bitrate")};
    s.frameRate = {true, number("frame_rate")};
  } else if (advancedDiffers) {
    for (const char* name : kAdvanced) {
      if (differs(name)) refuse(Section::Channel, n, name, "the channel's output is " + output + ": give output = advanced");
    }
  }
  if (differs("preset") && output != "preset") {
    refuse(Section::Channel, n, "preset", "the channel's output is " + output + ": give output = preset");
  }
  const std::string refusal = channelSettingsRefusal(s);
  if (!refusal.empty()) throw CommitRefused{"channel " + std::to_string(n), refusal};
  return s;
}

qvr::StreamingConfigSection streamSection(const doc::Document& file, const doc::Document& chassis, int n) {
  auto text = [&](const char* name) { return wanted(file, chassis, Section::Stream, n, name); };
  qvr::StreamingConfigSection s;
  s.channel = n;
  std::uint8_t b[4];
  dottedAddress(text("destination").c_str(), b);
  std::copy_n(b, 4, s.ip.bytes.begin());
  s.port = std::stoi(text("port"));
  s.nullPacked = static_cast<std::uint8_t>(text("null_packets") == "1");
  s.protocol = static_cast<std::uint8_t>(text("protocol") == "rtp");
  s.enable = static_cast<std::uint8_t>(text("enabled") == "1");
  return s;
}

qvr::NetworkConfig networkConfig(const doc::Document& file, const doc::Document& chassis) {
  auto text = [&](const char* name) { return wanted(file, chassis, Section::Network, 0, name); };
  auto address = [&](const char* name) {
    qvr::Ipv4 a;
    dottedAddress(text(name).c_str(), a.bytes.data());
    return a;
  };
  qvr::NetworkConfig c;
  c.ip100m = address("address_100m");
  c.netmask100m = address("netmask_100m");
  c.gateway100m = address("gateway_100m");
  c.ip1g = address("address_1g");
  c.netmask1g = address("netmask_1g");
  c.gateway1g = address("gateway_1g");
  c.port100m = static_cast<std::uint16_t>(std::stoi(text("port_100m")));
  c.port1g = static_cast<std::uint16_t>(std::stoi(text("port_1g")));
  c.dhcp = static_cast<std::uint8_t>(text("dhcp") == "1");
  return c;
}

// Runs each card's channels (byCard: present cards only) under one exclusive-access hold of
// the main board and the cards, each card through its own relay window at the same time as
// the others; what each channel's action returns, by channel. Whether the hold was granted.
// Then, still under the hold, whatever after does on the main board.
template <typename Result>
bool onCardsAtOnce(DeviceLink& link, const char* ip, std::uint16_t port, const std::map<int, std::vector<int>>& byCard,
                   bool writes, const std::function<Result(ChannelAt)>& action, std::map<int, Result>& results,
                   const std::function<void()>& after = {}) {
  selectIp(link, ip, port);
  std::vector<int> cards;
  for (const auto& [card, channels] : byCard) cards.push_back(card);
  const bool granted = withExclusiveAccessOnCards(link, cards, [&] {
    SharedSocket shared(link);
    struct CardRun {
      DeviceLink link;
      std::vector<std::pair<int, Result>> results;
      std::exception_ptr ended;
    };
    std::vector<std::unique_ptr<CardRun>> runs;
    std::vector<std::thread> threads;
    for (const auto& [card, channels] : byCard) {
      auto run = std::make_unique<CardRun>();
      DeviceLink& l = run->link;
      storeDeviceEndpoint(l, link.ipaddr, link.ipport);
      l.udpsockaddr = link.udpsockaddr;
      l.exchange = shared.exchange();
      l.messages = link.messages;
      l.pause = link.pause;
      l.exclusiveHeld = true;
      l.watch = DeviceWatch{true, true, 0};
      l.signal = link.signal;
      l.stop = link.stop;
      l.deadline = link.deadline;
      threads.emplace_back([r = run.get(), &channelsOfCard = channels, &action] {
        try {
          for (int n : channelsOfCard) r->results.emplace_back(n, action(ChannelAt{r->link, n}));
        } catch (...) {
          r->ended = std::current_exception();
        }
      });
      runs.push_back(std::move(run));
    }
    for (std::thread& t : threads) t.join();
    std::exception_ptr ended;
    std::vector<Interrupted> interrupts;  // each card's own account of where it stopped
    for (const auto& run : runs) {
      link.failures.insert(link.failures.end(), run->link.failures.begin(), run->link.failures.end());
      for (auto& [n, result] : run->results) results[n] = std::move(result);
      if (!run->ended) continue;
      try {
        std::rethrow_exception(run->ended);
      } catch (const Interrupted& e) {
        interrupts.push_back(e);
      } catch (...) {
        if (!ended) ended = run->ended;
      }
    }
    if (ended) std::rethrow_exception(ended);
    if (!interrupts.empty()) {
      std::string what;
      for (const Interrupted& e : interrupts) {
        if (!e.what.empty()) what += (what.empty() ? "" : "; ") + e.what;
      }
      throw Interrupted{interrupts.front().signal, what, interrupts.front().cause};
    }
    if (after) after();
  });
  if (!granted) reportExclusiveAccessRefused(link, writes);
  return granted;
}

// Each channel read as whole pieces of its block (not field by field), then reported.
void readChannels(DeviceLink& link, const char* ip, std::uint16_t port, const std::map<int, std::vector<int>>& byCard,
                  doc::Document& d) {
  std::map<int, qvr::ChannelReport> reports;
  onCardsAtOnce<qvr::ChannelReport>(link, ip, port, byCard, false, [](ChannelAt at) {
    ChannelImage image;
    const std::size_t failures = at.link.failures.size();
    readChannelImage(at, image);
    qvr::Reading<qvr::ChannelReport> reading;
    if (at.link.failures.size() > failures) {  // the block was not read whole: nothing of it is known
      reading.report.channel = at.number;
      return reading.report;
    }
    readBuffer(ChannelAt{at.link, at.number, &image}, reading);
    return reading.report;
  }, reports);
  for (const auto& [n, report] : reports) putChannel(d, report);
}

}  // namespace

DocumentParts DocumentParts::of(const qvr::doc::Document& document) {
  DocumentParts parts{false, false, {}};
  for (const auto& [key, value] : document.values) {
    if (key.section == Section::Network) parts.network = true;
    if (key.section == Section::Stream) parts.streams = true;
    if (key.section == Section::Channel) parts.channels.insert(key.index);
  }
  return parts;
}

qvr::doc::Document checkoutChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                                   const DocumentParts& parts) {
  doc::Document d;
  // The chassis found once; the later parts ask it directly.
  const DeviceTable table = findChassis(link, ip, port, how);
  std::uint16_t present = 0;
  for (const NetInforEntry& e : table.Net_Infor) {
    if (std::string(e.ip_100m) != ip && std::string(e.ip_1g) != ip) continue;
    for (int c = 0; c < 16; ++c) present = static_cast<std::uint16_t>(present | ((e.slots[c] != kSlotAbsent) << c));
  }
  if (parts.network) {
    qvr::Reading<qvr::NetworkSettings> network;
    readNetworkSettings(link, ip, port, Discovery::Direct, network);
    putNetwork(d, network.report);
  }
  if (parts.streams) {
    qvr::Reading<qvr::StreamingTable> streaming;
    readStreamingTable(link, ip, port, Discovery::Direct, streaming);
    for (const auto& section : streaming.report.sections) {
      for (const auto& row : section.rows) putStream(d, row);
    }
  }
  std::map<int, std::vector<int>> byCard;  // the present channels to read, by card
  for (int n : parts.channels) {
    if ((present & (1u << n)) == 0) {
      d.channelFacts[n] = "capture card " + std::to_string(n / 4) + " absent";
    } else {
      byCard[n / 4].push_back(n);
    }
  }
  if (!byCard.empty()) readChannels(link, ip, port, byCard, d);
  link.udpfd = udpClose(link.udpfd);
  return d;
}

void commitDocument(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                    const qvr::doc::Document& document, bool dryRun, CommitResult& result) {
  result = CommitResult{};
  const DocumentParts parts = DocumentParts::of(document);
  const doc::Document chassis = checkoutChassis(link, ip, port, how, parts);
  for (const auto& [key, value] : document.values) {
    if (key.section == Section::Channel && chassis.channelFacts.count(key.index) &&
        chassis.find(Section::Channel, key.index, "mute") == nullptr) {
      throw CommitRefused{doc::keyName(key), "channel not read (" + chassis.channelFacts.at(key.index) + ")"};
    }
    if (key.section == Section::Stream && chassis.find(Section::Stream, key.index, "enabled") == nullptr) {
      throw CommitRefused{doc::keyName(key), "streaming record not read"};
    }
    if (key.section == Section::Network && chassis.find(Section::Network, 0, "address_100m") == nullptr) {
      throw CommitRefused{doc::keyName(key), "network settings not read"};
    }
  }
  const std::vector<doc::Difference> changed = doc::differences(chassis, document);
  result.changes = changed;

  // Every write is worked out, and refused, before the first is sent.
  std::map<int, qvr::ChannelSettings> channels;
  qvr::StreamingConfig streams;
  bool network = false;
  for (const doc::Difference& d : changed) {
    if (d.key.section == Section::Channel && !channels.count(d.key.index)) {
      channels[d.key.index] = channelSettings(document, chassis, d.key.index, changed);
    }
    if (d.key.section == Section::Stream &&
        (streams.sections.empty() || streams.sections.back().channel != d.key.index)) {
      streams.sections.push_back(streamSection(document, chassis, d.key.index));
    }
    if (d.key.section == Section::Network) network = true;
  }
  if (dryRun || changed.empty()) return;

  std::vector<NetworkBlockProblem> networkProblems;
  // Whether writing began: set by the first card or the main board to start, once the hold
  // was granted. A run that stops early still tells the caller whether the chassis may have
  // taken something.
  std::atomic<bool> begun{false};
  {
    // Every changed channel written and applied once (the four cards at once), then every
    // changed streaming record, then the network blocks, under one hold.
    std::map<int, std::vector<int>> byCard;
    for (const auto& [n, settings] : channels) byCard[n / 4].push_back(n);
    std::map<int, bool> done;
    bool streamsBegun = false;
    try {
      const bool granted = onCardsAtOnce<bool>(link, ip, port, byCard, true, [&channels, &begun](ChannelAt at) {
        begun = true;
        qvr::Reading<qvr::ChannelReport> report;
        writeBuffer(at, channels.at(at.number), report);
        return true;
      }, done, [&] {
        begun = true;
        streamsBegun = true;
        if (!streams.sections.empty()) applyStreamingSections(link, streams);
        if (network) networkProblems = writeNetworkBlocks(link, networkConfig(document, chassis));
      });
      if (!granted) {  // said so; nothing was written
        link.udpfd = udpClose(link.udpfd);
        result.left = changed;
        return;
      }
      result.written = true;
    } catch (const Interrupted& e) {
      result.written = begun;
      // What each card had done when the interrupt came, and what no card began.
      std::string written, left;
      for (const auto& [n, settings] : channels) {
        if (done.count(n)) {
          written += " " + std::to_string(n);
        } else if (e.what.find("channel " + std::to_string(n) + ":") == std::string::npos) {
          left += " " + std::to_string(n);
        }
      }
      std::string what = "commit: ";
      if (!written.empty()) what += "channels" + written + " written and applied; ";
      if (!e.what.empty()) what += e.what + "; ";
      if (!left.empty()) what += "channels" + left + " not written; ";
      if (!streams.sections.empty() && !streamsBegun) what += "streaming records not written; ";
      if (network && !streamsBegun) what += "network blocks not written; ";
      what += "run the commit again to complete it";
      throw Interrupted{e.signal, what, e.cause};
    } catch (...) {  // a dead chassis or card ends the run
      result.written = begun;
      throw;
    }
  }
  // Read back before the board reset: once the board takes new addresses, the chassis is no
  // longer where this run talks to it.
  DocumentParts readBack = parts;
  readBack.network = false;
  if (readBack.streams || !readBack.channels.empty()) {
    doc::Document managed;
    for (const auto& [key, value] : document.values) {
      if (key.section != Section::Network) managed.values[key] = value;
    }
    const doc::Document after = checkoutChassis(link, ip, port, Discovery::Direct, readBack);
    for (const doc::Difference& d : doc::differences(after, managed)) result.left.push_back(d);
  }
  if (network) {
    // The board takes the blocks at its reset, pulsed last and only when all four held.
    if (networkProblems.empty()) {
      selectIp(link, ip, port);
      resetBoardToTakeTheBlocks(link);
      link.udpfd = udpClose(link.udpfd);
    } else {
      for (const doc::Difference& d : changed) {
        if (d.key.section == Section::Network) result.left.push_back(d);
      }
    }
  }
}
