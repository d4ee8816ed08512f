// Streaming apply (-U): each "[capture]" section of the streaming file sets one channel's
// destination, protocol, enable and null packets, and makes the channel take them.
#include <array>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_lines.h"
#include "discovery/discovery.h"
#include "mailbox/mailbox.h"
#include "protocol/mailbox_registers.h"
#include "streaming/streaming.h"
#include "streaming/streaming_file.h"
#include "protocol/main_board_registers.h"
#include "protocol/streaming_layout.h"
#include "protocol/byte_order.h"
#include "transport/interruption.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace st = qvr::streaming;

void writeMain(DeviceLink& link, int addr, const std::uint8_t* bytes, int count) {
  target_ext_memory_rd_wt(link, Target::mainBoard(), qvr::mailbox::Transfer::Write, addr, const_cast<std::uint8_t*>(bytes), count);
}

// Record bytes 0-5 (enable, protocol, destination), the port at +12, the null-packet byte,
// then the channel number to the update byte, which makes the channel take them.
void applySection(DeviceLink& link, const qvr::StreamingConfigSection& s) {
  const int record = st::recordAddress(s.channel);
  const std::uint8_t head[6] = {s.enabled, s.rtp, s.destination.bytes[0], s.destination.bytes[1], s.destination.bytes[2], s.destination.bytes[3]};
  writeMain(link, record + st::kEnable, head, 6);
  std::uint8_t port[2];
  qvr::putUInt16BE(port, static_cast<std::uint16_t>(s.port));
  writeMain(link, record + st::kPort, port, 2);
  const std::uint8_t nullPackets = s.nullPackets;
  writeMain(link, st::nullPacketAddress(s.channel), &nullPackets, 1);
  const auto channel = static_cast<std::uint8_t>(s.channel);
  writeMain(link, qvr::mainboard::kChannelUpdateByte, &channel, 1);
}

}  // namespace

void applyStreamingSection(DeviceLink& link, const qvr::StreamingConfigSection& section) { applySection(link, section); }

// The sections in file order. An interrupt is taken between sections: each section is
// written and applied whole, or not at all.
void applyStreamingSections(DeviceLink& link, const qvr::StreamingConfig& f, const SectionHook& onSection) {
  std::string done;
  for (std::size_t i = 0; i < f.sections.size(); ++i) {
    const qvr::StreamingConfigSection& s = f.sections[i];
    if (stopped(link)) {
      std::string left;
      for (std::size_t j = i; j < f.sections.size(); ++j) left += " " + std::to_string(f.sections[j].channel);
      stopIfStopped(link, "streaming settings " + (done.empty() ? std::string("of no channel") : "of channels" + done) +
                        " written and applied; sections of channels" + left + " not written");
    }
    if (onSection) onSection(s, true);
    applySection(link, s);
    if (onSection) onSection(s, false);
    done += " " + std::to_string(s.channel);
  }
  stopIfStopped(link, "every section written and applied; the table was not read back");
}

void setStreamingArg(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                     const qvr::StreamingConfig& f, qvr::Reading<qvr::StreamingTable>& reading,
                     const SectionHook& onSection) {
  const DeviceTable table = findChassis(link, ip, port, how);
  openDevice(link, ip, port);
  // Written without exclusive access, the records could mix with another client's; read
  // without it, the table could show them half-written. Without the grant nothing is done.
  const bool granted = withExclusiveAccess(link, -1, [&] {
    applyStreamingSections(link, f, onSection);
    try {
      getStreamingArg(link, table, reading);
    } catch (Interrupted& e) {
      // Stopped between the reads of the table: every section was written and applied.
      std::string channels;
      for (const qvr::StreamingConfigSection& s : f.sections) channels += " " + std::to_string(s.channel);
      e.what = (f.sections.empty() ? std::string("nothing was written") : "streaming settings of channels" + channels +
                                                                               " written and applied") +
               "; the table was not read back whole";
      throw;
    }
  });
  if (!granted) reportExclusiveAccessRefused(link, !f.sections.empty());
  link.udpfd = udpClose(link.udpfd);
}


}  // namespace qvr::detail
