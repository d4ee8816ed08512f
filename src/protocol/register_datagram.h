// Layout of the 64-byte register datagram that reads or writes one main-board register.
// Shared by the tool, which builds requests, and the chassis emulator, which answers them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/byte_order.h"

namespace qvr::regdgram {

// Request and reply are always one 64-byte UDP payload:
//
//   byte 0      7 6 | 5 4 3 | 2 1 0
//               dir | 0 0 0 | address bits 26-24       dir: 11 read, 00 write
//   bytes 1-3   address bits 23-0, big-endian
//   bytes 4-63  request of a write: the data bytes, then zeros
//               reply of a read:    bytes 4-11 hold the register's 8 bytes
//
// A reply to a write is the request echoed with byte 1 set to kWriteAckMarker; a reply to a
// read carries the request's header in bytes 0-3.
inline constexpr std::size_t kSize = 64;
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kDataOffset = 4;
inline constexpr std::size_t kMaxWriteCount = kSize - kHeaderSize;  // 60
inline constexpr std::size_t kMaxReadCount = 8;                     // reply bytes 4-11

inline constexpr std::uint8_t kDirectionMask = 0xC0;
inline constexpr std::uint8_t kDirectionRead = 0xC0;
inline constexpr std::uint8_t kDirectionWrite = 0x00;
inline constexpr std::uint8_t kReservedMask = 0x38;
inline constexpr std::uint8_t kAddressHighMask = 0x07;
inline constexpr std::uint8_t kWriteAckMarker = 0x88;

using Datagram = std::array<std::uint8_t, kSize>;

// Header for addr with the given direction bits; only address bits 26-0 travel.
constexpr void putHeader(Datagram& d, std::uint8_t direction, int addr) {
  const auto a = static_cast<std::uint32_t>(addr);
  d[0] = static_cast<std::uint8_t>(direction | ((a >> 24) & kAddressHighMask));
  d[1] = static_cast<std::uint8_t>(a >> 16);
  putUInt16BE(&d[2], static_cast<std::uint16_t>(a));
}

constexpr std::uint32_t headerAddress(const std::uint8_t* d) {
  return ((std::uint32_t{d[0]} & kAddressHighMask) << 24) | (std::uint32_t{d[1]} << 16) |
         getUInt16BE(&d[2]);
}

// The header bytes 0-3 of the reply that answers request.
using Header = std::array<std::uint8_t, kHeaderSize>;
constexpr Header replyHeader(const Datagram& request) {
  Header h{request[0], request[1], request[2], request[3]};
  if ((request[0] & kDirectionMask) == kDirectionWrite) h[1] = kWriteAckMarker;
  return h;
}

}  // namespace qvr::regdgram
