// Network settings read: the connection of -T and -t, and the report of the port addresses.
#include <cstring>
#include <functional>

#include "discovery/discovery.h"
#include "mailbox/mailbox.h"
#include "protocol/main_board_registers.h"
#include "protocol/mailbox_registers.h"
#include "network/network.h"
#include "protocol/network_blocks.h"
#include "streaming/streaming.h"
#include "protocol/byte_order.h"
#include "transport/interruption.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace nw = qvr::network;

constexpr int kAddressRead = 14;  // the address block and the six bytes after it

void readMainMemory(DeviceLink& link, int addr, std::uint8_t* data, int count) {
  target_ext_memory_rd_wt(link, Target::mainBoard(), qvr::mailbox::Transfer::Read, addr, data, count);
}

qvr::Ipv4 quadAt(const std::uint8_t* b) {
  qvr::Ipv4 a;
  std::memcpy(a.bytes.data(), b, 4);
  return a;
}

void takeAddressAndPort(qvr::PortAddresses& p, const std::uint8_t* b) {
  p.address = quadAt(b);
  p.port = qvr::getUInt16BE(&b[nw::kPort]);
}

void takeNetmaskAndGateway(qvr::PortAddresses& p, const std::uint8_t* b) {
  p.netmask = quadAt(&b[nw::kNetmask]);
  p.gateway = quadAt(&b[nw::kGateway]);
}

// The chassis found, a socket to ip:port, then read under exclusive access on the main board:
// without the grant nothing is read.
void readUnderExclusiveAccess(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                              const std::function<void(const DeviceTable&)>& read) {
  const DeviceTable table = findChassis(link, ip, port, how);
  openDevice(link, ip, port);
  if (!withExclusiveAccess(link, -1, [&] { read(table); })) reportExclusiveAccessRefused(link, false);
  link.udpfd = udpClose(link.udpfd);
}

}  // namespace

void readNetworkSettings(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                         qvr::Reading<qvr::NetworkSettings>& settings) {
  readUnderExclusiveAccess(link, ip, port, how, [&](const DeviceTable&) { getLocal_IP_Port(link, settings); });
}

void readStreamingTable(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                        qvr::Reading<qvr::StreamingTable>& table) {
  readUnderExclusiveAccess(link, ip, port, how,
                           [&](const DeviceTable& devices) { getStreamingArg(link, devices, table); });
}

void getLocal_IP_Port(DeviceLink& link, qvr::Reading<qvr::NetworkSettings>& reading) {
  qvr::NetworkSettings& s = reading.report;
  std::uint8_t speed[8] = {};
  udp_REG64_rd(link, qvr::mainboard::kLinkSpeedReg, 1, speed);  // read as the chassis expects; the value is not used

  // The buffer is cleared only before the two address reads: a failed netmask read shows
  // the bytes of the read before it.
  std::uint8_t b[kAddressRead] = {};
  using Settings = qvr::NetworkSettings;
  // Each part read from one block; a part whose read failed is forgotten once told.
  const auto part = [&](int block, int count, const std::function<void()>& take,
                        const std::function<void(Settings&)>& forget) {
    const std::size_t failures = link.failures.size();
    readMainMemory(link, block, b, count);
    take();
    reading.partRead(link.failures.size() > failures, forget);
  };
  part(nw::k100MAddressBlock, kAddressRead, [&] { takeAddressAndPort(s.port100M, b); }, [](Settings& x) {
    x.port100M.address.reset();
    x.port100M.port.reset();
  });
  part(nw::k100MNetmaskBlock, nw::kBlockSize, [&] { takeNetmaskAndGateway(s.port100M, b); }, [](Settings& x) {
    x.port100M.netmask.reset();
    x.port100M.gateway.reset();
  });
  std::memset(b, 0, sizeof b);
  part(nw::k1GAddressBlock, kAddressRead, [&] {
    s.dhcp = (b[nw::kDhcp] & nw::kDhcpOnBit) != 0;
    takeAddressAndPort(s.port1G, b);
  }, [](Settings& x) {
    x.dhcp.reset();
    x.port1G.address.reset();
    x.port1G.port.reset();
  });
  part(nw::k1GNetmaskBlock, nw::kBlockSize, [&] { takeNetmaskAndGateway(s.port1G, b); }, [](Settings& x) {
    x.port1G.netmask.reset();
    x.port1G.gateway.reset();
  });
}

}  // namespace qvr::detail
