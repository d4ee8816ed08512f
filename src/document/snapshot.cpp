// The snapshot read: the network report, the streaming table and the channel reports of a
// chassis become keys and facts of a document, all under one hold.
#include "document/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "channel/channel.h"
#include "document/card_fanout.h"
#include "mailbox/mailbox.h"
#include "network/network.h"
#include "streaming/streaming.h"

namespace qvr::detail {

namespace {

namespace doc = qvr::doc;
using doc::Section;
using F = doc::FieldId;

void put(doc::Document& d, F id, int index, const std::string& text) {
  // Overwrites any value already under the key.
  d.values[doc::Key::of(id, index)] = doc::Value{text, 0};
}

// Every value of the network blocks, or none when one could not be read.
void putNetwork(doc::Document& d, const qvr::NetworkSettings& n) {
  const qvr::PortAddresses &m = n.port100M, &g = n.port1G;
  // All nine values are kept or none, so the network section is never partly filled. readSnapshot
  // detects the none case by the missing address_100m.
  if (!m.address || !m.port || !m.netmask || !m.gateway || !n.dhcp || !g.address || !g.port || !g.netmask || !g.gateway) {
    return;
  }
  put(d, F::address_100m, 0, m.address->text());
  put(d, F::port_100m, 0, std::to_string(*m.port));
  put(d, F::netmask_100m, 0, m.netmask->text());
  put(d, F::gateway_100m, 0, m.gateway->text());
  put(d, F::dhcp, 0, *n.dhcp ? "1" : "0");
  put(d, F::address_1g, 0, g.address->text());
  put(d, F::port_1g, 0, std::to_string(*g.port));
  put(d, F::netmask_1g, 0, g.netmask->text());
  put(d, F::gateway_1g, 0, g.gateway->text());
}

std::string ratioText(float ratio) {
  char text[16];
  // Two decimals, the same form canonical() gives a ratio, so chassis and file values compare
  // equal as text.
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ratio));
  return text;
}

// Whether the ports answer at addresses other than the blocks hold: blocks written and not
// yet taken by a board reset. Each port discovery or the probes heard is compared; the 1G
// port's address is its own with DHCP on.
bool networkPending(const doc::Document& d, const NetInforEntry* entry) {
  // With no discovered entry, nothing is heard to compare with, so nothing counts as pending.
  if (entry == nullptr) return false;
  auto differs = [&](const char* live, std::uint16_t livePort, F address, F port) {
    const doc::Value* a = d.find(address);
    const doc::Value* p = d.find(port);
    // An empty live address or an unread block value counts as no difference. Example: the blocks
    // hold port 5000 while discovery heard 5001, so the port is pending.
    if (live[0] == '\0' || a == nullptr || p == nullptr) return false;
    return a->text != live || p->text != std::to_string(livePort);
  };
  const doc::Value* dhcp = d.find(F::dhcp, 0);
  const bool dhcpOn = dhcp != nullptr && dhcp->text == "1";
  return differs(entry->ip_100m, entry->port_100m, F::address_100m, F::port_100m) ||
         (!dhcpOn && differs(entry->ip_1g, entry->port_1g, F::address_1g, F::port_1g));
}

}  // namespace

void putStream(doc::Document& d, const qvr::StreamingTableRow& r) {
  const int n = r.channel;
  // Each value is put only when it was read, so a row can give some keys and not others. The lamp
  // goes to the facts, as it is no field.
  if (r.enabled) put(d, F::enabled, n, *r.enabled ? "1" : "0");
  if (r.destination) put(d, F::destination, n, r.destination->text());
  if (r.port) put(d, F::port, n, std::to_string(*r.port));
  if (r.rtp) put(d, F::protocol, n, *r.rtp ? "rtp" : "udp");
  if (r.nullPackets) put(d, F::null_packets, n, *r.nullPackets ? "1" : "0");
  if (r.lampLit) d.streamFacts[n] = std::string("lamp ") + (*r.lampLit ? "lit" : "dark");
}

