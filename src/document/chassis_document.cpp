// Checkout and commit of the chassis document: the network report, the streaming table and
// the channel reports become keys; the keys that differ become one channel write per changed
// channel, one streaming section per changed record, and the network blocks.
#include "document/chassis_document.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "channel/channel.h"
#include "mailbox/mailbox.h"
#include "config/config_lines.h"
#include "network/network.h"
#include "streaming/streaming.h"
#include "transport/interruption.h"
#include "transport/shared_socket.h"

namespace qvr::detail {

namespace {

namespace doc = qvr::doc;
using doc::Section;

using F = doc::FieldId;

// Replaces any value already held under the key of id and index; the Value's second member is
// always 0 when put writes it.
void put(doc::Document& d, F id, int index, const std::string& text) {
  d.values[doc::Key::of(id, index)] = doc::Value{text, 0};
}

// Every value of the network blocks, or none when one could not be read.
void putNetwork(doc::Document& d, const qvr::NetworkSettings& n) {
  // All nine readings are checked before anything is put, so a document gets either every network
  // key or none, which lets readSnapshot judge the whole network part by the presence of
  // address_100m alone.
  const qvr::PortAddresses &m = n.port100M, &g = n.port1G;
  if (!m.address || !m.port || !m.netmask || !m.gateway || !n.dhcp || !g.address || !g.port || !g.netmask || !g.gateway) {
    return;
  }
  // Ports go in as decimal text and DHCP as "1" or "0", the spellings that networkConfig and
  // networkPending compare against when they read the keys back.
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

// The values of a streaming record that could be read.
void putStream(doc::Document& d, const qvr::StreamingTableRow& r) {
  // The row's channel is the key index. Each reading that is present becomes a key; a missing one
  // is skipped, so a partly read row adds only what it has.
  const int n = r.channel;
  if (r.enabled) put(d, F::enabled, n, *r.enabled ? "1" : "0");
  if (r.destination) put(d, F::destination, n, r.destination->text());
  if (r.port) put(d, F::port, n, std::to_string(*r.port));
  if (r.rtp) put(d, F::protocol, n, *r.rtp ? "rtp" : "udp");
  if (r.nullPackets) put(d, F::null_packets, n, *r.nullPackets ? "1" : "0");
  // The lamp goes to streamFacts, not to values, so it is never one of the keys that put writes.
  if (r.lampLit) d.streamFacts[n] = std::string("lamp ") + (*r.lampLit ? "lit" : "dark");
}

// Two decimals: a ratio of 1.7777 becomes "1.78", and channelSettings later parses that text back
// with strtof.
std::string ratioText(float ratio) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ratio));
  return text;
}

