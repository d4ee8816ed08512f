// Fuzz target: discovery replies (acceptance test, device text, merge into the table by
// MAC) with the probes of each new chassis answered from the input too, then the listing
// and the streaming report over the table that results. Chunks: a length byte, then up to
// 64 bytes.
#include <array>

#include "fuzz_support.h"
#include "streaming/streaming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetTool();
  fuzz::Input in(data, size);
  fuzz::answerExchangesFrom(in, fuzz::Silence::Never);
  // As the exchange does: the buffer is cleared after each accepted reply only.
  std::array<std::uint8_t, 64> reply{};
  for (int accepted = 0; accepted < 16 && !in.empty();) {
    in.take(reply.data(), in.byte() % 65);
    if (!takeDiscoveryReply(reply.data())) continue;
    ++accepted;
    reply.fill(0);
  }
  printf_card_inf();
  if (device > 0) storeDeviceEndpoint(Net_Infor[in.byte() % device].ip_100m, 5442);
  fuzz::step(getStreamingArg);
  setDeviceExchange(nullptr);
  return 0;
}
