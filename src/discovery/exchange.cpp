// Discovery exchange: one multicast request, then replies until the network has been silent
// for a second (three at most), however many chassis answer.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "protocol/discovery_protocol.h"
#include "protocol/byte_order.h"
#include "transport/interruption.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace dp = qvr::discovery;

// Each chassis answers from both ports; replies past this many are not kept (the table
// stops at kMaxChassis anyway, with its warning).
constexpr std::size_t kMaxReplies = 4 * kMaxChassis;
// Replies are only gathered while the window is open, but hundreds may arrive at once: room
// for them in the socket's buffer.
constexpr int kReceiveBuffer = 1 << 20;
constexpr auto kQuietWait = std::chrono::seconds(1);
constexpr auto kLongestGathering = std::chrono::seconds(2);
// The probes of every chassis heard go out at once and are waited for until a second passes
// without a reply (kProbeCap at most): a probe unanswered then stays unanswered.
constexpr auto kProbeWait = std::chrono::seconds(1);

// Anyone on the segment can answer the request. A reply is taken only from the address it
// names as the port's own, so no one can make the tool list, or probe, an address that did
// not answer itself.
bool fromClaimedAddress(const std::uint8_t* reply, const sockaddr_in& from) {
  std::uint8_t sender[4];
  std::memcpy(sender, &from.sin_addr.s_addr, sizeof sender);  // network order: first byte first
  return from.sin_family == AF_INET && std::equal(sender, sender + 4, reply + dp::kAddress);
}

// "QVR5240:a.b.c.d:port/xx:xx:xx:xx:xx:xx": the model name is always QVR5240, whatever code
// the reply carried.
void composeDeviceText(const std::uint8_t* r, char* text, std::size_t size) {
  std::snprintf(text, size, "QVR%02x%02x:%d.%d.%d.%d:%d/%02x:%02x:%02x:%02x:%02x:%02x", 0x52, 0x40, r[dp::kAddress],
                r[dp::kAddress + 1], r[dp::kAddress + 2], r[dp::kAddress + 3], qvr::getUInt16BE(&r[dp::kRegisterPort]),
                r[dp::kMac], r[dp::kMac + 1], r[dp::kMac + 2], r[dp::kMac + 3], r[dp::kMac + 4], r[dp::kMac + 5]);
}

}  // namespace

std::string deviceText(const std::uint8_t* reply) {
  char text[64] = {};
  composeDeviceText(reply, text, sizeof text);
  return text;
}

bool takeDiscoveryReply(DeviceLink& link, DeviceTable& table, const std::uint8_t* reply) {
  if (!dp::replyAccepted(reply)) return false;
  std::string text = deviceText(reply);
  showNetTuners(link, table, text.data());
  return true;
}

IdentityAsk::IdentityAsk(const char* ip, std::uint16_t port) : port_(port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  to_.sin_family = AF_INET;
  to_.sin_port = htons(dp::kPort);
  if (inet_pton(AF_INET, ip, &to_.sin_addr) != 1 ||
      sendto(fd_, dp::kRequest.data(), dp::kRequest.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) < 0) {
    close(fd_);
    fd_ = -1;
  }
  sent_ = std::chrono::steady_clock::now();
}

IdentityAsk::~IdentityAsk() {
  if (fd_ >= 0) close(fd_);
}

