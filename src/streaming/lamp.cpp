// Lamp status: one bit per channel in main-board register 0x401C, 0 while the lamp is lit.
#include "streaming/streaming.h"
#include "protocol/main_board_registers.h"
#include "protocol/byte_order.h"
#include "transport/transport.h"

namespace qvr::detail {

std::uint16_t readLampWord(DeviceLink& link) {
  std::uint8_t lamp[2] = {};  // a failed read reads as every lamp lit
  REG64_rd(link, Target::mainBoard(), qvr::mainboard::kLampReg, sizeof lamp, lamp);
  return qvr::getUInt16BE(lamp);
}

void refresh_status(DeviceLink& link, const char* ip, std::uint16_t port, qvr::Reading<qvr::Lamps>& lamps) {
  openDevice(link, ip, port);
  const std::size_t failures = link.failures.size();
  lamps.report.word = readLampWord(link);
  lamps.partRead(link.failures.size() > failures, [](qvr::Lamps& l) { l.word.reset(); });
}

}  // namespace qvr::detail
