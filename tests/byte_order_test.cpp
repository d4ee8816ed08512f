// The big-endian helpers and the register datagram header, each checked once.
#include <gtest/gtest.h>

#include "protocol/byte_order.h"
#include "protocol/register_datagram.h"

namespace {

// 0x1542 must land as 0x15 then 0x42, the high byte at the lower index, and the getters must read
// the same bytes back into the value that was put.
TEST(ByteOrder, PacksMostSignificantByteFirst) {
  std::uint8_t b[4] = {};
  qvr::putUInt16BE(b, 0x1542);
  EXPECT_EQ(b[0], 0x15);
  EXPECT_EQ(b[1], 0x42);
  EXPECT_EQ(qvr::getUInt16BE(b), 0x1542);
  qvr::putUInt32BE(b, 0x8001FF7Eu);
  EXPECT_EQ(b[0], 0x80);
  EXPECT_EQ(b[3], 0x7E);
  EXPECT_EQ(qvr::getUInt32BE(b), 0x8001FF7Eu);
}

TEST(RegisterDatagram, HeaderCarriesDirectionAndAddressBits26To0) {
  namespace rd = qvr::regdgram;
  struct Case {
    std::uint8_t direction;
    int addr;
    std::array<std::uint8_t, 4> header;
  };
  // In each expected header, the first byte carries the direction in its top bits (0xC0 for a
  // read, 0x00 for a write) and address bits 26-24 in its low three bits. So 0x01004000 gives
  // 0xC1, and 0x7FFFFFFF gives 0x07.
  const Case cases[] = {
      {rd::kDirectionRead, 0x4000, {0xC0, 0x00, 0x40, 0x00}},
      {rd::kDirectionWrite, 0x4000, {0x00, 0x00, 0x40, 0x00}},
      {rd::kDirectionRead, 0x01004000, {0xC1, 0x00, 0x40, 0x00}},
      {rd::kDirectionWrite, 0x7FFFFFFF, {0x07, 0xFF, 0xFF, 0xFF}},  // bits 31-27 do not travel
      {rd::kDirectionRead, 0x00FFFFFF, {0xC0, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    rd::Datagram d{};
    rd::putHeader(d, c.direction, c.addr);
    EXPECT_EQ((std::array<std::uint8_t, 4>{d[0], d[1], d[2], d[3]}), c.header) << std::hex << c.addr;
    // The address read back is the given one masked to 27 bits, so 0x7FFFFFFF comes back as
    // 0x07FFFFFF.
    EXPECT_EQ(rd::headerAddress(d.data()), static_cast<std::uint32_t>(c.addr) & 0x07FFFFFFu);
  }
}

}  // namespace
