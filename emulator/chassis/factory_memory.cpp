// Factory memory: what the main board and the cards hold when the chassis starts, and the
// network blocks that follow the ports' bound addresses.
#include "chassis/chassis.h"

#include <arpa/inet.h>

#include <algorithm>

#include "protocol/byte_order.h"
#include "protocol/channel_block.h"
#include "protocol/network_blocks.h"
#include "protocol/streaming_layout.h"

namespace emu {

// A new chassis: every channel holds the settings its defaults would load, its own MAC, and
// the input record of the signal at its input.
void Chassis::fillCardMemory() {
  namespace ch = qvr::channel;
  for (int c = 0; c < ch::kChannels; ++c) {
    auto& mem = cardHosts_[static_cast<std::size_t>(c / ch::kPortsPerCard)].memory;
    std::uint8_t* block = &mem[static_cast<std::size_t>(ch::blockBase(c))];
    const std::uint8_t mac[6] = {config_.mac[0], config_.mac[1], config_.mac[2], config_.mac[4], config_.mac[5],
                                 static_cast<std::uint8_t>(0x10 + c)};
    std::copy(std::begin(mac), std::end(mac), block + ch::kMac);
    block[ch::kProgramNumber] = static_cast<std::uint8_t>(c + 1);
    block[ch::kAutoFlag] = 1;
    block[ch::kManualPreset] = 0;
    block[ch::kMute] = 0;
    block[ch::kAudioRate] = 3;
    char name[16];
    const int length = std::snprintf(name, sizeof name, "HDMI%02x%02x%02x", mac[3], mac[4], mac[5]);
    block[ch::kNameMarker] = ch::kNameMarkerValue;
    block[ch::kNameLength] = static_cast<std::uint8_t>(length);
    std::copy(name, name + length + 1, block + ch::kName);
    const int pids[4] = {262 + 10 * c, 263 + 10 * c, 260 + 10 * c, 261 + 10 * c};
    for (int i = 0; i < 4; ++i) qvr::putUInt16BE(block + ch::kPids + 2 * i, static_cast<std::uint16_t>(pids[i]));

    writeInputRecord(c);
  }
}

// The input record the card keeps for channel c: the signal at its input.
void Chassis::writeInputRecord(int c) {
  namespace ch = qvr::channel;
  auto& mem = cardHosts_[static_cast<std::size_t>(c / ch::kPortsPerCard)].memory;
  const InputSignal& in = config_.inputs[static_cast<std::size_t>(c)];
  std::uint8_t* record = &mem[static_cast<std::size_t>(ch::portControlBase(c) + ch::kInputRecord)];
  std::fill(record, record + ch::kInputRecordSize, 0);
  if (in.present) {
    record[ch::kInputPresent] = 1;
    record[ch::kInputScan] = in.interlaced ? ch::kInterlacedBit : 0;
    record[ch::kInputFrameRate] = in.frameRate;
    qvr::putUInt16BE(record + ch::kInputWidth, in.width);
    qvr::putUInt16BE(record + ch::kInputHeight, in.height);
  }
}

void putIp(std::uint8_t* at, const std::string& text) {
  in_addr a{};
  inet_pton(AF_INET, text.c_str(), &a);
  const auto* octets = reinterpret_cast<const std::uint8_t*>(&a.s_addr);  // network order: a.b.c.d
  std::copy(octets, octets + 4, at);
}

// A new main board: its network blocks hold its own addresses (netmask 255.0.0.0, gateway
// 127.0.0.1, DHCP off); every channel streams by UDP to 239.1.0.c:5000, disabled.
void Chassis::fillMainMemory() {
  namespace nw = qvr::network;
  namespace st = qvr::streaming;
  auto& mem = mainHost_.memory;
  portsBound();
  for (int block : {nw::k1GNetmaskBlock, nw::k100MNetmaskBlock}) {
    putIp(&mem[static_cast<std::size_t>(block + nw::kNetmask)], "255.0.0.0");
    putIp(&mem[static_cast<std::size_t>(block + nw::kGateway)], "127.0.0.1");
  }
  for (int c = 0; c < 16; ++c) {
    std::uint8_t* r = &mem[static_cast<std::size_t>(st::recordAddress(c))];
    std::fill(r, r + st::kRecordSize, 0);
    putIp(r + st::kDestination, "239.1.0." + std::to_string(c));
    qvr::putUInt16BE(r + st::kPort, 5000);
    mem[static_cast<std::size_t>(st::nullPacketAddress(c))] = 0;
    streamingOn_[static_cast<std::size_t>(c)] = (r[st::kEnable] & st::kOnBit) != 0;
  }
}

void Chassis::portsBound() {
  namespace nw = qvr::network;
  auto& mem = mainHost_.memory;
  const std::pair<int, Link> blocks[] = {{nw::k1GAddressBlock, Link::G1}, {nw::k100MAddressBlock, Link::M100}};
  for (auto [block, link] : blocks) {
    const Address& a = config_.ports[static_cast<std::size_t>(link)];
    putIp(&mem[static_cast<std::size_t>(block + nw::kAddress)], a.ip);
    qvr::putUInt16BE(&mem[static_cast<std::size_t>(block + nw::kPort)], a.port);
  }
  takeNetworkBlocks();  // the board runs at the addresses it was bound to
}

std::array<Address, kLinks> Chassis::networkBlockAddresses() const {
  namespace nw = qvr::network;
  std::array<Address, kLinks> out;
  const std::pair<int, Link> blocks[] = {{nw::k1GAddressBlock, Link::G1}, {nw::k100MAddressBlock, Link::M100}};
  for (auto [block, link] : blocks) {
    const std::uint8_t* b = &mainHost_.memory[static_cast<std::size_t>(block)];
    out[static_cast<std::size_t>(link)] =
        Address{std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]),
                qvr::getUInt16BE(b + nw::kPort)};
  }
  return out;
}

}  // namespace emu
