// The main board's registers and the main-board memory bytes that act rather than store: the
// datasheet's register table, once. A register with two faces says what a read and what a
// write of it mean.
#pragma once

#include <cstdint>

namespace qvr::mainboard {

// 0x4014, read:  card presence, bits 0-3: capture card c absent
//         write: board reset pulse, FF FF FF FF (assert), then 00 FF FF FF (release) 2 ms
//                later; the board then takes the addresses of its network blocks
inline constexpr int kCardPresenceReg = 0x4014;
inline constexpr int kBoardResetReg = 0x4014;
inline constexpr std::uint8_t kCardAbsentBits = 0x0F;
inline constexpr std::uint8_t kBoardResetAssert[4] = {0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::uint8_t kBoardResetRelease[4] = {0x00, 0xFF, 0xFF, 0xFF};
inline constexpr unsigned kBoardResetPulseUs = 2000;

// 0x4018, read: link speed, bit 0 set on the 1G port
inline constexpr int kLinkSpeedReg = 0x4018;
inline constexpr std::uint8_t kLink1GBit = 0x01;

// 0x401C, read: the lamp word, big-endian (bits 15-8 first); bit c = 0: channel c's lamp lit
inline constexpr int kLampReg = 0x401C;

// 0x40FF, write: the restart word "KHD_QGJW" (8 bytes, no terminator); acknowledged like any
// register write, then the chassis restarts
inline constexpr int kRestartReg = 0x40FF;
inline constexpr char kRestartWord[] = "KHD_QGJW";

// 0xFFF5, write eight bytes, then read them: all 0x80 while the I2C bus is free
inline constexpr int kBusStatusReg = 0xFFF5;
inline constexpr std::uint8_t kBusFree = 0x80;

// Main-board memory (through the mailbox), bytes that act when written:
//   0xFF08  channel update byte: the channel number written makes that channel take its
//           streaming record
//   0xFF09  card reset byte: the card number written restarts that card
inline constexpr int kChannelUpdateByte = 0xFF08;
inline constexpr int kCardResetByte = 0xFF09;

}  // namespace qvr::mainboard
