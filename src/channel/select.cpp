// Channel selection: the link to the chassis a channel action works on, and the apply byte
// that makes the card take new settings.
#include <cstdio>
#include <cstdlib>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "transport/transport.h"

void selectIp(DeviceLink& link, const char* ip, std::uint16_t port) { openDevice(link, ip, port); }

void reportInvalidChannel(std::FILE* messages) { std::fputs("\n\nPlease select a valid channel(0-15)\n", messages); }

int reHdmi(ChannelAt at) {
  qvr::channel::writePortControlByte(at, qvr::channel::kApplyByte, 0);
  return 0;
}