// A channel whose every value was read.
void putChannel(doc::Document& d, const qvr::ChannelReport& r) {
  // whole() is what makes every dereference below valid. A report with any value unread adds no
  // keys, and readSnapshot then lists that channel as incomplete.
  if (!r.whole()) return;
  const int n = r.channel;
  put(d, F::mute, n, *r.muted ? "1" : "0");
  const qvr::OutputMode& o = *r.output;
  // Each kind writes output; only Manual adds preset and only Advanced adds the seven advanced
  // keys, so a channel's keys never include another mode's, which refusedDocument and
  // channelSettings rely on.
  switch (o.kind) {
    case qvr::OutputMode::Kind::Auto: put(d, F::output, n, "auto"); break;
    case qvr::OutputMode::Kind::Manual:
      put(d, F::output, n, "preset");
      put(d, F::preset, n, std::to_string(o.preset));
      break;
    case qvr::OutputMode::Kind::Advanced:
      put(d, F::output, n, "advanced");
      // Profile 0 is spelled "high" and any other value "main"; channelSettings maps "main" back
      // to 1 and anything else to 0.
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
  // When no name is stored there is no name key at all. A stored name that fails the canonical
  // test is left out, and the reason in problem is dropped in favour of the fixed fact appended
  // below.
  if (r.programName->stored) {
    const std::string& name = r.programName->text;
    std::string problem;
    if (doc::canonical(doc::field(F::name), name, problem)) {
      put(d, F::name, n, name);
    } else {
      nameLeftOut = true;
    }
  }
  // The four PIDs are put in the order pmt, pcr, video, audio, the same order channelSettings uses
  // to rebuild the array.
  put(d, F::program_number, n, std::to_string(*r.programNumber));
  const F pids[] = {F::pid_pmt, F::pid_pcr, F::pid_video, F::pid_audio};
  for (int i = 0; i < 4; ++i) put(d, pids[i], n, std::to_string((*r.pids)[static_cast<std::size_t>(i)]));
  put(d, F::audio_code, n, std::to_string(*r.audioCode));
  // A present input gives, for example, "input 1920x1080i50, MAC 02:5a:7e:00:00:01"; snprintf cuts
  // any longer text at 95 characters.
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
  // The note is appended to the facts, so it shows even though no name key exists.
  if (nameLeftOut) {
    d.channelFacts[n] += "; its name is left out: not UTF-8 text without control characters and blanks at its ends";
  }
}

// The value the chassis should hold after the commit: the document's, else the chassis's.
std::string wanted(const doc::Document& file, const doc::Document& chassis, F id, int n) {
  // The file's value wins. An empty result means neither side holds the key, and callers read it
  // as "no value": numberOf returns nothing and the mode checks refuse.
  if (const doc::Value* v = file.find(id, n)) return v->text;
  if (const doc::Value* v = chassis.find(id, n)) return v->text;
  return {};
}

// The refusal names the key as the document spells it, built from field and channel index.
CommitRefused refusal(F id, int n, const std::string& problem) {
  return CommitRefused{doc::keyName(doc::Key::of(id, n)), problem};
}

// The seven keys that describe an advanced output format; they are written together and are
// accepted only with output = advanced.
constexpr F kAdvanced[] = {F::profile, F::level, F::width, F::height, F::ratio, F::bitrate, F::frame_rate};

// A whole number of a canonical value; nothing for a value that holds none.
std::optional<long> numberOf(const std::string& text) {
  // An empty text yields nothing rather than 0, so number() can tell a value that is absent on
  // both sides from a real zero.
  if (text.empty()) return std::nullopt;
  return wholeNumber(text.c_str());
}

// The settings that bring channel n from what chassis holds to what file says: only the keys
// that differ, the output format whole; or why they cannot be written.
std::optional<CommitRefused> channelSettings(const doc::Document& file, const doc::Document& chassis, int n,
                                             const std::vector<doc::Difference>& changed, qvr::ChannelSettings& s) {
  // A field differs for channel n when any entry of changed has this index and this field; entries
  // of other channels and sections are ignored.
  auto differs = [&](F id) {
    for (const doc::Difference& d : changed) {
      if (d.key.index == n && d.key.is(id)) return true;
    }
    return false;
  };
  std::optional<CommitRefused> refused;
  // The first missing value is remembered as the refusal but 0 is returned so assembly goes on;
  // the refusal is returned only at the end, after the output-mode checks have had their say.
  auto number = [&](F id) {
    const std::optional<long> v = numberOf(wanted(file, chassis, id, n));
    if (!v && !refused) refused = refusal(id, n, "the chassis holds no value for it");
    return static_cast<int>(v.value_or(0));
  };
  if (differs(F::mute)) s.mute = number(F::mute);
  if (differs(F::name)) s.name = wanted(file, chassis, F::name, n);
  if (differs(F::program_number)) s.programNumber = static_cast<std::uint8_t>(number(F::program_number));
  // The PIDs are written as a set of four. When only pid_video changes, from 256 to 300, the array
  // is {pmt, pcr, 300, audio}, with the other three taken from the chassis.
  if (differs(F::pid_pmt) || differs(F::pid_pcr) || differs(F::pid_video) || differs(F::pid_audio)) {
    s.pids = std::array<unsigned, 4>{static_cast<unsigned>(number(F::pid_pmt)), static_cast<unsigned>(number(F::pid_pcr)),
                                     static_cast<unsigned>(number(F::pid_video)), static_cast<unsigned>(number(F::pid_audio))};
  }
  if (differs(F::audio_code)) s.audioCode = static_cast<std::uint8_t>(number(F::audio_code));

  // The output the channel will have after the commit: the document's when given, otherwise what
  // the chassis holds.
  const std::string output = wanted(file, chassis, F::output, n);
  bool advancedDiffers = false;
  for (const F id : kAdvanced) advancedDiffers = advancedDiffers || differs(id);
  // Only a change to unset is refused; a channel that stays unset while other keys change passes
  // this test.
  if (output == "unset" && differs(F::output)) return refusal(F::output, n, "unset cannot be written");
  if (output == "auto" && differs(F::output)) s.autoMode = true;
  if (output == "preset") {
    // A preset given alone, on a channel with no preset value, is refused with a hint to give
    // output = preset as well.
    if (differs(F::preset) && !differs(F::output) && chassis.find(F::preset, n) == nullptr) {
      return refusal(F::preset, n, "the channel's output is not a preset: give output = preset too");
    }
    // A preset is needed whenever output or preset changes. The text is empty when neither side
    // holds one, for example when switching from auto to preset without giving a preset.
    if (differs(F::output) || differs(F::preset)) {
      if (wanted(file, chassis, F::preset, n).empty()) {
        return refusal(F::preset, n, "output = preset needs a preset 1-7");
      }
      s.preset = number(F::preset);
    }
  }
  // The format is written whole, so all seven values are taken from the file or the chassis.
  // Switching from preset to advanced without giving them fails on profile, the first key of
  // kAdvanced.
  if (output == "advanced" && (differs(F::output) || advancedDiffers)) {
    for (const F id : kAdvanced) {
      if (wanted(file, chassis, id, n).empty()) {
        return refusal(id, n, "output = advanced needs profile, level, width, height, ratio, "
                                                  "bitrate and frame_rate (the channel holds no advanced values)");
      }
    }
    // The reverse of putChannel's spelling: "main" becomes 1 and anything else 0.
    s.profile = wanted(file, chassis, F::profile, n) == "main" ? 1 : 0;
    s.level = number(F::level);
    s.width = number(F::width);
    s.height = number(F::height);
    // The ratio text parses as a float, so "1.78" gives 1.78f.
    s.ratio = std::strtof(wanted(file, chassis, F::ratio, n).c_str(), nullptr);
    s.bitrate = number(F::bitrate);
    s.frameRate = number(F::frame_rate);
  } else if (advancedDiffers) {
    for (const F id : kAdvanced) {
      if (differs(id)) return refusal(id, n, "the channel's output is " + output + ": give output = advanced");
    }
  }
  // A preset given while the output is anything but preset is refused.
  if (differs(F::preset) && output != "preset") {
    return refusal(F::preset, n, "the channel's output is " + output + ": give output = preset");
  }
  // A value that number() could not find is refused only now, once no mode refusal has been
  // returned.
  if (refused) return refused;
  // A last check of the assembled settings; it names the channel rather than a key.
  const std::string wrong = qvr::settingsRefusal(s);
  if (!wrong.empty()) return CommitRefused{"channel " + std::to_string(n), wrong};
  return std::nullopt;
}

// A streaming record is written whole: every field comes from the file or the chassis, changed or
// not. The port becomes 0 when neither holds one, and a flag is 1 only for exactly "1" (or "rtp").
qvr::StreamingConfigSection streamSection(const doc::Document& file, const doc::Document& chassis, int n) {
  auto text = [&](F id) { return wanted(file, chassis, id, n); };
  qvr::StreamingConfigSection s;
  s.channel = n;
  std::uint8_t b[4] = {};
  dottedAddress(text(F::destination).c_str(), b);
  std::copy_n(b, 4, s.destination.bytes.begin());
  s.port = static_cast<int>(numberOf(text(F::port)).value_or(0));
  s.nullPackets = static_cast<std::uint8_t>(text(F::null_packets) == "1");
  s.protocol = static_cast<std::uint8_t>(text(F::protocol) == "rtp");
  s.enabled = static_cast<std::uint8_t>(text(F::enabled) == "1");
  return s;
}

// Both ports' blocks are assembled whole from index 0 keys, the document's value first. A port
// with no value becomes 0.
qvr::NetworkConfig networkConfig(const doc::Document& file, const doc::Document& chassis) {
  auto text = [&](F id) { return wanted(file, chassis, id, 0); };
  auto address = [&](F id) {
    qvr::Ipv4 a;
    dottedAddress(text(id).c_str(), a.bytes.data());
    return a;
  };
  qvr::NetworkConfig c;
  c.address100m = address(F::address_100m);
  c.netmask100m = address(F::netmask_100m);
  c.gateway100m = address(F::gateway_100m);
  c.address1g = address(F::address_1g);
  c.netmask1g = address(F::netmask_1g);
  c.gateway1g = address(F::gateway_1g);
  c.port100m = static_cast<std::uint16_t>(numberOf(text(F::port_100m)).value_or(0));
  c.port1g = static_cast<std::uint16_t>(numberOf(text(F::port_1g)).value_or(0));
  c.dhcp = static_cast<std::uint8_t>(text(F::dhcp) == "1");
  return c;
}

// Runs work for each card on a thread of its own, each through its own relay window and all
// on link's socket (one client, as the chassis sees it); what ended each card's work early.
std::map<int, std::exception_ptr> onCardsAtOnce(DeviceLink& link, const std::vector<int>& cards,
                                                const std::function<void(DeviceLink& cardLink, int card)>& work) {
  // With no cards, nothing runs and no shared socket is opened.
  std::map<int, std::exception_ptr> ended;
  if (cards.empty()) return ended;
  SharedSocket shared(link);
  struct CardRun {
    int card;
    DeviceLink link;
    std::exception_ptr ended;
  };
  std::vector<std::unique_ptr<CardRun>> runs;
  std::vector<std::thread> threads;
  // Each card gets a link of its own that copies the endpoint, the pause, the hold and the stop
  // sources from link, so an interrupt reaches every thread, while the exchange comes from the one
  // shared socket.
  for (int card : cards) {
    // The CardRun is heap-held so its address stays fixed while runs grows; the thread keeps only
    // that raw pointer.
    auto run = std::make_unique<CardRun>();
    run->card = card;
    DeviceLink& l = run->link;
    storeDeviceEndpoint(l, link.ipaddr, link.ipport);
    l.udpsockaddr = link.udpsockaddr;
    l.exchange = shared.exchange();
    l.messages = link.messages;
    l.pause = link.pause;
    l.exclusiveHeld = link.exclusiveHeld;
    l.watch = DeviceWatch{true, true, 0};
    l.signal = link.signal;
    l.stop = link.stop;
    l.deadline = link.deadline;
    // Any exception is caught in the thread and kept in its run, so one card's failure neither
    // ends the process nor stops the other cards.
    threads.emplace_back([r = run.get(), &work] {
      try {
        work(r->link, r->card);
      } catch (...) {
        r->ended = std::current_exception();
      }
    });
    runs.push_back(std::move(run));
  }
  // All threads are joined before any run is read. Failures are then merged into link on this
  // thread alone, in the order the cards were given.
  for (std::thread& t : threads) t.join();
  for (const auto& run : runs) {
    link.failures.insert(link.failures.end(), run->link.failures.begin(), run->link.failures.end());
    if (run->ended) ended[run->card] = run->ended;
  }
  return ended;
}

// Whether e is an end that concerns one card alone (its relay gave up, its mailbox is stuck):
// the other cards' work stands.
bool cardAlone(const std::exception_ptr& e) {
  // The exception is rethrown only to classify it. CardUnreachable always concerns one card,
  // HostUnreachable only when its target is a card, and anything else, Interrupted included,
  // concerns the whole run.
  try {
    std::rethrow_exception(e);
  } catch (const CardUnreachable&) {
    return true;
  } catch (const HostUnreachable& h) {
    return h.target.isCard();
  } catch (...) {
    return false;
  }
}

// The first end of the run among the cards' (an interrupt, a dead chassis, another client's
// transaction in between), rethrown; ends of one card alone are left to the caller.
void rethrowRunEnd(const std::map<int, std::exception_ptr>& ended) {
  // A run-level end that is not an interrupt is rethrown at once, in ascending card order. An
  // interrupt is thrown only after every card has been checked, so a real failure on card 2 wins
  // over an interrupt seen on card 0.
  std::exception_ptr interrupt;
  for (const auto& [card, e] : ended) {
    if (cardAlone(e)) continue;
    try {
      std::rethrow_exception(e);
    } catch (const Interrupted&) {
      if (!interrupt) interrupt = e;
    } catch (...) {
      throw;
    }
  }
  if (interrupt) std::rethrow_exception(interrupt);
}

// Runs body with the link's stops held off: a step that must not be cut in two (a channel's
// settings and their apply, the network blocks and the board reset) runs to its end, and the
// stop is taken right after.
template <typename Body>
void whole(DeviceLink& link, Body body) {
  // The three stop sources are saved and then cleared for the body. They are restored on both the
  // normal and the throwing path, so the next stopIfStopped after the body sees any stop that
  // arrived meanwhile.
  const auto* signal = link.signal;
  const std::stop_token stop = link.stop;
  const auto deadline = link.deadline;
  link.signal = nullptr;
  link.stop = std::stop_token{};
  link.deadline.reset();
  try {
    body();
  } catch (...) {
    link.signal = signal;
    link.stop = stop;
    link.deadline = deadline;
    throw;
  }
  link.signal = signal;
  link.stop = stop;
  link.deadline = deadline;
}

// The chassis as found: the entry of the address given, and the channels present.
struct Found {
  // The table discovery returned, kept so that entryOf can point into it and the streaming reads
  // can use it.
  DeviceTable table;
  int entry = -1;  // in table, -1: none
  std::uint16_t present = 0;
  // The pointer stays valid only while this Found lives and its table is not changed.
  const NetInforEntry* entryOf() const { return entry < 0 ? nullptr : &table.Net_Infor[static_cast<std::size_t>(entry)]; }
};

// Every entry whose 100M or 1G address equals ip counts: the first one becomes entry, and present
// is the union of all their slots, so a chassis listed as several entries still shows all its
// channels. For example, slots[5] other than 0xFF sets bit 5.
Found findThisChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how) {
  Found f;
  f.table = findChassis(link, ip, port, how);
  for (std::size_t i = 0; i < f.table.Net_Infor.size(); ++i) {
    const NetInforEntry& e = f.table.Net_Infor[i];
    if (std::string(e.ip_100m) != ip && std::string(e.ip_1g) != ip) continue;
    if (f.entry < 0) f.entry = static_cast<int>(i);
    for (int c = 0; c < 16; ++c) f.present = static_cast<std::uint16_t>(f.present | ((e.slots[c] != kSlotAbsent) << c));
  }
  return f;
}