std::optional<Identity> IdentityAsk::answer(DeviceLink& link) {
  if (fd_ < 0) return std::nullopt;
  std::array<std::uint8_t, dp::kReplySize + 1> reply{};
  auto macOf = [](const std::uint8_t* r) {
    char mac[18];
    const std::uint8_t* m = r + dp::kMac;
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return std::string(mac);
  };
  std::optional<Identity> asked;
  Identity other;  // a reply from another address, kept until the asked port's MAC is known
  std::string otherMac;
  auto end = sent_ + kQuietWait;
  for (;;) {
    stopIfStopped(link);
    if (std::chrono::steady_clock::now() >= end && !asked) break;
    reply.fill(0);
    // Once the asked port answered, only what has come by then is read (a millisecond's look).
    const auto until = asked ? std::chrono::steady_clock::now() + std::chrono::milliseconds(1) : end;
    const Received got = receiveDatagram(fd_, reply.data(), reply.size(), until);
    if (got.kind != Received::Kind::Datagram) {
      if (got.kind == Received::Kind::Failed || asked) break;
      continue;
    }
    // Each port speaks for itself alone: a reply names the address it came from.
    if (got.length > dp::kReplySize || !fromClaimedAddress(reply.data(), got.from) || !dp::replyAccepted(reply.data())) {
      continue;
    }
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &got.from.sin_addr, ip, sizeof ip);
    if (got.from.sin_addr.s_addr == to_.sin_addr.s_addr) {
      if (!asked && qvr::getUInt16BE(&reply[dp::kRegisterPort]) == port_) asked = Identity{macOf(reply.data()), {}, 0};
    } else if (other.otherIp.empty()) {
      other.otherIp = ip;
      other.otherPort = qvr::getUInt16BE(&reply[dp::kRegisterPort]);
      otherMac = macOf(reply.data());
    }
  }
  if (asked && !other.otherIp.empty() && otherMac == asked->mac) {
    asked->otherIp = other.otherIp;
    asked->otherPort = other.otherPort;
  }
  return asked;
}

void udpMulticastClinet(DeviceLink& link, DeviceTable& table) {
  std::array<std::uint8_t, dp::kReplySize + 1> reply{};
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::fputs("fail to socket\n", link.messages);
    return;
  }
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(dp::kPort);
  group.sin_addr.s_addr = inet_addr(dp::kGroup);
  setOneSecondTimeouts(fd);
  // The forced size needs the right to; without it the plain request still raises the size
  // as far as the system allows.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  }

  if (sendto(fd, dp::kRequest.data(), dp::kRequest.size(), 0, reinterpret_cast<const sockaddr*>(&group),
             sizeof group) < 0) {
    std::fputs("fail to sendto\n", link.messages);
    close(fd);
    return;
  }
  // The wait ends a second after the last accepted reply (or the request), and two seconds
  // after the request whatever arrives: datagrams that are rejected do not extend it. Replies
  // are only gathered meanwhile; the probes come after, so that a crowd of chassis answering
  // at once is read as fast as it arrives.
  std::vector<std::string> texts;
  const auto start = std::chrono::steady_clock::now();
  const auto latest = start + kLongestGathering;
  auto quietEnd = start + kQuietWait;
  for (;;) {
    stopIfStopped(link);
    const auto end = std::min(quietEnd, latest);
    if (std::chrono::steady_clock::now() >= end) break;
    // Each datagram is judged on its own bytes: the buffer is cleared before every receive,
    // and it holds one byte more than a reply may have, to see a longer one.
    const Received got = receiveDatagram(fd, reply.data(), reply.size(), end);
    if (got.kind == Received::Kind::Failed) break;
    if (got.kind == Received::Kind::Nothing) continue;
    if (got.length > dp::kReplySize) continue;
    if (!fromClaimedAddress(reply.data(), got.from)) continue;
    if (!dp::replyAccepted(reply.data())) continue;
    if (texts.size() < kMaxReplies) texts.push_back(deviceText(reply.data()));
    quietEnd = std::chrono::steady_clock::now() + kQuietWait;
  }
  close(fd);
  const ProbeRead probe =
      probeAllAtOnce(link, probesFor(table, texts), kProbeWait);
  for (std::string& text : texts) {
    stopIfStopped(link);
    showNetTuners(table, text.data(), probe);
  }
  if (table.overflowed) {
    link.warnings.push_back("more than " + std::to_string(kMaxChassis) +
                            " chassis answered discovery: the rest are not listed");
  }
  splitSharedMacs(link, table);
}

}  // namespace qvr::detail