void putChannel(doc::Document& d, const qvr::ChannelReport& r) {
  // Only a whole report is taken; the optional values below are dereferenced without further
  // checks.
  if (!r.whole()) return;
  const int n = r.channel;
  put(d, F::mute, n, *r.mute ? "1" : "0");
  const qvr::OutputMode& o = *r.output;
  // Only the keys of the chosen mode are written. Example: auto writes the output key alone, with
  // no preset or advanced keys.
  switch (o.kind) {
    case qvr::OutputMode::Kind::Auto: put(d, F::output, n, "auto"); break;
    case qvr::OutputMode::Kind::Manual:
      put(d, F::output, n, "preset");
      put(d, F::preset, n, std::to_string(o.preset));
      break;
    case qvr::OutputMode::Kind::Advanced:
      put(d, F::output, n, "advanced");
      // A profile of 0 is high; any other value is main.
      put(d, F::profile, n, o.profile == 0 ? "high" : "main");
      put(d, F::level, n, std::to_string(o.level));
      put(d, F::width, n, std::to_string(o.width));
      put(d, F::height, n, std::to_string(o.height));
      put(d, F::ratio, n, ratioText(o.ratio));
      put(d, F::bitrate, n, std::to_string(o.bitrate));
      put(d, F::frame_rate, n, std::to_string(o.frameRate));
      break;
    case qvr::OutputMode::Kind::Unset: put(d, F::output, n, "unset"); break;
  }
  // A name the chassis holds is untrusted bytes: one a document cannot carry as it is (a
  // control character, not UTF-8) is left out, and the facts say so.
  bool nameLeftOut = false;
  if (r.programName->stored) {
    const std::string& name = r.programName->text;
    // The name uses the same rule as a Text value in a file, so a name kept here passes
    // canonical() when it is read back.
    if (doc::canonical(doc::field(F::name), name).value) {
      put(d, F::name, n, name);
    } else {
      nameLeftOut = true;
    }
  }
  put(d, F::program_number, n, std::to_string(*r.programNumber));
  const F pids[] = {F::pid_pmt, F::pid_pcr, F::pid_video, F::pid_audio};
  // The i-th PID goes to the i-th key: PMT, PCR, video, audio.
  for (int i = 0; i < 4; ++i) put(d, pids[i], n, std::to_string((*r.pids)[static_cast<std::size_t>(i)]));
  put(d, F::audio_code, n, std::to_string(*r.audioCode));
  char facts[96];
  const qvr::InputFormat& in = *r.input;
  const std::array<std::uint8_t, 6>& mac = *r.mac;
  if (in.present) {
    // snprintf cuts text beyond 96 bytes. Example: a 1920 by 1080 progressive input at 60 reads
    // "input 1920x1080p60, MAC ..." followed by the MAC.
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

// Keeps every discovered entry whose 100M or 1G address equals ip; the port is not compared. The
// first match is the entry, and present ORs the slots of every match, bit c set when slot c is not
// kSlotAbsent.
Found findThisChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how) {
  Found f;
  f.table = findChassis(link, ip, port, how, true);
  for (std::size_t i = 0; i < f.table.Net_Infor.size(); ++i) {
    const NetInforEntry& e = f.table.Net_Infor[i];
    if (std::string(e.ip_100m) != ip && std::string(e.ip_1g) != ip) continue;
    if (f.entry < 0) f.entry = static_cast<int>(i);
    for (int c = 0; c < 16; ++c) f.present = static_cast<std::uint16_t>(f.present | ((e.slots[c] != kSlotAbsent) << c));
  }
  return f;
}

// Example: present 0x0030 gives 4; 0 gives -1.
int lowestPresent(std::uint16_t present) {
  for (int c = 0; c < 16; ++c) {
    if ((present & (1u << c)) != 0) return c;
  }
  return -1;
}

std::string macText(const std::array<std::uint8_t, 6>& mac) {
  // Seventeen characters and the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

qvr::ChannelReport channelReport(DeviceLink& cardLink, int n) {
  ChannelImage image;
  const std::size_t failures = cardLink.failures.size();
  // The image is read first and decoded only if that read added no failure; otherwise the report
  // carries only its number.
  readChannelImage(ChannelAt{cardLink, n}, image);
  qvr::Reading<qvr::ChannelReport> reading;
  reading.report.channel = n;
  if (cardLink.failures.size() == failures) readBuffer(ChannelAt{cardLink, n, &image}, reading);
  return reading.report;
}

// Steps in order: the network and streaming reads on link, then the channel reads per held card,
// then settleCardEnds, then the facts and incomplete sections. Each part not asked for is neither
// read nor marked.
void readSnapshot(DeviceLink& link, const Found& found, const DocumentParts& parts, std::vector<int>& held,
                  bool withIdentity, doc::Document& d) {
  std::set<int> channelsMissing, streamsMissing;
  bool networkMissing = false;
  if (parts.network) {
    qvr::Reading<qvr::NetworkSettings> network;
    getLocal_IP_Port(link, network);
    putNetwork(d, network.report);
    networkMissing = d.find(F::address_100m, 0) == nullptr;
    d.networkPending = !networkMissing && networkPending(d, found.entryOf());
  }
  if (parts.streams) {
    qvr::Reading<qvr::StreamingTable> streaming;
    getStreamingArg(link, found.table, streaming);
    for (const auto& section : streaming.report.sections) {
      for (const auto& row : section.rows) {
        // A row is taken only with all five values read; otherwise its channel is marked
        // incomplete.
        if (row.enabled && row.destination && row.port && row.rtp && row.nullPackets) {
          putStream(d, row);
        } else {
          streamsMissing.insert(row.channel);
        }
      }
    }
    // A present channel with no stream row at all is also missing.
    for (int c = 0; c < 16; ++c) {
      if ((found.present & (1u << c)) != 0 && d.find(F::enabled, c) == nullptr) streamsMissing.insert(c);
    }
  }
  const int identity = withIdentity ? lowestPresent(found.present) : -1;
  std::map<int, std::vector<int>> byCard;  // the present channels to read, by card
  for (int n : parts.channels) {
    // A channel on an absent card gets a fact, not an incomplete mark. Example: channel 9 is on
    // card 2.
    if ((found.present & (1u << n)) == 0) {
      d.channelFacts[n] = "capture card " + std::to_string(n / 4) + " absent";
    } else {
      byCard[n / 4].push_back(n);
    }
  }
  std::vector<int> cards;
  for (const auto& [card, channels] : byCard) {
    if (std::find(held.begin(), held.end(), card) != held.end()) {
      cards.push_back(card);
    } else {
      channelsMissing.insert(channels.begin(), channels.end());
    }
  }
  const bool identityHeld = identity >= 0 && std::find(held.begin(), held.end(), identity / 4) != held.end();
  // The identity card is read for its MAC alone when none of its channels was asked.
  if (identityHeld && !byCard.count(identity / 4)) cards.push_back(identity / 4);
  std::mutex lock;
  std::map<int, qvr::ChannelReport> reports;
  std::optional<std::array<std::uint8_t, 6>> identityMac;
  const auto ended = onCardsAtOnce(link, cards, [&](DeviceLink& cardLink, int card) {
    // parts.channels is ascending and identity is the lowest present channel, so when identity is
    // asked it is its card's front. The separate MAC read runs only when identity has no report of
    // its own.
    if (identityHeld && identity / 4 == card && (!byCard.count(card) || byCard.at(card).front() != identity)) {
      const std::size_t failures = cardLink.failures.size();
      const std::array<std::uint8_t, 6> mac = getMacAddress(ChannelAt{cardLink, identity});
      std::lock_guard guard(lock);
      // The MAC is kept only when its read added no failure.
      if (cardLink.failures.size() == failures) identityMac = mac;
    }
    if (!byCard.count(card)) return;
    for (int n : byCard.at(card)) {
      const qvr::ChannelReport report = channelReport(cardLink, n);
      std::lock_guard guard(lock);
      reports[n] = report;
      if (n == identity && report.mac) identityMac = *report.mac;
      // channelMacs collects every channel MAC that was read.
      if (report.mac) d.channelMacs.insert(macText(*report.mac));
    }
  });
  settleCardEnds(ended, held);
  for (const auto& [card, channels] : byCard) {
    for (int n : channels) {
      const auto report = reports.find(n);
      if (report != reports.end() && report->second.whole()) {
        putChannel(d, report->second);
      } else if (std::find(cards.begin(), cards.end(), card) != cards.end()) {
        channelsMissing.insert(n);
      }
    }
  }
  if (identityMac) d.channelMacs.insert(macText(*identityMac));
  // origin is the MAC that discovery's entry names.
  if (const NetInforEntry* e = found.entryOf()) d.origin = e->mac;
  if (networkMissing) d.incomplete.push_back(doc::SectionAt::network());
  for (int n : channelsMissing) d.incomplete.push_back(doc::SectionAt::channel(n));
  for (int n : streamsMissing) d.incomplete.push_back(doc::SectionAt::stream(n));
  if (d.networkPending) {
    d.chassisFacts += std::string(d.chassisFacts.empty() ? "" : "; ") +
                      "the network blocks hold addresses the board has not taken (no board reset since they were "
                      "written): a commit of the network completes it";
  }
}

// Channels not present are skipped, but alsoChannel's card is added without that check. The set
// makes the result ascending and free of duplicates.
std::vector<int> cardsOf(const std::set<int>& channels, std::uint16_t present, int alsoChannel) {
  std::set<int> cards;
  for (int n : channels) {
    if ((present & (1u << n)) != 0) cards.insert(n / 4);
  }
  if (alsoChannel >= 0) cards.insert(alsoChannel / 4);
  return {cards.begin(), cards.end()};
}

// Each section with at least one key is a part; channel indices are collected one by one.
DocumentParts DocumentParts::of(const qvr::doc::Document& document) {
  DocumentParts parts{false, false, {}};
  for (const auto& [key, value] : document.values) {
    if (key.section == Section::Network) parts.network = true;
    if (key.section == Section::Stream) parts.streams = true;
    if (key.section == Section::Channel) parts.channels.insert(key.index);
  }
  return parts;
}

std::vector<std::string> addressesOf(const Found& found, const char* ip, std::uint16_t port) {
  // The asked address comes first, then the discovered 100M and 1G addresses, each only when
  // non-empty and not already listed.
  std::vector<std::string> out{std::string(ip) + ":" + std::to_string(port)};
  auto add = [&](const char* address, std::uint16_t p) {
    const std::string a = std::string(address) + ":" + std::to_string(p);
    if (address[0] != '\0' && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  if (const NetInforEntry* e = found.entryOf()) {
    add(e->ip_100m, e->port_100m);
    add(e->ip_1g, e->port_1g);
  }
  return out;
}

IntentJournal intentJournalOf(const std::string& folder, const Found& found, const char* ip, std::uint16_t port) {
  const NetInforEntry* e = found.entryOf();
  // With no entry, the journal gets an empty MAC.
  return IntentJournal(folder, e != nullptr ? e->mac : "", addressesOf(found, ip, port));
}

// Finds the chassis, opens it, reads the asked parts under one hold of the board and the cards of
// the asked present channels, then closes. The journal is consulted whether or not the hold was
// granted.
qvr::doc::Document checkoutChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                                   const DocumentParts& parts, const std::string& intentFolder) {
  doc::Document d;
  const Found found = findThisChassis(link, ip, port, how);
  openDevice(link, ip, port);
  const bool granted = withExclusiveAccessOnBoardAndCards(
      link, cardsOf(parts.channels, found.present, -1),
      [&](std::vector<int>& held) { readSnapshot(link, found, parts, held, false, d); });
  link.udpfd = udpClose(link.udpfd);
  if (!granted) {  // nothing was read: every part is missing
    reportExclusiveAccessRefused(link, false);
    // The reset drops anything read before the refusal; streams are then marked as one "streams"
    // section, not channel by channel.
    d = doc::Document{};
    if (parts.network) d.incomplete.push_back(doc::SectionAt::network());
    for (int n : parts.channels) d.incomplete.push_back(doc::SectionAt::channel(n));
    if (parts.streams) d.incomplete.push_back(doc::SectionAt::streams());
  }
  IntentJournal intents = intentJournalOf(intentFolder, found, ip, port);
  // Every unit the journal holds unfinished becomes a section named in the facts.
  for (const IntentUnit& u : intents.unfinished()) d.unfinished.push_back(sectionOf(u));
  if (!d.unfinished.empty()) {
    d.chassisFacts += std::string(d.chassisFacts.empty() ? "" : "; ") +
                      "left unfinished by an earlier run on this host (written, not taken by the chassis): " +
                      doc::sectionList(d.unfinished) + "; a commit completes it";
  }
  return d;
}

}  // namespace qvr::detail
