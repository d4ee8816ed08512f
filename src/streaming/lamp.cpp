// Lamp status: one bit per channel in main-board register 0x401C, 0 while the lamp is lit.
#include <cstdio>
#include <cstdlib>

#include "streaming/streaming.h"
#include "protocol/main_board_registers.h"
#include "protocol/byte_order.h"
#include "transport/transport.h"

namespace {
using qvr::mainboard::kLampReg;  // 2 bytes: the lamp word, bits 15-8 first
constexpr int kChannels = 16;
}  // namespace

void refresh_status(DeviceLink& link, const char* ip, std::uint16_t port) {
  openDevice(link, ip, port);
  std::uint8_t lamp[2] = {};
  REG64_rd(link, Target::mainBoard(), kLampReg, sizeof lamp, lamp);
  const unsigned word = qvr::getUInt16BE(lamp);
  for (int channel = 0; channel < kChannels; ++channel) std::printf("%d ", (word >> channel) & 1u);
  std::putchar('\n');
}
