// Channel selection: which card and port every channel operation of this run addresses, and
// the apply byte that makes the card take new settings.
#include <cstdio>
#include <cstdlib>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "transport/transport.h"

void selectIp(const char* ip, std::uint16_t port, std::uint16_t channel) {
  openDevice(ip, port);
  typeId = TYPE_RELAYED;
  hdex = channel;
}

void reportInvalidChannel() { std::printf("\n\nPlease select a valid channel(0-15)\n"); }

int reHdmi() {
  qvr::channel::writePortControlByte(qvr::channel::kApplyByte, 0);
  return 0;
}