// Returns -1 when no channel is present; a mask of 0x0030 gives 4.
int lowestPresent(std::uint16_t present) {
  for (int c = 0; c < 16; ++c) {
    if ((present & (1u << c)) != 0) return c;
  }
  return -1;
}

// The same six-byte lowercase form that discovery uses for a chassis MAC.
std::string macText(const std::array<std::uint8_t, 6>& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// Whether the ports answer at addresses other than the blocks hold: blocks written and not
// yet taken by a board reset. Each port discovery or the probes heard is compared; the 1G
// port's address is its own with DHCP on.
bool networkPending(const doc::Document& d, const NetInforEntry* entry) {
  if (entry == nullptr) return false;
  auto differs = [&](const char* live, std::uint16_t livePort, F address, F port) {
    const doc::Value* a = d.find(address);
    const doc::Value* p = d.find(port);
    if (live[0] == '\0' || a == nullptr || p == nullptr) return false;
    return a->text != live || p->text != std::to_string(livePort);
  };
  // With DHCP on, the 1G port's live address comes from DHCP rather than from the block, so only
  // the 100M port is compared.
  const doc::Value* dhcp = d.find(F::dhcp, 0);
  const bool dhcpOn = dhcp != nullptr && dhcp->text == "1";
  return differs(entry->ip_100m, entry->port_100m, F::address_100m, F::port_100m) ||
         (!dhcpOn && differs(entry->ip_1g, entry->port_1g, F::address_1g, F::port_1g));
}

// Channel n's report, read through cardLink from its block and input record taken whole; empty
// (only its number) when they could not be read.
qvr::ChannelReport channelReport(DeviceLink& cardLink, int n) {
  // The report is read only if reading the image added no failure. Otherwise it carries just its
  // channel number, whole() is false, and the channel is counted as missing.
  ChannelImage image;
  const std::size_t failures = cardLink.failures.size();
  readChannelImage(ChannelAt{cardLink, n}, image);
  qvr::Reading<qvr::ChannelReport> reading;
  reading.report.channel = n;
  if (cardLink.failures.size() == failures) readBuffer(ChannelAt{cardLink, n, &image}, reading);
  return reading.report;
}

// Reads parts of the chassis into d under the hold (held: the cards that granted theirs),
// naming what could not be read. withIdentity: the MAC of the lowest channel present too.
void readSnapshot(DeviceLink& link, const Found& found, const DocumentParts& parts, std::vector<int>& held,
                  bool withIdentity, doc::Document& d) {
  std::set<int> channelsMissing, streamsMissing;
  bool networkMissing = false;
  if (parts.network) {
    qvr::Reading<qvr::NetworkSettings> network;
    getLocal_IP_Port(link, network);
    putNetwork(d, network.report);
    // One key is enough to tell, because putNetwork puts all nine or none.
    networkMissing = d.find(F::address_100m, 0) == nullptr;
    d.networkPending = !networkMissing && networkPending(d, found.entryOf());
  }
  if (parts.streams) {
    qvr::Reading<qvr::StreamingTable> streaming;
    getStreamingArg(link, found.table, streaming);
    for (const auto& section : streaming.report.sections) {
      for (const auto& row : section.rows) {
        // A row missing any of its five written values makes its stream incomplete; the lamp is
        // not needed.
        if (row.enabled && row.destination && row.port && row.rtp && row.nullPackets) {
          putStream(d, row);
        } else {
          streamsMissing.insert(row.channel);
        }
      }
    }
    // A present channel with no row in the table is incomplete too.
    for (int c = 0; c < 16; ++c) {
      if ((found.present & (1u << c)) != 0 && d.find(F::enabled, c) == nullptr) streamsMissing.insert(c);
    }
  }
  const int identity = withIdentity ? lowestPresent(found.present) : -1;
  std::map<int, std::vector<int>> byCard;  // the present channels to read, by card
  // n / 4 is the channel's card, so channel 9 is on card 2. A channel on an absent card gets a
  // fact and is not counted as missing.
  for (int n : parts.channels) {
    if ((found.present & (1u << n)) == 0) {
      d.channelFacts[n] = "capture card " + std::to_string(n / 4) + " absent";
    } else {
      byCard[n / 4].push_back(n);
    }
  }
  std::vector<int> cards;
  for (const auto& [card, channels] : byCard) {
    // Channels on cards whose hold was not granted are not read, and are listed as missing.
    if (std::find(held.begin(), held.end(), card) != held.end()) {
      cards.push_back(card);
    } else {
      channelsMissing.insert(channels.begin(), channels.end());
    }
  }
  const bool identityHeld = identity >= 0 && std::find(held.begin(), held.end(), identity / 4) != held.end();
  // The identity channel's card is read even when no document channel is on it, so that its MAC
  // can be taken.
  if (identityHeld && !byCard.count(identity / 4)) cards.push_back(identity / 4);
  std::mutex lock;
  std::map<int, qvr::ChannelReport> reports;
  std::optional<std::array<std::uint8_t, 6>> identityMac;
  const auto ended = onCardsAtOnce(link, cards, [&](DeviceLink& cardLink, int card) {
    // The MAC is read on its own unless the identity channel is the first one read on its card.
    // Being the lowest present channel, it comes first whenever it is listed, and then its report
    // supplies the MAC.
    if (identityHeld && identity / 4 == card && (!byCard.count(card) || byCard.at(card).front() != identity)) {
      const std::size_t failures = cardLink.failures.size();
      const std::array<std::uint8_t, 6> mac = getMacAddress(ChannelAt{cardLink, identity});
      // The lock guards identityMac and reports, which every card thread writes.
      std::lock_guard guard(lock);
      if (cardLink.failures.size() == failures) identityMac = mac;
    }
    if (!byCard.count(card)) return;
    for (int n : byCard.at(card)) {
      const qvr::ChannelReport report = channelReport(cardLink, n);
      std::lock_guard guard(lock);
      reports[n] = report;
      if (n == identity && report.mac) identityMac = *report.mac;
    }
  });
  // Cards whose work ended alone give up their hold, and any run-level end is then thrown before a
  // single channel key is put.
  for (const auto& [card, e] : ended) {
    if (cardAlone(e)) held.erase(std::remove(held.begin(), held.end(), card), held.end());
  }
  rethrowRunEnd(ended);
  for (const auto& [card, channels] : byCard) {
    for (int n : channels) {
      const auto report = reports.find(n);
      // A card that was run but gave no whole report leaves its channels missing. Channels of
      // cards that were not run were listed as missing earlier.
      if (report != reports.end() && report->second.whole()) {
        putChannel(d, report->second);
      } else if (std::find(cards.begin(), cards.end(), card) != cards.end()) {
        channelsMissing.insert(n);
      }
    }
  }
  // The origin stays empty when the identity MAC was not read, and planCommit's origin check
  // treats that as a different chassis.
  if (identityMac) d.origin = macText(*identityMac);
  if (networkMissing) d.incomplete.push_back("network");
  // Incomplete parts come out as network, then channels in ascending order, then streams in
  // ascending order, since they were kept in sets.
  for (int n : channelsMissing) d.incomplete.push_back("channel " + std::to_string(n));
  for (int n : streamsMissing) d.incomplete.push_back("stream " + std::to_string(n));
  if (d.networkPending) {
    d.chassisFacts += std::string(d.chassisFacts.empty() ? "" : "; ") +
                      "the network blocks hold addresses the board has not taken (no board reset since they were "
                      "written): a commit of the network completes it";
  }
}

// The cards a document's channels are on, present ones, ascending.
std::vector<int> cardsOf(const std::set<int>& channels, std::uint16_t present, int alsoChannel) {
  // With channels {1, 9}, present 0x0202 and no extra channel, the result is cards {0, 2}.
  // alsoChannel's card is added without checking present; -1 adds nothing.
  std::set<int> cards;
  for (int n : channels) {
    if ((present & (1u << n)) != 0) cards.insert(n / 4);
  }
  if (alsoChannel >= 0) cards.insert(alsoChannel / 4);
  return {cards.begin(), cards.end()};
}

}  // namespace

