// Channel selection: the link to the chassis a channel action works on, and the apply byte
// that makes the card take new settings.
#include <cstdio>
#include <cstdlib>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "mailbox/mailbox.h"
#include "transport/interruption.h"
#include "transport/transport.h"

namespace qvr::detail {

void selectIp(DeviceLink& link, const char* ip, std::uint16_t port) { openDevice(link, ip, port); }

int reHdmi(ChannelAt at) {
  qvr::channel::writePortControlByte(at, qvr::channel::kApplyByte, 0);
  return 0;
}

// A channel action runs once exclusive access was released and taken again on the main board
// and the card (waiting while another client holds them), and is followed by its release.
// Reads and writes alike run only when both processors granted it: read without it, a report
// could show another client's half-written channel; written without it, a channel could end
// up with the settings of two clients at once.
bool runOnChannel(DeviceLink& link, const char* ip, std::uint16_t port, int channel, bool writes,
                  const std::function<void(ChannelAt)>& action) {
  selectIp(link, ip, port);
  const ChannelAt at{link, channel};
  const bool granted = withExclusiveAccess(link, at.card().card, [&] { action(at); });
  if (!granted) reportExclusiveAccessRefused(link, writes);
  return granted;
}

}  // namespace qvr::detail
