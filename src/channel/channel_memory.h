// Block reads and writes of a channel's block and port control area, on its card.
#pragma once

#include <algorithm>
#include <cstdint>

#include "channel/channel.h"
#include "mailbox/mailbox.h"
#include "protocol/channel_block.h"

namespace qvr::channel {

using detail::ChannelAt;
using detail::target_ext_memory_rd_wt;

inline constexpr auto kRead = qvr::mailbox::Transfer::Read;
inline constexpr auto kWrite = qvr::mailbox::Transfer::Write;

// The image serves a read only when the whole range lies inside the block array. Any other read,
// such as offset kBlockSize - 2 with count 4, or any read with no image, goes to the card at the
// channel's block base plus offset.
inline void readBlock(ChannelAt at, int offset, std::uint8_t* data, int count) {
  if (at.image != nullptr && offset >= 0 && count >= 0 && offset + count <= kBlockSize) {
    std::copy_n(at.image->block.begin() + offset, count, data);
    return;
  }
  target_ext_memory_rd_wt(at.link, at.card(), kRead, blockBase(at.number) + offset, data, count);
}
// Writes always go to the card and never update the image, so an image taken before a write still
// shows the old bytes.
inline void writeBlock(ChannelAt at, int offset, const std::uint8_t* data, int count) {
  target_ext_memory_rd_wt(at.link, at.card(), kWrite, blockBase(at.number) + offset, const_cast<std::uint8_t*>(data),
                          count);
}
inline std::uint8_t readBlockByte(ChannelAt at, int offset) {
  std::uint8_t b = 0;  // a failed read reads as zero
  readBlock(at, offset, &b, 1);
  return b;
}
inline void writeBlockByte(ChannelAt at, int offset, std::uint8_t value) { writeBlock(at, offset, &value, 1); }

inline void readPortControl(ChannelAt at, int offset, std::uint8_t* data, int count) {
  // Offsets here count from the port control base. The image holds only the input record, so its
  // index is offset minus kInputRecord.
  if (at.image != nullptr && offset >= kInputRecord && count >= 0 && offset + count <= kInputRecord + kInputRecordSize) {
    std::copy_n(at.image->input.begin() + (offset - kInputRecord), count, data);
    return;
  }
  target_ext_memory_rd_wt(at.link, at.card(), kRead, portControlBase(at.number) + offset, data, count);
}
// reHdmi uses this to write the apply byte.
inline void writePortControlByte(ChannelAt at, int offset, std::uint8_t value) {
  target_ext_memory_rd_wt(at.link, at.card(), kWrite, portControlBase(at.number) + offset, &value, 1);
}

}  // namespace qvr::channel
