// Streaming report: destination, null packets, protocol, enable and lamp of every channel
// the chassis at ipaddr has, as discovery found it.
#include <cstdio>
#include <cstring>

#include "discovery/discovery.h"
#include "mailbox/mailbox.h"
#include "streaming/streaming.h"
#include "protocol/main_board_registers.h"
#include "protocol/streaming_layout.h"
#include "protocol/byte_order.h"
#include "transport/transport.h"

namespace {

namespace st = qvr::streaming;

using qvr::mainboard::kLampReg;

bool isThisChassis(const DeviceLink& link, const NetInforEntry& e) {
  return (std::strcmp(link.ipaddr, e.ip_100m) == 0 || std::strcmp(link.ipaddr, e.ip_1g) == 0) && e.slot_count != 0;
}

}  // namespace

int getStreamingArg(DeviceLink& link, const DeviceTable& table) {
  const Target board = Target::mainBoard();
  std::uint8_t lamp[2] = {};
  REG64_rd(link, board, kLampReg, sizeof lamp, lamp);
  const unsigned lampWord = qvr::getUInt16BE(lamp);

  for (int i = 0; i <= table.Net_Infor_numbor && i < kNetInforEntries; ++i) {
    const NetInforEntry& e = table.Net_Infor[static_cast<std::size_t>(i)];
    if (!isThisChassis(link, e)) continue;
    std::puts("\nCapture\tUnicastIP/MulticastIP\tPort\tNullPacked\tNetProtocol\tEnable/Disanble\tStreamingStatus");
    std::uint8_t nullPacket = 0;  // a failed read keeps the row before's
    for (int j = 0; j < 16; ++j) {
      if (e.slots[j] == kSlotAbsent) continue;
      target_ext_memory_rd_wt(link, board, qvr::mailbox::Transfer::Read, st::nullPacketAddress(j), &nullPacket, 1);
      std::uint8_t r[st::kRecordSize] = {};
      target_ext_memory_rd_wt(link, board, qvr::mailbox::Transfer::Read, st::recordAddress(j), r, st::kRecordSize);
      const std::uint8_t* ip = &r[st::kDestination];
      std::printf("%d\t%d.%d.%d.%d\t\t%d\t%s%s%s%s\n", e.slots[j], ip[0], ip[1], ip[2], ip[3],
                  qvr::getUInt16BE(&r[st::kPort]), (nullPacket & st::kOnBit) ? "Always\t\t" : "Never\t\t",
                  (r[st::kProtocol] & st::kOnBit) ? "RTP\t\t" : "UDP\t\t",
                  (r[st::kEnable] & st::kOnBit) ? "Enable\t" : "Disanble\t",
                  ((lampWord >> j) & 1u) ? "Light off" : "Light on");
    }
  }
  std::putchar('\n');
  return 0;
}
