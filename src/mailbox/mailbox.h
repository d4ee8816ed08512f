// Host mailbox and memory access: transactions of 1 to 8 bytes on a processor's host, the
// exclusive-access switch, and block reads and writes of any length.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/mailbox_registers.h"
#include "transport/transport.h"

namespace qvr::detail {

// Waits on the host-free bit of target's host: Done when it showed the awaited level in
// time, HostTimeout when it did not, or the failure of a poll that was not answered.
qvr::Outcome Check_host_status(DeviceLink& link, Target target, std::uint8_t level);
qvr::Outcome wait_for_host_workdone(DeviceLink& link, Target target);

// Transactions on target's host: Done, Refused (a count of 0 or over 8, nothing sent),
// HostTimeout or TransactionFailed. The one-time pair is silent, the monopolize pair prints
// what went wrong.
qvr::Outcome ext_one_time_wt(DeviceLink& link, Target target, int addr, const std::uint8_t* data, std::uint8_t count);
qvr::Outcome ext_one_time_rd(DeviceLink& link, Target target, int addr, std::uint8_t* data, std::uint8_t count);
qvr::Outcome monopolizeCpu_w(DeviceLink& link, Target target, int addr, const std::uint8_t* data, std::uint8_t count);
qvr::Outcome monopolizeCpu_r(DeviceLink& link, Target target, int addr, std::uint8_t* data, std::uint8_t count);

// Writes the exclusive-access switch (kExclusiveTake or kExclusiveRelease) on target's host;
// the monopolize write's outcome (Done: granted).
qvr::Outcome exclusiveSwitch(DeviceLink& link, Target target, std::uint8_t state);

// Take (open) or release (close) exclusive access on the main board, then on card.
void monopolizeCpu_open(DeviceLink& link, int card);
void monopolizeCpu_close(DeviceLink& link, int card);

// What an action holds: the main board, and (an action on a channel) its card, taken only
// when the main board was granted first.
struct ExclusiveAccess {
  int cardIndex = -1;  // -1: the action reaches the main board alone
  bool mainBoard = false;
  bool card = false;
  bool granted() const { return mainBoard && (cardIndex < 0 || card); }
};
// Releases and takes exclusive access in the protocol's order, on the main board and, when
// card >= 0, on that card. While another client holds it (a host that reads busy) the order
// is tried again every 50-100 ms; after link.busyWait it throws ChassisBusy. Otherwise what
// was granted: an action reads or writes only when granted() holds.
ExclusiveAccess acquireExclusiveAccess(DeviceLink& link, int card);
// Releases in the opposite order: the card (when the main board was granted), then the main
// board.
void releaseExclusiveAccess(DeviceLink& link, const ExclusiveAccess& held);
// Runs body under exclusive access (of the main board, and of card when card >= 0), only when
// it was granted, and releases it afterwards however body ends (an interrupt, another
// client's interleaving; a card that stopped answering: the main board alone). Whether it was
// granted; ChassisBusy after link.busyWait.
bool withExclusiveAccess(DeviceLink& link, int card, const std::function<void()>& body);
// The same for an action that reads or writes through several cards, held as one snapshot:
// the main board (waiting while another client holds it), then each card in turn; body runs
// with the cards that granted their own (held; body drops from it a card that stopped
// answering), which are released, last taken first, before the main board however body
// ends. A card that does not answer or whose host is stuck is left out of held. Whether the
// main board was granted (body runs only then); ChassisBusy after link.busyWait.
bool withExclusiveAccessOnBoardAndCards(DeviceLink& link, const std::vector<int>& cards,
                                        const std::function<void(std::vector<int>& held)>& body);
// What an action says when exclusive access was not granted (for a reason other than another
// client's hold), instead of its report.
void reportExclusiveAccessRefused(DeviceLink& link, bool writes);

// Block memory access on target's memory: Transfer::Read reads count bytes at addr into data,
// Transfer::Write writes them, in transactions of at most 8 bytes. Every piece is tried; a
// failed piece leaves its part of data as it was. Done when every piece was, else the
// outcome of the first that failed.
qvr::Outcome target_ext_memory_rd_wt(DeviceLink& link, Target target, qvr::mailbox::Transfer mode, int addr,
                                     std::uint8_t* data, int count);
qvr::Outcome ext_ram_read(DeviceLink& link, Target target, int addr, std::uint8_t* data, int count);
qvr::Outcome ext_ram_write(DeviceLink& link, Target target, int addr, const std::uint8_t* data, int count);

}  // namespace qvr::detail
