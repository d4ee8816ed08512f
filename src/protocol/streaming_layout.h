// Layout of the streaming settings in main-board memory: one 14-byte record and one
// null-packet byte per channel, in the 128-byte area of the channel's card.
#pragma once

namespace qvr::streaming {

// Area of card k at 128 k: bytes 0-7 a network block, then the records of its four ports at
// 16 (1 + port), then their null-packet bytes at 80 + port.
constexpr int recordAddress(int channel) { return 16 * (1 + channel % 4 + 8 * (channel / 4)); }
constexpr int nullPacketAddress(int channel) { return 80 + 128 * (channel / 4) + channel % 4; }

// Streaming record:
//   +0  enable byte, bit 0: streaming on      +1  protocol byte, bit 0: RTP (0: UDP)
//   +2  destination IPv4 address (4 bytes)    +6  six bytes the tool leaves alone
//   +12 destination UDP port, big-endian
inline constexpr int kRecordSize = 14;
inline constexpr int kEnable = 0;
inline constexpr int kProtocol = 1;
inline constexpr int kDestination = 2;
inline constexpr int kPort = 12;
inline constexpr unsigned char kOnBit = 0x01;  // enable, RTP, null packets "Always"


}  // namespace qvr::streaming
