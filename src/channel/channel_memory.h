// Block reads and writes of the selected channel's block and port control area.
#pragma once

#include <cstdint>

#include "channel/channel.h"
#include "protocol/channel_block.h"
#include "mailbox/mailbox.h"

namespace qvr::channel {

inline constexpr auto kRead = qvr::mailbox::Transfer::Read;
inline constexpr auto kWrite = qvr::mailbox::Transfer::Write;

inline void readBlock(int offset, std::uint8_t* data, int count) {
  target_ext_memory_rd_wt(kRead, blockBase(hdex) + offset, data, count);
}
inline void writeBlock(int offset, const std::uint8_t* data, int count) {
  target_ext_memory_rd_wt(kWrite, blockBase(hdex) + offset, const_cast<std::uint8_t*>(data), count);
}
inline std::uint8_t readBlockByte(int offset) {
  std::uint8_t b = 0;  // a failed read reads as zero
  readBlock(offset, &b, 1);
  return b;
}
inline void writeBlockByte(int offset, std::uint8_t value) { writeBlock(offset, &value, 1); }

inline void readPortControl(int offset, std::uint8_t* data, int count) {
  target_ext_memory_rd_wt(kRead, portControlBase(hdex) + offset, data, count);
}
inline void writePortControlByte(int offset, std::uint8_t value) {
  target_ext_memory_rd_wt(kWrite, portControlBase(hdex) + offset, &value, 1);
}

}  // namespace qvr::channel
