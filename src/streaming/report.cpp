// Streaming report: destination, null packets, protocol, enable and lamp of every channel
// the chassis at ipaddr has, as discovery found it.
#include <cstring>

#include "discovery/discovery.h"
#include "mailbox/mailbox.h"
#include "streaming/streaming.h"
#include "protocol/streaming_layout.h"
#include "protocol/byte_order.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace st = qvr::streaming;

// A table entry belongs to the linked chassis when either of its two addresses equals the link's
// address. An entry with slot_count 0 adds no section.
bool isThisChassis(const DeviceLink& link, const NetInforEntry& e) {
  return (std::strcmp(link.ipaddr, e.ip_100m) == 0 || std::strcmp(link.ipaddr, e.ip_1g) == 0) && e.slot_count != 0;
}

}  // namespace

// The lamp word is read once, before any row. Each read's success is judged by whether
// link.failures grew during it. reading.partRead is called after each section header, after each
// row, and once more after complete is set.
void getStreamingArg(DeviceLink& link, const DeviceTable& table, qvr::Reading<qvr::StreamingTable>& reading) {
  const Target board = Target::mainBoard();
  std::size_t failures = link.failures.size();
  const unsigned lampWord = readLampWord(link);
  const bool lampsRead = link.failures.size() == failures;
  qvr::StreamingTable& report = reading.report;

  for (const NetInforEntry& e : table.Net_Infor) {
    if (!isThisChassis(link, e)) continue;
    report.sections.push_back({e.mac, {}});
    reading.partRead();
    std::uint8_t nullPacket = 0;  // a failed read keeps the row before's
    for (int j = 0; j < 16; ++j) {
      if (e.slots[j] == kSlotAbsent) continue;
      failures = link.failures.size();
      target_ext_memory_rd_wt(link, board, qvr::mailbox::Transfer::Read, st::nullPacketAddress(j), &nullPacket, 1);
      const bool nullPacketRead = link.failures.size() == failures;
      failures = link.failures.size();
      // Zeroed so that a failed record read leaves zeros in place of stale stack bytes. The fields
      // built from it are then reset below.
      std::uint8_t r[st::kRecordSize] = {};
      target_ext_memory_rd_wt(link, board, qvr::mailbox::Transfer::Read, st::recordAddress(j), r, st::kRecordSize);
      const bool recordRead = link.failures.size() == failures;
      qvr::StreamingTableRow row;
      // The row is labelled with the slot's entry. The register addresses and the lamp bit are
      // indexed by the slot position j.
      row.channel = e.slots[j];
      row.destination.emplace();
      std::memcpy(row.destination->bytes.data(), &r[st::kDestination], 4);
      row.port = qvr::getUInt16BE(&r[st::kPort]);
      row.nullPackets = (nullPacket & st::kOnBit) != 0;
      row.rtp = (r[st::kProtocol] & st::kOnBit) != 0;
      row.enabled = (r[st::kEnable] & st::kOnBit) != 0;
      // For example, with lampWord 0xFFFB, (0xFFFB >> 2) & 1 is 0, so slot 2's lamp reads lit.
      row.lampLit = ((lampWord >> j) & 1u) == 0;
      report.sections.back().rows.push_back(row);
      // The lambda copies the three flags. It clears the unread fields of the last row of the last
      // section, which is the row pushed just above.
      reading.partRead(!recordRead || !nullPacketRead || !lampsRead, [=](qvr::StreamingTable& t) {
        qvr::StreamingTableRow& read = t.sections.back().rows.back();
        if (!recordRead) {
          read.destination.reset();
          read.port.reset();
          read.rtp.reset();
          read.enabled.reset();
        }
        if (!nullPacketRead) read.nullPackets.reset();
        if (!lampsRead) read.lampLit.reset();
      });
    }
  }
  report.complete = true;
  reading.partRead();  // the end of the table
}

}  // namespace qvr::detail