DocumentParts DocumentParts::of(const qvr::doc::Document& document) {
  // Network and streams are flagged by any key of theirs, and channels are collected by index,
  // whatever the fields are.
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
  // Discovery comes first, then the device is opened at the address given, and the hold covers the
  // board and every card to be read.
  const Found found = findThisChassis(link, ip, port, how);
  openDevice(link, ip, port);
  const int identity = lowestPresent(found.present);
  const bool granted = withExclusiveAccessOnBoardAndCards(
      link, cardsOf(parts.channels, found.present, identity),
      [&](std::vector<int>& held) { readSnapshot(link, found, parts, held, true, d); });
  link.udpfd = udpClose(link.udpfd);
  // Whatever the snapshot put is thrown away, and each asked part is listed as incomplete; here
  // streams appear as one "streams" entry rather than per channel.
  if (!granted) {  // nothing was read: every part is missing
    reportExclusiveAccessRefused(link, false);
    d = doc::Document{};
    if (parts.network) d.incomplete.push_back("network");
    for (int n : parts.channels) d.incomplete.push_back("channel " + std::to_string(n));
    if (parts.streams) d.incomplete.push_back("streams");
  }
  return d;
}

bool readHealth(DeviceLink& link, const char* ip, std::uint16_t port, qvr::ChassisHealth& health) {
  // Health always finds the chassis by direct probes. askedOn1G is true when the address and port
  // asked are the 1G port's.
  const Found found = findThisChassis(link, ip, port, Discovery::Direct);
  if (const NetInforEntry* e = found.entryOf()) {
    health.model = e->model;
    health.askedOn1G = std::string(e->ip_1g) == ip && e->port_1g == port;
  }
  // A card counts as present when any of its four slot bits is set: present 0x0100 marks card 2.
  for (int card = 0; card < 4; ++card) health.cardPresent[static_cast<std::size_t>(card)] = ((found.present >> (4 * card)) & 0xF) != 0;
  openDevice(link, ip, port);
  const std::size_t failures = link.failures.size();
  // The lamp word is read before the hold and kept only if the read added no failure.
  const std::uint16_t word = readLampWord(link);
  if (link.failures.size() == failures) health.lamps.word = word;
  std::vector<int> cards;
  for (int card = 0; card < 4; ++card) {
    if (health.cardPresent[static_cast<std::size_t>(card)]) cards.push_back(card);
  }
  const bool granted = withExclusiveAccessOnBoardAndCards(link, cards, [&](std::vector<int>& held) {
    qvr::Reading<qvr::StreamingTable> streaming;
    getStreamingArg(link, found.table, streaming);
    for (const auto& section : streaming.report.sections) {
      health.streams.insert(health.streams.end(), section.rows.begin(), section.rows.end());
    }
    std::mutex lock;
    std::map<int, qvr::ChannelReport> reports;
    // Only cards that granted their hold are read, and each reads all its present channels in
    // order.
    const auto ended = onCardsAtOnce(link, held, [&](DeviceLink& cardLink, int card) {
      for (int n = 4 * card; n < 4 * card + 4; ++n) {
        if ((found.present & (1u << n)) == 0) continue;
        const qvr::ChannelReport report = channelReport(cardLink, n);
        std::lock_guard guard(lock);
        reports[n] = report;
      }
    });
    // The map orders reports by channel, so front() is the lowest channel read.
    for (const auto& [n, report] : reports) health.channels.push_back(report);
    // The chassis's identity as a checkout records it: the MAC of its lowest channel.
    if (!health.channels.empty() && health.channels.front().mac) health.mac = macText(*health.channels.front().mac);
    for (const auto& [card, e] : ended) {
      if (cardAlone(e)) held.erase(std::remove(held.begin(), held.end(), card), held.end());
    }
    rethrowRunEnd(ended);
  });
  link.udpfd = udpClose(link.udpfd);
  return granted;
}

