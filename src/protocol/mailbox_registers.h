// Layout of the host mailbox: four 4-byte registers through which each processor (main board,
// capture card) serves its 64 KiB of memory, 1 to 8 bytes per transaction.
#pragma once

#include <cstdint>

namespace qvr::mailbox {

inline constexpr int HOST_CMD_REG = 0x4000;    // written: command word; read: status, bit 0 of byte 0
inline constexpr int HOST_DATA0_REG = 0x4004;  // transaction bytes 0-3
inline constexpr int HOST_DATA1_REG = 0x4008;  // transaction bytes 4-7
inline constexpr int HOST_ACK_REG = 0x400C;    // written with the command word once the host took it

// Status byte (byte 0 of HOST_CMD_REG):  7 6 5 4 3 2 1 | 0
//                                        ignored       | 1 host free (idle, or work done)
//                                                      | 0 host active (working on a command)
inline constexpr std::uint8_t kHostFreeBit = 0x01;

// Command word: byte 0 command code, byte 1 count 1-8, bytes 2-3 memory address big-endian.
inline constexpr std::uint8_t HOST_CMD_WRITE = '0';
inline constexpr std::uint8_t HOST_CMD_READ = '1';
inline constexpr std::uint8_t HOST_CMD_MONOPOLIZE_WRITE = '2';
inline constexpr std::uint8_t HOST_CMD_MONOPOLIZE_READ = '3';
inline constexpr std::uint8_t kMaxCount = 8;

// Direction of a block memory transfer, which becomes transactions of the read or the write
// command.
enum class Transfer : std::uint8_t { Read = 0, Write = 1 };

// Exclusive-access switch: a monopolize write of one byte at memory address 0.
inline constexpr int kExclusiveSwitchAddress = 0;
inline constexpr std::uint8_t kExclusiveTake = 1;
inline constexpr std::uint8_t kExclusiveRelease = 0;

}  // namespace qvr::mailbox
