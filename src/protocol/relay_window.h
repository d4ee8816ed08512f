// Layout of the card relay window: two main-board registers per capture card through which
// the main board forwards one access to a register of that card.
#pragma once

#include <cstdint>

namespace qvr::relay {

// RELAY_CMD_REG of card c is 0x1000 + 0x400 * c (0x1000, 0x1400, 0x1800, 0x1C00);
// RELAY_DATA_REG sits 4 above it and carries the access's 1-4 bytes.
inline constexpr int kWindowBase = 0x1000;
inline constexpr int kWindowStride = 0x400;
inline constexpr int kDataOffset = 4;
inline constexpr int kCards = 4;

constexpr int commandRegister(int card) { return kWindowBase + kWindowStride * card; }
constexpr int dataRegister(int card) { return commandRegister(card) + kDataOffset; }

// Relay command word, written to RELAY_CMD_REG:
//   byte 0  direction: 0x80 read, 0x00 write
//   byte 1  0
//   bytes 2-3  card register address, big-endian (low 16 bits only)
// Reading RELAY_CMD_REG polls the relay: byte 0 reads kBusy while it works.
inline constexpr std::uint8_t kRead = 0x80;
inline constexpr std::uint8_t kWrite = 0x00;
inline constexpr std::uint8_t kBusy = 0xFF;
inline constexpr std::uint8_t kMaxCount = 4;
// Polls that read busy before a relay counts as stuck (the tool gives up on it there).
inline constexpr int kPollLimit = 100;

}  // namespace qvr::relay