std::optional<CommitRefused> refusedDocument(const qvr::doc::Document& document) {
  // A document whose checkout missed a part is refused whole, before anything is looked up.
  if (!document.incomplete.empty()) {
    return CommitRefused{"document", "incomplete: its checkout could not read " + doc::sectionList(document.incomplete) +
                                         "; check it out again"};
  }
  // Keys that contradict the output the document gives: half of it would be written.
  for (const auto& [key, value] : document.values) {
    if (key.section != Section::Channel) continue;
    // Each channel key is checked against that channel's output key in the document itself; a
    // channel without an output key is not checked here.
    const doc::Value* output = document.find(F::output, key.index);
    if (output == nullptr) continue;
    const bool advancedKey = std::find(std::begin(kAdvanced), std::end(kAdvanced), key.field->id) != std::end(kAdvanced);
    if (advancedKey && output->text != "advanced") {
      return CommitRefused{doc::keyName(key), "given with output = " + output->text + ": give output = advanced"};
    }
    if (key.is(F::preset) && output->text != "preset") {
      return CommitRefused{doc::keyName(key), "given with output = " + output->text + ": give output = preset"};
    }
  }
  return std::nullopt;
}

CommitPlan planCommit(const qvr::doc::Document& chassis, const qvr::doc::Document& document, bool withNetwork) {
  CommitPlan plan;
  // Sections that could not be read are neither compared nor written.
  std::set<std::string> missing(chassis.incomplete.begin(), chassis.incomplete.end());
  doc::Document wantedDoc;
  std::set<std::string> notRead;
  bool networkKeys = false;
  for (const auto& [key, value] : document.values) {
    const std::string section = doc::sectionName(key);
    // A key is skipped when its section was not read: listed as incomplete, a channel with facts
    // but no mute key (an absent card, a name problem alone never removes mute), or a stream with
    // no enabled key.
    if (missing.count(section) ||
        (key.section == Section::Channel && chassis.channelFacts.count(key.index) &&
         chassis.find(F::mute, key.index) == nullptr) ||
        (key.section == Section::Stream && chassis.find(F::enabled, key.index) == nullptr)) {
      notRead.insert(section);
      continue;
    }
    if (key.section == Section::Network) {
      // Another chassis's addresses are never taken over unless the operator says so.
      if (!withNetwork && !document.origin.empty() && document.origin != chassis.origin) {
        plan.networkLeftOut = true;
        continue;
      }
      networkKeys = true;
    }
    wantedDoc.values[key] = value;
  }
  // In the document's order: the network, channels, streams.
  for (const std::string& s : notRead) plan.notRead.push_back(s);
  // Ranks: network 0, "channel n" 100 + n, "stream n" 200 + n; for example "channel 12" gets 112
  // and "stream 3" gets 203.
  std::sort(plan.notRead.begin(), plan.notRead.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& s) {
      const int kind = s == "network" ? 0 : s.rfind("channel", 0) == 0 ? 1 : 2;
      const auto space = s.rfind(' ');
      return kind * 100 + (space == std::string::npos ? 0 : std::atoi(s.c_str() + space + 1));
    };
    return rank(a) < rank(b);
  });
  // Only keys the document gives and that were read are compared with the chassis.
  plan.changes = doc::differences(chassis, wantedDoc);
  for (const doc::Difference& d : plan.changes) {
    // The first refusal ends planning; the plan is returned with changes and notRead already
    // filled in.
    if (d.key.is(F::output) && d.file == "unset") {
      plan.refused = refusal(F::output, d.key.index, "unset cannot be written");
      return plan;
    }
    const std::string wrong = doc::unwritable(*d.key.field, d.file);
    if (!wrong.empty()) {
      plan.refused = CommitRefused{doc::keyName(d.key), d.file + " is " + wrong};
      return plan;
    }
  }
  bool network = false;
  for (const doc::Difference& d : plan.changes) {
    // A channel's settings are built when its index differs from the last channel planned, so each
    // channel's differences are expected to come together.
    if (d.key.section == Section::Channel &&
        (plan.channels.empty() || plan.channels.back().first != d.key.index)) {
      qvr::ChannelSettings s;
      // All the changes are passed in; channelSettings picks out this channel's by index and
      // field.
      if (auto refused = channelSettings(wantedDoc, chassis, d.key.index, plan.changes, s)) {
        plan.refused = refused;
        return plan;
      }
      plan.channels.emplace_back(d.key.index, s);
    }
    if (d.key.section == Section::Stream && (plan.streams.empty() || plan.streams.back().channel != d.key.index)) {
      plan.streams.push_back(streamSection(wantedDoc, chassis, d.key.index));
    }
    if (d.key.section == Section::Network) network = true;
  }
  // Any network difference writes both blocks whole.
  if (network) plan.network = networkConfig(wantedDoc, chassis);
  // Network keys that match blocks the board has not taken yet: nothing is written, and the board
  // reset alone completes them.
  plan.completesPendingNetwork = !network && networkKeys && chassis.networkPending;
  return plan;
}

