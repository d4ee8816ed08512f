// A socket shared by links that run at once: each request's reply is handed to the link that
// awaits its register. Whichever waiter finds nobody reading the socket reads it for a moment
// and hands out what it got; the others sleep until something is handed out.
#include "transport/shared_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

namespace qvr::detail {

namespace {

namespace rd = qvr::regdgram;

// Direction, address bits 26-24 and 15-0: byte 1 (address bits 23-16) is where a write's
// acknowledgement puts its marker, and no register the links share differs there.
std::uint32_t replyKey(const std::uint8_t* datagram) {
  return (std::uint32_t{datagram[0]} << 16) | (std::uint32_t{datagram[2]} << 8) | datagram[3];
}

constexpr auto kReplyWait = std::chrono::seconds(1);
constexpr auto kReadTurn = std::chrono::milliseconds(20);

}  // namespace

SharedSocket::SharedSocket(const DeviceLink& owner) : fd_(owner.udpfd), endpoint_(owner.udpsockaddr) {}

DeviceExchange SharedSocket::exchange() {
  return [this](const std::uint8_t* request, std::uint8_t* reply) { return exchangeOne(request, reply); };
}

bool SharedSocket::exchangeOne(const std::uint8_t* request, std::uint8_t* reply) {
  const std::uint32_t key = replyKey(request);
  const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
  std::unique_lock<std::mutex> lock(mutex_);
  replies_.erase(key);  // what came for this register before the request cannot be its reply
  awaited_.insert(key);
  if (sendto(fd_, request, rd::kSize, 0, reinterpret_cast<const sockaddr*>(&endpoint_), sizeof endpoint_) < 0) {
    awaited_.erase(key);
    return false;
  }
  for (;;) {
    if (const auto got = replies_.find(key); got != replies_.end()) {
      std::copy(got->second.begin(), got->second.end(), reply);
      replies_.erase(got);
      awaited_.erase(key);
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      awaited_.erase(key);
      return false;
    }
    if (receiving_) {
      handedOut_.wait_until(lock, deadline);
      continue;
    }
    receiving_ = true;
    lock.unlock();
    rd::Datagram datagram{};
    const Received got = receiveDatagram(fd_, datagram.data(), datagram.size(), std::min(deadline, now + kReadTurn));
    lock.lock();
    receiving_ = false;
    // Only the chassis answers (any port of its address), and only with a whole header.
    if (got.kind == Received::Kind::Datagram && got.from.sin_family == AF_INET &&
        got.from.sin_addr.s_addr == endpoint_.sin_addr.s_addr && got.length >= rd::kDataOffset + rd::kMaxReadCount) {
      const std::uint32_t which = replyKey(datagram.data());
      if (awaited_.count(which) != 0) replies_[which] = datagram;
    }
    handedOut_.notify_all();
  }
}

}  // namespace qvr::detail
