// Host mailbox and memory access: transactions of 1 to 8 bytes on the processor that typeId
// selects, the exclusive-access switch, and block reads and writes of any length.
#pragma once

#include <cstdint>

#include "protocol/mailbox_registers.h"

// Waits on the host-free bit; 1 when it showed the awaited level in time, else 0.
int Check_host_status(std::uint8_t level);
int wait_for_host_workdone();

// Transactions; 1 on success, 0 on failure. The one-time pair is silent, the monopolize
// pair prints what went wrong.
int ext_one_time_wt_REG32(int addr, const std::uint8_t* data, std::uint8_t count);
int ext_one_time_rd_REG32(int addr, std::uint8_t* data, std::uint8_t count);
int monopolizeCpu_w_REG32(int addr, const std::uint8_t* data, std::uint8_t count);
int monopolizeCpu_r_REG32(int addr, std::uint8_t* data, std::uint8_t count);

// The same, gated on the access mode: outside TYPE_DIRECT and TYPE_RELAYED nothing is sent
// and the one-time pair gives 0, the monopolize pair 1.
int ext_one_time_wt(int addr, const std::uint8_t* data, std::uint8_t count);
int ext_one_time_rd(int addr, std::uint8_t* data, std::uint8_t count);
int monopolizeCpu_w(int addr, const std::uint8_t* data, std::uint8_t count);
int monopolizeCpu_r(int addr, std::uint8_t* data, std::uint8_t count);

// Writes the exclusive-access switch (kExclusiveTake or kExclusiveRelease) on the processor
// typeId selects; the monopolize write's result.
int exclusiveSwitch(std::uint8_t state);

// Take (open) or release (close) exclusive access on the main board, then on the card of
// hdex; both leave typeId at TYPE_RELAYED.
void monopolizeCpu_open();
void monopolizeCpu_close();

// What a channel action holds: the main board, and the card only when the main board was
// granted first.
struct ExclusiveAccess {
  bool mainBoard = false;
  bool card = false;
  bool both() const { return mainBoard && card; }
};
// Takes the main board, then (when granted) the card; typeId ends at TYPE_RELAYED.
ExclusiveAccess takeExclusiveAccess();
// Releases in the opposite order: the card (when its take was tried), then the main board.
void releaseExclusiveAccess(const ExclusiveAccess& held);
// What a write action says when it did not write for want of exclusive access.
void reportExclusiveAccessRefused();

// Block memory access: Transfer::Read reads count bytes at addr into data, Transfer::Write
// writes them. Always 0; a failed piece leaves its part of data as it was.
int target_ext_memory_rd_wt(qvr::mailbox::Transfer mode, int addr, std::uint8_t* data, int count);
int ext_ram_read(int addr, std::uint8_t* data, int count);
int ext_ram_write(int addr, const std::uint8_t* data, int count);