std::vector<qvr::doc::Difference> readableDifferences(const qvr::doc::Document& chassis,
                                                      const qvr::doc::Document& document,
                                                      std::vector<std::string>& notRead) {
  // withNetwork is true here so that an origin mismatch does not hide network keys; only the
  // sections not read are dropped.
  notRead = planCommit(chassis, document, true).notRead;
  doc::Document readable;
  for (const auto& [key, value] : document.values) {
    if (std::find(notRead.begin(), notRead.end(), doc::sectionName(key)) == notRead.end()) readable.values[key] = value;
  }
  return doc::differences(chassis, readable);
}

namespace {

// The keys' states, from the journal and the read-back; a dry run's, planned.
void settle(CommitResult& result, bool dryRun) {
  const doc::JournalSummary done = doc::summarize(result.journal);
  const std::set<int>&begun = done.channelsBegun, &applied = done.channelsApplied;
  const std::set<int>&streamsBegun = done.streamsBegun, &streamsApplied = done.streamsApplied;
  const bool networkBegun = done.networkBegun, networkWritten = done.networkWritten;
  result.boardReset = done.boardReset;
  auto left = [&](const doc::Difference& d) {
    return std::any_of(result.left.begin(), result.left.end(), [&](const doc::Difference& l) { return l.key == d.key; });
  };
  result.states.clear();
  for (const doc::Difference& d : result.changes) {
    using S = doc::KeyState;
    // One state per change, in the order of changes.
    S state = S::NotWritten;
    if (dryRun) {
      result.states.push_back(S::Planned);
      continue;
    }
    switch (d.key.section) {
      case Section::Channel:
        // Applied and read back equal: Written; applied but still differing: NotApplied; begun
        // without being applied: Unknown, since the write may have partly happened.
        state = applied.count(d.key.index) ? (left(d) ? S::NotApplied : S::Written)
                                           : begun.count(d.key.index) ? S::Unknown : S::NotWritten;
        break;
      case Section::Stream:
        state = streamsApplied.count(d.key.index) ? (left(d) ? S::NotApplied : S::Written)
                                                  : streamsBegun.count(d.key.index) ? S::Unknown : S::NotWritten;
        break;
      case Section::Network:
        // Network precedence: left after a failed write, then Written after the board reset,
        // Pending when written without a reset, Unknown when only begun.
        state = left(d) ? S::NotApplied
                : result.boardReset ? S::Written
                : networkWritten ? S::Pending
                : networkBegun ? S::Unknown : S::NotWritten;
        break;
    }
    result.states.push_back(state);
  }
}

// Writes what plan says under the hold (held: every card it writes through), reading each
// section back; the journal says what was done as it is done.
void execute(DeviceLink& link, const Found& found, const CommitPlan& plan, std::vector<int>& held, CommitResult& result, std::mutex& journalLock) {
  // Card threads journal at the same time, hence the lock.
  auto journal = [&](doc::JournalEntry::Step step, int index) {
    std::lock_guard guard(journalLock);
    result.journal.push_back({step, index});
  };
  // Each changed channel written and applied whole (the four cards at once), then read back.
  std::map<int, std::vector<std::pair<int, const qvr::ChannelSettings*>>> byCard;
  // The settings are pointed to inside plan, which outlives every card thread.
  for (const auto& [n, settings] : plan.channels) byCard[n / 4].emplace_back(n, &settings);
  std::vector<int> cards;
  for (const auto& [card, channels] : byCard) cards.push_back(card);
  doc::Document readBack;
  const auto ended = onCardsAtOnce(link, cards, [&](DeviceLink& cardLink, int card) {
    for (const auto& entry : byCard.at(card)) {
      const int n = entry.first;
      const qvr::ChannelSettings& settings = *entry.second;
      stopIfStopped(cardLink);
      // Begun is journaled before the write, so an end in the middle leaves the channel Unknown
      // rather than NotWritten.
      journal(doc::JournalEntry::Step::ChannelBegun, n);
      qvr::Reading<qvr::ChannelReport> report;
      whole(cardLink, [&] { writeBuffer(ChannelAt{cardLink, n}, settings, report); });
      journal(doc::JournalEntry::Step::ChannelApplied, n);
      // The same lock also guards readBack, which all card threads fill.
      std::lock_guard guard(journalLock);
      putChannel(readBack, report.report);
    }
  });
  for (const auto& [card, e] : ended) {
    if (cardAlone(e)) held.erase(std::remove(held.begin(), held.end(), card), held.end());
  }
  rethrowRunEnd(ended);
  // After rethrowRunEnd only single-card ends remain, and the lowest card's one is thrown, so
  // streams and network are not written after it.
  if (!ended.empty()) std::rethrow_exception(ended.begin()->second);  // a card that stopped answering ends the run
  // Each changed streaming record, whole, then the table read back.
  for (const qvr::StreamingConfigSection& s : plan.streams) {
    stopIfStopped(link);
    journal(doc::JournalEntry::Step::StreamBegun, s.channel);
    whole(link, [&] { applyStreamingSection(link, s); });
    journal(doc::JournalEntry::Step::StreamApplied, s.channel);
  }
  if (!plan.streams.empty()) {
    // The table is read back once, after all sections are written.
    qvr::Reading<qvr::StreamingTable> table;
    getStreamingArg(link, found.table, table);
    for (const auto& section : table.report.sections) {
      for (const auto& row : section.rows) putStream(readBack, row);
    }
  }
  // Only changed channel and stream keys are compared with the read-back; any key still differing
  // goes into left.
  doc::Document managed;
  for (const doc::Difference& d : plan.changes) {
    if (d.key.section != Section::Network) managed.values[d.key] = doc::Value{d.file, 0};
  }
  for (const doc::Difference& d : doc::differences(readBack, managed)) result.left.push_back(d);
  // The network blocks last, written and read back whole: the board reset that makes the
  // board take them follows once the hold is released.
  if (plan.network) {
    stopIfStopped(link);
    journal(doc::JournalEntry::Step::NetworkBegun, 0);
    std::vector<NetworkBlockProblem> problems;
    whole(link, [&] { problems = writeNetworkBlocks(link, *plan.network); });
    // If any block reports a problem, every network change is listed as left.
    if (problems.empty()) {
      journal(doc::JournalEntry::Step::NetworkWritten, 0);
    } else {
      for (const NetworkBlockProblem& p : problems) result.blockProblems.push_back({p.block, p.problem});
      for (const doc::Difference& d : plan.changes) {
        if (d.key.section == Section::Network) result.left.push_back(d);
      }
    }
  }
}

}  // namespace

