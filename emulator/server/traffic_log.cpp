// The traffic log's words: bytes in hexadecimal, register names, and one decoded line per
// register datagram.
#include "chassis/chassis.h"

#include <cstdio>

#include "protocol/main_board_registers.h"
#include "protocol/register_datagram.h"

namespace emu {

namespace {

namespace rd = qvr::regdgram;

}  // namespace

std::string hexBytes(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  return s;
}

std::string registerName(std::uint32_t addr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", addr);
  return buf;
}

std::string describeRegisterDatagram(const std::uint8_t* bytes, std::size_t len, bool reply) {
  if (len < rd::kHeaderSize) return "short datagram (" + std::to_string(len) + " bytes)";
  const bool read = (bytes[0] & rd::kDirectionMask) == rd::kDirectionRead;
  // A write's acknowledgement carries the marker in byte 1, in place of address bits 23-16.
  const std::uint32_t addr = rd::headerAddress(bytes) & (reply && !read ? 0xFF00FFFFu : 0xFFFFFFFFu);
  const std::string reg = registerName(addr);
  const std::size_t shown = std::min<std::size_t>(len - rd::kHeaderSize, rd::kMaxReadCount);
  const std::string data = hexBytes(bytes + rd::kDataOffset, shown);
  if (!reply) return read ? "read " + reg : "write " + reg + " = " + data;
  return read ? "reply " + reg + " = " + data : "ack write " + reg;
}

}  // namespace emu
