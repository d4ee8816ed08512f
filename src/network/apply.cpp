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
#include "transport/interrupt.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace nw = qvr::network;

using qvr::mainboard::kBoardResetReg;
constexpr std::size_t kTextField = 19;  // characters an address value may have

enum Key { kIp100M, kPort100M, kNetmask100M, kGateway100M, kDhcp, kIp1G, kPort1G, kNetmask1G, kGateway1G, kKeys };
constexpr std::string_view kKeyNames[kKeys] = {"IP_100M", "Port_100M", "Netmask_100M", "Gateway_100M", "DHCP",
                                               "IP_1G",   "Port_1G",   "Netmask_1G",   "Gateway_1G"};

// An address value: at most 19 characters, a dotted address of four numbers 0-255.
const char* storeAddress(const char* value, qvr::Ipv4& field) {
  if (std::strlen(value) > kTextField) return "longer than 19 characters";
  if (!dottedAddress(value, field.bytes.data())) return "not a dotted address of four numbers 0-255";
  return nullptr;
}

// A port value: a whole number 0-65535, stored as written.
const char* storePort(const char* value, std::uint16_t& field) {
  const std::optional<long> port = wholeNumber(value);
  if (!port || *port < 0 || *port > 65535) return "not a UDP port 0-65535";
  field = static_cast<std::uint16_t>(*port);
  return nullptr;
}

// The DHCP value: 0 (fixed addresses) or 1 (DHCP on the 1G port), the byte's one known bit.
const char* storeDhcp(const char* value, std::uint8_t& field) {
  const std::optional<long> dhcp = wholeNumber(value);
  if (!dhcp || *dhcp < 0 || *dhcp > 1) return "expected 0 or 1";
  field = static_cast<std::uint8_t>(*dhcp);
  return nullptr;
}

}  // namespace

// Reads the whole network file. Refused: a malformed line, an unknown or missing key, an
// address that does not fit its field or is not a dotted address of four numbers 0-255.
ConfigVerdict parseNetworkFile(std::FILE* stream, NetworkFile& f) {
  bool seen[kKeys] = {};
  ConfigReader reader(stream);
  for (;;) {
    const ConfigItem item = nextConfigItem(reader, nullptr);
    if (item.kind == ConfigItemKind::EndOfFile) break;
    if (item.kind != ConfigItemKind::Pair) return itemRefused(reader, item);
    int key = 0;
    while (key < kKeys && kKeyNames[key] != item.key) ++key;
    const char* wrong = nullptr;
    switch (key) {
      case kIp100M: wrong = storeAddress(item.value, f.ip100m); break;
      case kPort100M: wrong = storePort(item.value, f.port100m); break;
      case kNetmask100M: wrong = storeAddress(item.value, f.netmask100m); break;
      case kGateway100M: wrong = storeAddress(item.value, f.gateway100m); break;
      case kDhcp: wrong = storeDhcp(item.value, f.dhcp); break;
      case kIp1G: wrong = storeAddress(item.value, f.ip1g); break;
      case kPort1G: wrong = storePort(item.value, f.port1g); break;
      case kNetmask1G: wrong = storeAddress(item.value, f.netmask1g); break;
      case kGateway1G: wrong = storeAddress(item.value, f.gateway1g); break;
      default: return ConfigVerdict::malformed(reader.lineNumber, std::string("unknown key \"") + item.key + "\"");
    }
    if (wrong != nullptr) {
      return ConfigVerdict::malformed(reader.lineNumber,
                                      std::string(kKeyNames[key]) + " \"" + item.value + "\": " + wrong);
    }
    seen[key] = true;
  }
  // Every setting must be given: nothing is left to chance.
  for (int key = 0; key < kKeys; ++key) {
    if (!seen[key]) return ConfigVerdict::malformed(0, "missing key " + std::string(kKeyNames[key]));
  }
  return ConfigVerdict::accepted();
}

namespace {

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

void HardRST(DeviceLink& link) {
  namespace mbr = qvr::mainboard;
  REG64_wt(link, Target::mainBoard(), kBoardResetReg, sizeof mbr::kBoardResetAssert, mbr::kBoardResetAssert);
  devicePause(link, mbr::kBoardResetPulseUs);
  REG64_wt(link, Target::mainBoard(), kBoardResetReg, sizeof mbr::kBoardResetRelease, mbr::kBoardResetRelease);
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
      {"100M address", nw::k100MAddressBlock, addressBlock(f.ip100m, f.port100m, 0)},
      {"100M netmask", nw::k100MNetmaskBlock, netmaskBlock(f.netmask100m, f.gateway100m)},
      {"1G address", nw::k1GAddressBlock, addressBlock(f.ip1g, f.port1g, f.dhcp)},
      {"1G netmask", nw::k1GNetmaskBlock, netmaskBlock(f.netmask1g, f.gateway1g)},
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

void resetBoardToTakeTheBlocks(DeviceLink& link) {
  stopIfStopped(link, "every network block written; the board was not reset and keeps its addresses");
  HardRST(link);
}

NetworkApply setLocal_IP_Port(DeviceLink& link, const char* ip, std::uint16_t port, const qvr::NetworkConfig& f) {
  openDevice(link, ip, port);
  // The blocks are written under exclusive access of the main board, as every writer's, and
  // read back: the board reset makes the board take whatever its blocks hold, so it is
  // pulsed only when all four hold what the file says. A chassis whose addresses changed
  // by half may answer at neither.
  NetworkApply result;
  result.granted = withExclusiveAccess(link, -1, [&] { result.problems = writeNetworkBlocks(link, f); });
  if (!result.granted) reportExclusiveAccessRefused(link, true);
  if (result.applied()) resetBoardToTakeTheBlocks(link);
  link.udpfd = udpClose(link.udpfd);
  return result;
}

qvr::NetworkConfig loadNetworkConfig(const char* path) {
  NetworkFile f;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(openConfigFile(path), &std::fclose);
  refuseUnlessAccepted(parseNetworkFile(stream.get(), f), path);
  return f;
}

}  // namespace qvr::detail
