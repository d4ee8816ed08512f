// Layout of the discovery exchange: the 12-byte multicast request and the reply each network
// port of each chassis sends back. Shared by the tool and the chassis emulator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvr::discovery {

inline constexpr const char* kGroup = "239.255.0.9";
inline constexpr std::uint16_t kPort = 21571;

// Request: 0xC0 0xFF 0xFF 0xFF (a register-read header for the highest 24-bit address), then
// the text "QVRPRODT" without terminator.
inline constexpr std::array<std::uint8_t, 12> kRequest = {0xC0, 0xFF, 0xFF, 0xFF, 'Q', 'V', 'R', 'P', 'R', 'O', 'D', 'T'};

// Reply (at most 64 bytes are read):
//   0-3  not examined      4-5  model code        6-9  IPv4 address of the answering port
//   10-11 register port, big-endian              12-17 chassis MAC, vendor prefix 02:5A:7E
inline constexpr std::size_t kReplySize = 64;
inline constexpr std::size_t kModel = 4;
inline constexpr std::size_t kAddress = 6;
inline constexpr std::size_t kRegisterPort = 10;
inline constexpr std::size_t kMac = 12;
inline constexpr std::array<std::uint8_t, 3> kVendorPrefix = {0x02, 0x5A, 0x7E};

// Each model byte is tested by itself: 0x52 or 0x47, then 0x40 or 0x18.
constexpr bool modelAccepted(std::uint8_t first, std::uint8_t second) {
  return (first == 0x52 || first == 0x47) && (second == 0x40 || second == 0x18);
}

constexpr bool replyAccepted(const std::uint8_t* reply) {
  return modelAccepted(reply[kModel], reply[kModel + 1]) && reply[kMac] == kVendorPrefix[0] &&
         reply[kMac + 1] == kVendorPrefix[1] && reply[kMac + 2] == kVendorPrefix[2];
}

}  // namespace qvr::discovery
