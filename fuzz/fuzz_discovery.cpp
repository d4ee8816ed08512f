// Fuzz target: discovery replies (acceptance test, device text, merge into the table by
// MAC) with the probes of each new chassis answered from the input too, then the listing
// and the streaming report over the table that results. Chunks: a length byte, then up to
// 64 bytes.
#include <array>

#include "fuzz_support.h"
#include "qvr/reports.h"
#include "streaming/streaming.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetTool();
  fuzz::Input in(data, size);
  DeviceLink link;
  fuzz::answerExchangesFrom(link, in, fuzz::Silence::Never);
  // As the exchange does: each datagram is judged on a cleared buffer.
  std::array<std::uint8_t, 64> reply{};
  DeviceTable table;
  for (int accepted = 0; accepted < 16 && !in.empty();) {
    reply.fill(0);
    in.take(reply.data(), in.byte() % 65);
    if (!takeDiscoveryReply(link, table, reply.data())) continue;
    ++accepted;
  }
  qvr::printText(stdout, deviceList(table));
  if (!table.Net_Infor.empty()) {
    storeDeviceEndpoint(link, table.Net_Infor[in.byte() % table.Net_Infor.size()].ip_100m, 5442);
  }
  fuzz::step([&] { qvr::Reading<qvr::StreamingTable> r; getStreamingArg(link, table, r); qvr::printText(stdout, r.report); });
  return 0;
}
