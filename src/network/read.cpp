// Network settings read: the connection of -T and -t, and the report of the port addresses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discovery/discovery.h"
#include "mailbox/mailbox.h"
#include "protocol/main_board_registers.h"
#include "protocol/mailbox_registers.h"
#include "network/network.h"
#include "protocol/network_blocks.h"
#include "streaming/streaming.h"
#include "protocol/byte_order.h"
#include "transport/interrupt.h"
#include "transport/transport.h"

namespace {

namespace nw = qvr::network;

using qvr::mainboard::kLinkSpeedReg;
constexpr int kAddressRead = 14;  // the address block and the six bytes after it

void readMainMemory(DeviceLink& link, int addr, std::uint8_t* data, int count) {
  target_ext_memory_rd_wt(link, Target::mainBoard(), qvr::mailbox::Transfer::Read, addr, data, count);
}

void printAddressAndPort(const char* label, const std::uint8_t* b) {
  std::printf("%s %d.%d.%d.%d:%d\n", label, b[0], b[1], b[2], b[3], qvr::getUInt16BE(&b[nw::kPort]));
}

void printQuad(const char* label, const std::uint8_t* b) { std::printf("%s %d.%d.%d.%d\n", label, b[0], b[1], b[2], b[3]); }

}  // namespace

void Network_read(DeviceLink& link, const char* ip, std::uint16_t port, bool streamingTable) {
  DeviceTable table;
  udpMulticastClinet(link, table);
  openDevice(link, ip, port);
  const Target board = Target::mainBoard();
  exclusiveSwitch(link, board, qvr::mailbox::kExclusiveRelease);
  exclusiveSwitch(link, board, qvr::mailbox::kExclusiveTake);
  try {
    if (streamingTable) {
      getStreamingArg(link, table);
    } else {
      getLocal_IP_Port(link);
    }
  } catch (const Interrupted&) {
    exclusiveSwitch(link, board, qvr::mailbox::kExclusiveRelease);
    throw;
  }
  exclusiveSwitch(link, board, qvr::mailbox::kExclusiveRelease);
  link.udpfd = udpClose(link.udpfd);
}

int getLocal_IP_Port(DeviceLink& link) {
  std::uint8_t speed[8] = {};
  udp_REG64_rd(link, kLinkSpeedReg, 1, speed);  // read as the chassis expects; the value is not used

  // The buffer is cleared only before the two address reads: a failed netmask read shows
  // the bytes of the read before it.
  std::uint8_t b[kAddressRead] = {};
  readMainMemory(link, nw::k100MAddressBlock, b, kAddressRead);
  printAddressAndPort("IP_Port_100M", b);
  readMainMemory(link, nw::k100MNetmaskBlock, b, nw::kBlockSize);
  printQuad("Netmask_100M", &b[nw::kNetmask]);
  printQuad("Gateway_100M", &b[nw::kGateway]);

  std::memset(b, 0, sizeof b);
  readMainMemory(link, nw::k1GAddressBlock, b, kAddressRead);
  std::puts((b[nw::kDhcp] & nw::kDhcpOnBit) ? "DHCP 1" : "DHCP 0");
  printAddressAndPort("IP_Port_1G", b);
  readMainMemory(link, nw::k1GNetmaskBlock, b, nw::kBlockSize);
  printQuad("Netmask_1G", &b[nw::kNetmask]);
  printQuad("Gateway_1G", &b[nw::kGateway]);
  return 0;
}
