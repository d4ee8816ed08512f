// Discovery exchange: one multicast request, then replies until the network has been silent
// for a second or sixteen replies were accepted.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "discovery/discovery.h"
#include "discovery/discovery_protocol.h"
#include "transport/byte_order.h"
#include "transport/transport.h"

namespace {

namespace dp = qvr::discovery;

constexpr int kMaxAccepted = 16;

// "QVR5240:a.b.c.d:port/xx:xx:xx:xx:xx:xx": the model name is always QVR5240, whatever code
// the reply carried.
void composeDeviceText(const std::uint8_t* r, char* text, std::size_t size) {
  std::snprintf(text, size, "QVR%02x%02x:%d.%d.%d.%d:%d/%02x:%02x:%02x:%02x:%02x:%02x", 0x52, 0x40, r[dp::kAddress],
                r[dp::kAddress + 1], r[dp::kAddress + 2], r[dp::kAddress + 3], qvr::getUInt16BE(&r[dp::kRegisterPort]),
                r[dp::kMac], r[dp::kMac + 1], r[dp::kMac + 2], r[dp::kMac + 3], r[dp::kMac + 4], r[dp::kMac + 5]);
}

}  // namespace

bool takeDiscoveryReply(const std::uint8_t* reply) {
  if (!dp::replyAccepted(reply)) return false;
  char text[64] = {};
  composeDeviceText(reply, text, sizeof text);
  showNetTuners(text);
  return true;
}

void udpMulticastClinet() {
  std::array<std::uint8_t, dp::kReplySize> reply{};
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::puts("fail to socket");
    return;
  }
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(dp::kPort);
  group.sin_addr.s_addr = inet_addr(dp::kGroup);
  setOneSecondTimeouts(fd);

  if (sendto(fd, dp::kRequest.data(), dp::kRequest.size(), 0, reinterpret_cast<const sockaddr*>(&group),
             sizeof group) < 0) {
    std::puts("fail to sendto");
    close(fd);
    return;
  }
  // Only a receive that fails ends the loop short of sixteen: silence is the normal end.
  // A rejected datagram leaves the buffer as it is, so a short one after it reads its tail.
  for (int accepted = 0; accepted < kMaxAccepted;) {
    if (recv(fd, reply.data(), reply.size(), 0) < 0) break;
    if (!takeDiscoveryReply(reply.data())) continue;
    ++accepted;
    reply.fill(0);
  }
  close(fd);
}
