// Host mailbox and memory access: transactions of 1 to 8 bytes on a processor's host, the
// exclusive-access switch, and block reads and writes of any length.
#pragma once

#include <cstdint>

#include "protocol/mailbox_registers.h"
#include "transport/transport.h"

// Waits on the host-free bit of target's host; 1 when it showed the awaited level in time,
// else 0.
int Check_host_status(DeviceLink& link, Target target, std::uint8_t level);
int wait_for_host_workdone(DeviceLink& link, Target target);

// Transactions on target's host; 1 on success, 0 on failure. The one-time pair is silent,
// the monopolize pair prints what went wrong.
int ext_one_time_wt(DeviceLink& link, Target target, int addr, const std::uint8_t* data, std::uint8_t count);
int ext_one_time_rd(DeviceLink& link, Target target, int addr, std::uint8_t* data, std::uint8_t count);
int monopolizeCpu_w(DeviceLink& link, Target target, int addr, const std::uint8_t* data, std::uint8_t count);
int monopolizeCpu_r(DeviceLink& link, Target target, int addr, std::uint8_t* data, std::uint8_t count);

// Writes the exclusive-access switch (kExclusiveTake or kExclusiveRelease) on target's host;
// the monopolize write's result.
int exclusiveSwitch(DeviceLink& link, Target target, std::uint8_t state);

// Take (open) or release (close) exclusive access on the main board, then on card.
void monopolizeCpu_open(DeviceLink& link, int card);
void monopolizeCpu_close(DeviceLink& link, int card);

// What a channel action holds: the main board, and the card only when the main board was
// granted first.
struct ExclusiveAccess {
  bool mainBoard = false;
  bool card = false;
  bool both() const { return mainBoard && card; }
};
// Takes the main board, then (when granted) card.
ExclusiveAccess takeExclusiveAccess(DeviceLink& link, int card);
// Releases in the opposite order: card (when its take was tried), then the main board.
void releaseExclusiveAccess(DeviceLink& link, int card, const ExclusiveAccess& held);
// What a write action says when it did not write for want of exclusive access.
void reportExclusiveAccessRefused(DeviceLink& link);

// Block memory access on target's memory: Transfer::Read reads count bytes at addr into data,
// Transfer::Write writes them. Always 0; a failed piece leaves its part of data as it was.
int target_ext_memory_rd_wt(DeviceLink& link, Target target, qvr::mailbox::Transfer mode, int addr,
                            std::uint8_t* data, int count);
int ext_ram_read(DeviceLink& link, Target target, int addr, std::uint8_t* data, int count);
int ext_ram_write(DeviceLink& link, Target target, int addr, const std::uint8_t* data, int count);
