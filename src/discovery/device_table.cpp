// Device table: one entry per chassis, merged by MAC from the replies of its two network
// ports, with the probes of its link-speed and card-presence registers; and the listing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/main_board_registers.h"
#include "discovery/discovery.h"
#include "transport/transport.h"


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

LinkProbe probeLink(DeviceLink& link, const char* ip, std::uint16_t port) {
  link.udpfd = udpOpen(link, ip, port);
  std::uint8_t speed[8] = {};
  const bool answered = static_cast<bool>(udp_REG64_rd(link, kLinkSpeedReg, 1, speed));
  endProbe(link);
  return {(speed[0] & kLinkIs1G) ? kLink1G : kLink100M, answered};
}

// A new entry for a chassis first heard at ip:port, with its card presence probed; nullptr
// (after one warning) when the table is full.
NetInforEntry* addChassis(DeviceLink& link, DeviceTable& table, const char* model, const char* mac, int kind,
                          const char* ip, std::uint16_t port) {
  if (table.Net_Infor.size() >= kMaxChassis) {
    if (!table.overflowed) {
      std::fprintf(stderr, "QVRNetConfigurationTool: more than %zu chassis answered discovery: the rest are not listed\n",
                   kMaxChassis);
    }
    table.overflowed = true;
    return nullptr;
  }
  NetInforEntry& e = table.Net_Infor.emplace_back();
  copyText(e.model, sizeof e.model, model);
  copyText(e.mac, sizeof e.mac, mac);
  learnAddress(e, kind, ip, port);
  getswitchstatus(link, ip, port, &e);
  e.slot_count = 0;
  for (std::uint8_t slot : e.slots) e.slot_count = static_cast<std::uint16_t>(e.slot_count + (slot != kSlotAbsent));
  return &e;
}

}  // namespace

int get_1000M_or_100M(DeviceLink& link, const char* ip, std::uint16_t port) { return probeLink(link, ip, port).kind; }

int getswitchstatus(DeviceLink& link, const char* ip, std::uint16_t port, NetInforEntry* entry) {
  std::uint8_t absent = 0x0F;  // a probe without answer counts every card absent
  link.udpfd = udpOpen(link, ip, port);
  udp_REG64_rd(link, kCardPresenceReg, 1, &absent);
  for (int card = 0; card < 4; ++card) {
    for (int port_ = 0; port_ < 4; ++port_) {
      const int slot = 4 * card + port_;
      entry->slots[slot] = (absent & (1u << card)) ? kSlotAbsent : static_cast<std::uint8_t>(slot);
    }
  }
  endProbe(link);
  return 0;
}

void showNetTuners(DeviceLink& link, DeviceTable& table, char* text) {
  // "model:ip:port/mac", cut in place.
  char* mac = std::strchr(text, '/');
  if (mac != nullptr) *mac++ = '\0';
  char* ip = std::strchr(text, ':');
  if (ip != nullptr) *ip++ = '\0';
  char* portText = ip != nullptr ? std::strchr(ip, ':') : nullptr;
  if (portText != nullptr) *portText++ = '\0';
  if (mac == nullptr || ip == nullptr || portText == nullptr) return;  // not a device text
  const auto port = static_cast<std::uint16_t>(std::atoi(portText));

  const int kind = get_1000M_or_100M(link, ip, port);
  for (NetInforEntry& e : table.Net_Infor) {
    if (std::strcmp(e.mac, mac) == 0) {
      learnAddress(e, kind, ip, port);
      return;
    }
  }
  addChassis(link, table, text, mac, kind, ip, port);
}

bool probeChassisDirectly(DeviceLink& link, DeviceTable& table, const char* ip, std::uint16_t port) {
  const LinkProbe probe = probeLink(link, ip, port);
  if (!probe.answered) return false;
  return addChassis(link, table, "QVR5240", "", probe.kind, ip, port) != nullptr;
}

bool tableHolds(const DeviceTable& table, const char* ip) {
  return std::any_of(table.Net_Infor.begin(), table.Net_Infor.end(), [&](const NetInforEntry& e) {
    return std::strcmp(ip, e.ip_100m) == 0 || std::strcmp(ip, e.ip_1g) == 0;
  });
}

DeviceTable findChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how) {
  DeviceTable table;
  if (how == Discovery::Multicast) udpMulticastClinet(link, table);
  if (!tableHolds(table, ip) && !probeChassisDirectly(link, table, ip, port)) {
    throw ChassisNotFound{std::string(ip) + ":" + std::to_string(port)};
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
  list.parts = 1;
  return list;
}
