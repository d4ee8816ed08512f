// Layout of the network blocks in main-board memory: the addresses of the two network ports.
#pragma once

namespace qvr::network {

// Four 8-byte blocks, each the start of a 128-byte area whose rest holds streaming records.
//   1G address block     (0):   IPv4 address, UDP port (16-bit), reserved byte, DHCP byte
//   100M address block (128):   IPv4 address, UDP port (16-bit), two reserved bytes
//   1G netmask block   (256):   netmask, gateway
//   100M netmask block (384):   netmask, gateway
inline constexpr int k1GAddressBlock = 0;
inline constexpr int k100MAddressBlock = 128;
inline constexpr int k1GNetmaskBlock = 256;
inline constexpr int k100MNetmaskBlock = 384;
inline constexpr int kBlockSize = 8;

inline constexpr int kAddress = 0;     // address blocks: 4 bytes, first octet first
inline constexpr int kPort = 4;        // address blocks: 2 bytes, big-endian
inline constexpr int kDhcp = 7;        // 1G address block only
inline constexpr int kNetmask = 0;     // netmask blocks
inline constexpr int kGateway = 4;     // netmask blocks
inline constexpr unsigned char kDhcpOnBit = 0x01;

}  // namespace qvr::network
