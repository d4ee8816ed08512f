// Block memory access: a range of any length becomes mailbox transactions of at most 8 bytes,
// the short piece first, then whole 8-byte pieces in address order.
#include <cstdio>

#include "mailbox/mailbox.h"
#include "protocol/mailbox_registers.h"
#include "transport/interruption.h"

namespace qvr::detail {

namespace {

constexpr int kPiece = qvr::mailbox::kMaxCount;

// Every piece runs whatever the one before gave: a failed piece leaves its part of data as
// it was (read) or unwritten (write), and the caller cannot tell. A count of 0 or below
// moves nothing.
template <typename Transfer>
qvr::Outcome forEachPiece(int addr, std::uint8_t* data, int count, Transfer transfer) {
  qvr::Outcome first = qvr::Outcome::Done;
  auto keep = [&first](qvr::Outcome o) {
    if (first && !o) first = o;
  };
  if (count <= 0) return first;
  int head = count % kPiece;
  int full = count / kPiece;
  if (head == 0) {
    head = kPiece;
    --full;
  }
  keep(transfer(addr, data, static_cast<std::uint8_t>(head)));
  for (int i = 0; i < full; ++i) {
    const int offset = head + kPiece * i;
    keep(transfer(addr + offset, data + offset, static_cast<std::uint8_t>(kPiece)));
  }
  return first;
}

}  // namespace

qvr::Outcome ext_ram_read(DeviceLink& link, Target target, int addr, std::uint8_t* data, int count) {
  return forEachPiece(addr, data, count,
                      [&](int a, std::uint8_t* d, std::uint8_t n) { return ext_one_time_rd(link, target, a, d, n); });
}

qvr::Outcome ext_ram_write(DeviceLink& link, Target target, int addr, const std::uint8_t* data, int count) {
  return forEachPiece(addr, const_cast<std::uint8_t*>(data), count,
                      [&](int a, std::uint8_t* d, std::uint8_t n) { return ext_one_time_wt(link, target, a, d, n); });
}

qvr::Outcome target_ext_memory_rd_wt(DeviceLink& link, Target target, qvr::mailbox::Transfer mode, int addr,
                            std::uint8_t* data, int count) {
  using qvr::mailbox::Transfer;
  if (mode == Transfer::Read) {
    stopIfStopped(link);  // a report stops between reads; writers stop between their steps
    return ext_ram_read(link, target, addr, data, count);
  }
  if (mode == Transfer::Write) return ext_ram_write(link, target, addr, data, count);
  std::fputs("[target_external_memory_rd_wt] read write mode error! \n", link.messages);
  return qvr::Outcome::Refused;
}

}  // namespace qvr::detail
