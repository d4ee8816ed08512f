// Fuzz target: the channel report, the streaming report and the network report given
// arbitrary device memory, read through the real register, relay and mailbox layers from an
// emulated chassis answering in-process. The input fills the selected channel's block and
// port control area on its card and the first 512 bytes of main-board memory.
#include <string>
#include <vector>

#include "chassis/chassis.h"
#include "qvr/reports.h"
#include "fuzz_support.h"
#include "network/network.h"
#include "streaming/streaming.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetTool();
  fuzz::Input in(data, size);
  emu::Chassis chassis(emu::defaultChassis(0));
  DeviceLink link;
  link.pause = fuzz::noPause;
  const int channel = in.byte() % 16;
  const std::uint8_t absent = in.byte();
  chassis.setAbsentCards(static_cast<std::uint8_t>(absent & 0x0E));  // keep the selected card reachable most of the time
  auto& card = chassis.host(channel / 4).memory;
  const std::size_t block = static_cast<std::size_t>((channel % 4) * 128);
  in.take(&card[block], 128);
  in.take(&card[0xFF00 + 0x40 * static_cast<std::size_t>(channel % 4)], 16);
  in.take(chassis.host(emu::kMainBoard).memory.data(), 512);
  link.exchange = [&chassis](const std::uint8_t* request, std::uint8_t* reply) {
    emu::Notes notes;
    const auto answer = chassis.handleDatagram(request, 64, emu::Link::M100, "fuzz", notes);
    if (!answer) return false;
    std::copy(answer->begin(), answer->end(), reply);
    return true;
  };
  storeDeviceEndpoint(link, "127.0.0.2", 5442);
  fuzz::step([&] { qvr::Reading<qvr::ChannelReport> r; readBuffer(ChannelAt{link, channel}, r); qvr::printText(stdout, r.report); });

  DeviceTable table;
  NetInforEntry& e = table.Net_Infor.emplace_back();
  std::snprintf(e.ip_100m, sizeof e.ip_100m, "%s", "127.0.0.2");
  for (int s = 0; s < 16; ++s) e.slots[s] = (absent & (1u << (s / 4))) ? kSlotAbsent : static_cast<std::uint8_t>(s);
  e.slot_count = 1;
  fuzz::step([&] { qvr::Reading<qvr::StreamingTable> r; getStreamingArg(link, table, r); qvr::printText(stdout, r.report); });
  fuzz::step([&] { qvr::Reading<qvr::NetworkSettings> r; getLocal_IP_Port(link, r); qvr::printText(stdout, r.report); });
  return 0;
}
