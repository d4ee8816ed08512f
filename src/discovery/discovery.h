// Device discovery: the multicast discovery exchange, the table of discovered chassis and
// the device listing.
#pragma once

#include <array>
#include <cstdint>

#include "qvr/reports.h"
#include "transport/transport.h"

struct NetInforEntry {
  char mac[30];       // 02:5a:7e:00:00:01, the key of the table
  char model[20];     // QVR5240
  char ip_100m[20];   // empty while not learned
  char ip_1g[20];
  std::uint16_t port_100m;
  std::uint16_t port_1g;
  std::uint8_t slots[16];  // slot c holds c when channel c exists, 0xFF when it does not
  std::uint16_t slot_count;
};

inline constexpr int kNetInforEntries = 64;
inline constexpr std::uint8_t kSlotAbsent = 0xFF;

// The chassis one discovery found, one entry per MAC. Owned by the action that discovers;
// a new table is an empty one.
struct DeviceTable {
  std::array<NetInforEntry, kNetInforEntries> Net_Infor{};
  std::uint8_t device = 0;   // filled entries: 0 to device - 1
  int Net_Infor_numbor = 0;  // index of the last filled entry (0 while empty)
};

// Sends the discovery request and merges every accepted reply into table. The probes of new
// chassis go over link, which is left with no socket open.
void udpMulticastClinet(DeviceLink& link, DeviceTable& table);
// One received discovery reply (64 bytes as received): when it passes the acceptance test
// its device text is merged into the table (probing a new chassis), and the result is true.
bool takeDiscoveryReply(DeviceLink& link, DeviceTable& table, const std::uint8_t* reply);
// Merges one device text "QVR5240:a.b.c.d:port/mac" into the table, probing a new chassis.
void showNetTuners(DeviceLink& link, DeviceTable& table, char* text);
int get_1000M_or_100M(DeviceLink& link, const char* ip, std::uint16_t port);
int getswitchstatus(DeviceLink& link, const char* ip, std::uint16_t port, NetInforEntry* entry);
// The table as a report: each chassis with its addresses and present channels.
qvr::DeviceList deviceList(const DeviceTable& table);
