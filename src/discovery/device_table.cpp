// Device table: one entry per chassis, merged by MAC from the replies of its two network
// ports, with the probes of its link-speed and card-presence registers; and the listing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "protocol/main_board_registers.h"
#include "discovery/discovery.h"
#include "transport/transport.h"

namespace qvr::detail {


namespace {

using qvr::mainboard::kLinkSpeedReg;
using qvr::mainboard::kCardPresenceReg;
constexpr std::uint8_t kLinkIs1G = 0x01;
constexpr int kLink100M = 0;
constexpr int kLink1G = 1;

void copyText(char* field, std::size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

// After a probe no socket is open: whoever talks to a chassis next opens its own.
void endProbe(DeviceLink& link) {
  udpClose(link.udpfd);
  link.udpfd = 0;
}

void learnAddress(NetInforEntry& e, int kind, const char* ip, std::uint16_t port) {
  if (kind == kLink100M) {
    copyText(e.ip_100m, sizeof e.ip_100m, ip);
    e.port_100m = port;
  } else {
    copyText(e.ip_1g, sizeof e.ip_1g, ip);
    e.port_1g = port;
  }
}

// The link-speed probe: which port ip:port is, and whether it answered (an unanswered probe
// reads as the 100M port, as the device's own tool takes it).
struct LinkProbe {
  int kind;
  bool answered;
};

LinkProbe probeLink(const ProbeRead& probe, const char* ip, std::uint16_t port) {
  const std::optional<std::uint8_t> speed = probe(ip, port, kLinkSpeedReg);
  return {(speed.value_or(0) & kLinkIs1G) ? kLink1G : kLink100M, speed.has_value()};
}

// Which channels exist, from the card presence probe: a probe without answer counts every
// card absent.
void learnSlots(const ProbeRead& probe, const char* ip, std::uint16_t port, NetInforEntry& e) {
  const std::uint8_t absent = probe(ip, port, kCardPresenceReg).value_or(0x0F);
  for (int card = 0; card < 4; ++card) {
    for (int port_ = 0; port_ < 4; ++port_) {
      const int slot = 4 * card + port_;
      e.slots[slot] = (absent & (1u << card)) ? kSlotAbsent : static_cast<std::uint8_t>(slot);
    }
  }
  e.slot_count = 0;
  for (std::uint8_t slot : e.slots) e.slot_count = static_cast<std::uint16_t>(e.slot_count + (slot != kSlotAbsent));
}

bool tableFull(const DeviceTable& table) { return table.Net_Infor.size() >= kMaxChassis; }

// A new entry for a chassis first heard at ip:port, with its card presence probed; nullptr
// when the table is full (overflowed, which the discovery's end says).
NetInforEntry* addChassis(const ProbeRead& probe, DeviceTable& table, const char* model, const char* mac, int kind,
                          const char* ip, std::uint16_t port) {
  if (tableFull(table)) {
    table.overflowed = true;  // said once the discovery ends
    return nullptr;
  }
  NetInforEntry& e = table.Net_Infor.emplace_back();
  copyText(e.model, sizeof e.model, model);
  copyText(e.mac, sizeof e.mac, mac);
  learnAddress(e, kind, ip, port);
  learnSlots(probe, ip, port, e);
  return &e;
}

// A device text "model:ip:port/mac", cut in place into its parts.
struct DeviceTextParts {
  const char* model;
  const char* ip;
  std::uint16_t port;
  const char* mac;
};

std::optional<DeviceTextParts> cutDeviceText(char* text) {
  char* mac = std::strchr(text, '/');
  if (mac != nullptr) *mac++ = '\0';
  char* ip = std::strchr(text, ':');
  if (ip != nullptr) *ip++ = '\0';
  char* portText = ip != nullptr ? std::strchr(ip, ':') : nullptr;
  if (portText != nullptr) *portText++ = '\0';
  if (mac == nullptr || ip == nullptr || portText == nullptr) return std::nullopt;  // not a device text
  return DeviceTextParts{text, ip, static_cast<std::uint16_t>(std::atoi(portText)), mac};
}

bool knownMac(const DeviceTable& table, const char* mac) {
  return std::any_of(table.Net_Infor.begin(), table.Net_Infor.end(),
                     [&](const NetInforEntry& e) { return std::strcmp(e.mac, mac) == 0; });
}

}  // namespace

ProbeRead probesOneByOne(DeviceLink& link) {
  return [&link](const char* ip, std::uint16_t port, int reg) -> std::optional<std::uint8_t> {
    // After a probe no socket is open: whoever talks to a chassis next opens its own.
    link.udpfd = udpOpen(link, ip, port);
    std::uint8_t value[8] = {};
    const bool answered = static_cast<bool>(udp_REG64_rd(link, reg, 1, value));
    endProbe(link);
    if (!answered) return std::nullopt;
    return value[0];
  };
}

int get_1000M_or_100M(DeviceLink& link, const char* ip, std::uint16_t port) {
  return probeLink(probesOneByOne(link), ip, port).kind;
}

int getswitchstatus(DeviceLink& link, const char* ip, std::uint16_t port, NetInforEntry* entry) {
  learnSlots(probesOneByOne(link), ip, port, *entry);
  return 0;
}

void showNetTuners(DeviceLink& link, DeviceTable& table, char* text) {
  showNetTuners(table, text, probesOneByOne(link));
}

void showNetTuners(DeviceTable& table, char* text, const ProbeRead& probe) {
  const std::optional<DeviceTextParts> parts = cutDeviceText(text);
  if (!parts) return;
  const LinkProbe link = probeLink(probe, parts->ip, parts->port);
  const int kind = link.kind;
  for (NetInforEntry& e : table.Net_Infor) {
    if (std::strcmp(e.mac, parts->mac) != 0) continue;
    // A port the entry has heard at another address belongs to another chassis with this MAC
    // (known only when the port said which it is: an unanswered probe reads as the 100M port).
    const char* known = kind == kLink100M ? e.ip_100m : e.ip_1g;
    const std::uint16_t knownPort = kind == kLink100M ? e.port_100m : e.port_1g;
    if (link.answered && known[0] != '\0' && (std::strcmp(known, parts->ip) != 0 || knownPort != parts->port)) {
      table.sharedMacs.insert(parts->mac);
      continue;
    }
    learnAddress(e, kind, parts->ip, parts->port);
    return;
  }
  if (table.sharedMacs.count(parts->mac)) {
    // Its cards are asked at its own address once the table is split (splitSharedMacs).
    const ProbeRead later = [](const char*, std::uint16_t, int) { return std::optional<std::uint8_t>(0x0F); };
    addChassis(later, table, parts->model, parts->mac, kind, parts->ip, parts->port);
    return;
  }
  addChassis(probe, table, parts->model, parts->mac, kind, parts->ip, parts->port);
}

void splitSharedMacs(DeviceLink& link, DeviceTable& table) {
  if (table.sharedMacs.empty()) return;
  const ProbeRead probe = probesOneByOne(link);  // each address's own cards, asked there
  std::vector<NetInforEntry> entries;
  for (const NetInforEntry& e : table.Net_Infor) {
    if (!table.sharedMacs.count(e.mac)) {
      entries.push_back(e);
      continue;
    }
    for (int kind : {kLink100M, kLink1G}) {
      const char* ip = kind == kLink100M ? e.ip_100m : e.ip_1g;
      if (ip[0] == '\0') continue;
      NetInforEntry one{};
      copyText(one.model, sizeof one.model, e.model);
      copyText(one.mac, sizeof one.mac, e.mac);
      learnAddress(one, kind, ip, kind == kLink100M ? e.port_100m : e.port_1g);
      learnSlots(probe, ip, kind == kLink100M ? e.port_100m : e.port_1g, one);
      entries.push_back(one);
    }
  }
  for (const std::string& mac : table.sharedMacs) {
    link.warnings.push_back("more than one chassis answers with MAC " + mac + ": each address is listed apart");
  }
  table.Net_Infor = std::move(entries);
}

std::vector<ProbeTarget> probesFor(const DeviceTable& table, const std::vector<std::string>& texts) {
  std::vector<ProbeTarget> targets;
  std::set<std::tuple<std::string, std::uint16_t, int>> planned;
  std::set<std::string> macs;
  std::size_t entries = table.Net_Infor.size();
  auto plan = [&](const char* ip, std::uint16_t port, int reg) {
    if (planned.insert({ip, port, reg}).second) targets.push_back({ip, port, reg});
  };
  for (const std::string& t : texts) {
    std::string text = t;
    const std::optional<DeviceTextParts> parts = cutDeviceText(text.data());
    if (!parts) continue;
    plan(parts->ip, parts->port, kLinkSpeedReg);
    if (knownMac(table, parts->mac) || !macs.insert(parts->mac).second || entries >= kMaxChassis) continue;
    ++entries;
    plan(parts->ip, parts->port, kCardPresenceReg);
  }
  return targets;
}

bool probeChassisDirectly(DeviceLink& link, DeviceTable& table, const char* ip, std::uint16_t port, bool identify) {
  // The main board is asked who it is (the discovery request, sent to its own address) while
  // its registers are probed: the MAC of its answer names the chassis, as discovery does.
  std::optional<IdentityAsk> identity;
  if (identify) identity.emplace(ip, port);
  const ProbeRead probe = probesOneByOne(link);
  const LinkProbe found = probeLink(probe, ip, port);
  if (!found.answered) return false;
  const std::optional<Identity> who = identity ? identity->answer(link) : std::nullopt;
  NetInforEntry* e = addChassis(probe, table, "QVR5240", who ? who->mac.c_str() : "", found.kind, ip, port);
  if (e != nullptr && who && !who->otherIp.empty()) {
    learnAddress(*e, found.kind == kLink100M ? kLink1G : kLink100M, who->otherIp.c_str(), who->otherPort);
  }
  return e != nullptr;
}

bool tableHolds(const DeviceTable& table, const char* ip) {
  return std::any_of(table.Net_Infor.begin(), table.Net_Infor.end(), [&](const NetInforEntry& e) {
    return std::strcmp(ip, e.ip_100m) == 0 || std::strcmp(ip, e.ip_1g) == 0;
  });
}

DeviceTable findChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how, bool identify) {
  DeviceTable table;
  if (how == Discovery::Multicast) udpMulticastClinet(link, table);
  if (!tableHolds(table, ip) && !probeChassisDirectly(link, table, ip, port, identify)) {
    throw ChassisNotFound{std::string(ip) + ":" + std::to_string(port), how == Discovery::Multicast};
  }
  return table;
}

qvr::DeviceList deviceList(const DeviceTable& table) {
  qvr::DeviceList list;
  for (const NetInforEntry& e : table.Net_Infor) {
    qvr::DiscoveredChassis c;
    c.model = e.model;
    c.mac = e.mac;
    c.address1G = e.ip_1g;
    c.address100M = e.ip_100m;
    c.port1G = e.port_1g;
    c.port100M = e.port_100m;
    for (std::uint8_t slot : e.slots) {
      if (slot != kSlotAbsent) c.channels.push_back(slot);
    }
    list.chassis.push_back(std::move(c));
  }
  return list;
}

}  // namespace qvr::detail
