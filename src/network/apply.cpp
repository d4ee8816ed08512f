// Network settings apply (-u): the nine settings of the network file become the four
// network blocks of main-board memory, then the board reset pulse makes the board take them.
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_lines.h"
#include "mailbox/mailbox.h"
#include "network/network.h"
#include "protocol/main_board_registers.h"
#include "protocol/network_blocks.h"
#include "network/network_file.h"
#include "protocol/byte_order.h"
#include "transport/interruption.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace nw = qvr::network;

using qvr::mainboard::kBoardResetReg;

qvr::Outcome writeBlock(DeviceLink& link, int addr, const std::array<std::uint8_t, nw::kBlockSize>& block) {
  return target_ext_memory_rd_wt(link, Target::mainBoard(), qvr::mailbox::Transfer::Write, addr, const_cast<std::uint8_t*>(block.data()), nw::kBlockSize);
}

std::array<std::uint8_t, nw::kBlockSize> addressBlock(const qvr::Ipv4& ip, std::uint16_t port, std::uint8_t last) {
  std::array<std::uint8_t, nw::kBlockSize> b{};
  std::copy(ip.bytes.begin(), ip.bytes.end(), b.begin() + nw::kAddress);
  qvr::putUInt16BE(&b[nw::kPort], port);
  b[7] = last;
  return b;
}

std::array<std::uint8_t, nw::kBlockSize> netmaskBlock(const qvr::Ipv4& netmask, const qvr::Ipv4& gateway) {
  std::array<std::uint8_t, nw::kBlockSize> b{};
  std::copy(netmask.bytes.begin(), netmask.bytes.end(), b.begin() + nw::kNetmask);
  std::copy(gateway.bytes.begin(), gateway.bytes.end(), b.begin() + nw::kGateway);
  return b;
}

}  // namespace

bool HardRST(DeviceLink& link) {
  namespace mbr = qvr::mainboard;
  const bool asserted = static_cast<bool>(
      REG64_wt(link, Target::mainBoard(), kBoardResetReg, sizeof mbr::kBoardResetAssert, mbr::kBoardResetAssert));
  devicePause(link, mbr::kBoardResetPulseUs);
  const bool released = static_cast<bool>(
      REG64_wt(link, Target::mainBoard(), kBoardResetReg, sizeof mbr::kBoardResetRelease, mbr::kBoardResetRelease));
  return asserted && released;
}

namespace {

const char* outcomeWords(qvr::Outcome o) {
  switch (o.kind()) {
    case qvr::Outcome::Done: return "done";
    case qvr::Outcome::SendFailed: return "send failed";
    case qvr::Outcome::NoAnswer: return "no answer";
    case qvr::Outcome::Refused: return "refused";
    case qvr::Outcome::HostTimeout: return "host time-out";
    case qvr::Outcome::TransactionFailed: return "transaction failed";
    case qvr::Outcome::Busy: return "host busy";
  }
  return "failed";
}

}  // namespace

std::vector<NetworkBlockProblem> writeNetworkBlocks(DeviceLink& link, const qvr::NetworkConfig& f) {
  struct Block {
    const char* what;
    int address;
    std::array<std::uint8_t, nw::kBlockSize> bytes;
  };
  const Block blocks[] = {
      // The ports are 0-65535, checked before anything is sent.
      {"100M address", nw::k100MAddressBlock, addressBlock(f.address100M, static_cast<std::uint16_t>(f.port100M), 0)},
      {"100M netmask", nw::k100MNetmaskBlock, netmaskBlock(f.netmask100M, f.gateway100M)},
      {"1G address", nw::k1GAddressBlock, addressBlock(f.address1G, static_cast<std::uint16_t>(f.port1G), f.dhcp)},
      {"1G netmask", nw::k1GNetmaskBlock, netmaskBlock(f.netmask1G, f.gateway1G)},
  };
  // An interrupt is taken before each block: what was written stays in the board's memory,
  // but the board keeps its addresses until it is reset.
  std::vector<NetworkBlockProblem> problems;
  std::string written;
  std::vector<qvr::Outcome> writes;
  for (const Block& b : blocks) {
    stopIfStopped(link, "network blocks written:" + (written.empty() ? std::string(" none") : written) +
                      "; the board was not reset and keeps its addresses");
    writes.push_back(writeBlock(link, b.address, b.bytes));
    written += std::string(written.empty() ? " " : ", ") + b.what;
  }
  stopIfStopped(link, "every network block written; the board was not reset and keeps its addresses");
  for (std::size_t i = 0; i < std::size(blocks); ++i) {
    const Block& b = blocks[i];
    if (!writes[i]) {
      problems.push_back({b.what, std::string("not written: ") + outcomeWords(writes[i])});
      continue;
    }
    std::array<std::uint8_t, nw::kBlockSize> back{};
    const qvr::Outcome read = target_ext_memory_rd_wt(link, Target::mainBoard(), qvr::mailbox::Transfer::Read,
                                                      b.address, back.data(), nw::kBlockSize);
    if (!read) {
      problems.push_back({b.what, std::string("not read back: ") + outcomeWords(read)});
    } else if (back != b.bytes) {
      problems.push_back({b.what, "not written: the board holds other bytes"});
    }
  }
  return problems;
}

bool resetBoardToTakeTheBlocks(DeviceLink& link) {
  stopIfStopped(link, "every network block written; the board was not reset and keeps its addresses");
  return HardRST(link);
}

NetworkApply setLocal_IP_Port(DeviceLink& link, const char* ip, std::uint16_t port, const qvr::NetworkConfig& f,
                              const std::function<void()>& beforeWriting) {
  openDevice(link, ip, port);
  // The blocks are written under exclusive access of the main board, as every writer's, and
  // read back: the board reset makes the board take whatever its blocks hold, so it is
  // pulsed only when all four hold what the file says. A chassis whose addresses changed
  // by half may answer at neither.
  NetworkApply result;
  result.granted = withExclusiveAccess(link, -1, [&] {
    if (beforeWriting) beforeWriting();
    result.problems = writeNetworkBlocks(link, f);
  });
  if (!result.granted) reportExclusiveAccessRefused(link, true);
  if (result.applied()) result.reset = resetBoardToTakeTheBlocks(link);
  link.udpfd = udpClose(link.udpfd);
  return result;
}


}  // namespace qvr::detail
