// Device table: one entry per chassis, merged by MAC from the replies of its two network
// ports, with the probes of its link-speed and card-presence registers; and the listing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

int get_1000M_or_100M(DeviceLink& link, const char* ip, std::uint16_t port) {
  link.udpfd = udpOpen(link, ip, port);
  std::uint8_t speed[8] = {};
  udp_REG64_rd(link, kLinkSpeedReg, 1, speed);
  endProbe(link);
  return (speed[0] & kLinkIs1G) ? kLink1G : kLink100M;
}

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
  auto& Net_Infor = table.Net_Infor;
  std::uint8_t& device = table.device;
  for (int i = 0; i < device; ++i) {
    if (std::strcmp(Net_Infor[static_cast<std::size_t>(i)].mac, mac) == 0) {
      learnAddress(Net_Infor[static_cast<std::size_t>(i)], kind, ip, port);
      return;
    }
  }
  if (device >= kNetInforEntries) return;  // a full table ignores further chassis
  NetInforEntry& e = Net_Infor[device];
  copyText(e.model, sizeof e.model, text);
  copyText(e.mac, sizeof e.mac, mac);
  std::memset(e.ip_100m, 0, sizeof e.ip_100m);
  std::memset(e.ip_1g, 0, sizeof e.ip_1g);
  e.port_100m = e.port_1g = 0;
  learnAddress(e, kind, ip, port);
  getswitchstatus(link, ip, port, &e);
  e.slot_count = 0;
  for (std::uint8_t slot : e.slots) e.slot_count = static_cast<std::uint16_t>(e.slot_count + (slot != kSlotAbsent));
  table.Net_Infor_numbor = device;
  ++device;
}

qvr::DeviceList deviceList(const DeviceTable& table) {
  qvr::DeviceList list;
  for (int i = 0; i < table.device; ++i) {
    const NetInforEntry& e = table.Net_Infor[static_cast<std::size_t>(i)];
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