std::optional<qvr::Stop> commitDocument(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                                        const qvr::doc::Document& document, const CommitSettings& settings,
                                        CommitResult& result) {
  // The result is cleared so that nothing from an earlier call leaks into this one.
  result = CommitResult{};
  // A contradictory or incomplete document is thrown before any discovery or traffic.
  if (auto refused = refusedDocument(document)) throw *refused;
  const DocumentParts parts = DocumentParts::of(document);
  std::mutex journalLock;
  std::optional<CommitRefused> refused;
  bool holdRefused = false;
  bool resetDue = false;
  std::optional<qvr::Stop> stop = runUntilStopped([&] {
    const Found found = findThisChassis(link, ip, port, how);
    openDevice(link, ip, port);
    // The chassis MAC is read only when the origin comparison in planCommit can matter: network
    // keys present, the document has an origin, and withNetwork is not set.
    const bool identity = parts.network && !document.origin.empty() && !settings.withNetwork;
    const int identityChannel = identity ? lowestPresent(found.present) : -1;
    const std::vector<int> cards = cardsOf(parts.channels, found.present, identityChannel);
    const bool granted = withExclusiveAccessOnBoardAndCards(link, cards, [&](std::vector<int>& held) {
      doc::Document chassis;
      readSnapshot(link, found, parts, held, identity, chassis);
      const CommitPlan plan = planCommit(chassis, document, settings.withNetwork);
      result.changes = plan.changes;
      result.notRead = plan.notRead;
      result.networkLeftOut = plan.networkLeftOut;
      result.completesPendingNetwork = plan.completesPendingNetwork;
      // The refusal is thrown only after the socket is closed.
      if (plan.refused) {
        refused = plan.refused;
        return;
      }
      // A dry run, or a plan with nothing to write and no pending network, records the plan and
      // writes nothing.
      if (settings.dryRun || (plan.changes.empty() && !plan.completesPendingNetwork)) return;
      // Written only through processors that granted their hold: each card of a changed
      // channel, and the main board.
      for (const auto& [n, s] : plan.channels) {
        // One changed channel on a card without a hold cancels the whole write, before anything is
        // written.
        if (std::find(held.begin(), held.end(), n / 4) == held.end()) {
          holdRefused = true;
          return;
        }
      }
      result.written = true;
      execute(link, found, plan, held, result, journalLock);
      // The reset is due for a pending network, or when the network blocks were actually written.
      resetDue = plan.completesPendingNetwork ||
                 std::any_of(result.journal.begin(), result.journal.end(), [](const doc::JournalEntry& e) {
                   return e.step == doc::JournalEntry::Step::NetworkWritten;
                 });
    });
    if (!granted || holdRefused) {
      reportExclusiveAccessRefused(link, true);
      holdRefused = true;
    }
    // The board takes its blocks at the reset, pulsed once the hold is released: from then on
    // it answers at its new addresses, not where this run talks to it.
    if (resetDue) {
      // The reset runs outside the hold and cannot be interrupted, and it is journaled so that
      // settle marks the network Written.
      whole(link, [&] { HardRST(link); });
      result.journal.push_back({doc::JournalEntry::Step::BoardReset, 0});
    }
  });
  // The socket is closed whether or not the run was stopped.
  link.udpfd = udpClose(link.udpfd);
  if (refused) throw *refused;
  settle(result, settings.dryRun);
  // A refused hold with no stop lists every change as left and reports the refusal as the stop.
  if (holdRefused && !stop) {
    result.left = result.changes;
    return qvr::Stop::exclusiveAccessRefused();
  }
  if (stop) {
    using K = qvr::Stop::Kind;
    // For an interrupt, a cancel or a time-out, the detail is the account of what the result
    // records.
    if (stop->kind == K::Interrupted || stop->kind == K::Cancelled || stop->kind == K::TimedOut) {
      stop->detail = result.account();
    }
  }
  return stop;
}

}  // namespace qvr::detail
