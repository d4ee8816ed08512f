// One link's socket shared by several links that talk to the same chassis at once, each
// through registers of its own (the four card relay windows), as one client: what holds
// exclusive access on the chassis is the socket's address and port.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "protocol/register_datagram.h"
#include "transport/transport.h"

namespace qvr::detail {

class SharedSocket {
 public:
  // Shares owner's socket and endpoint; owner must outlive every exchange made through it.
  explicit SharedSocket(const DeviceLink& owner);
  SharedSocket(const SharedSocket&) = delete;
  SharedSocket& operator=(const SharedSocket&) = delete;

  // The exchange seam for a link of its own: sends the request and waits up to a second for
  // its reply. The chassis repeats a request's header in its reply (with byte 1 set to the
  // write-acknowledge marker for a write), so a reply is known by its direction and register
  // address; at most one exchange per register may be under way at a time.
  DeviceExchange exchange();

 private:
  bool exchangeOne(const std::uint8_t* request, std::uint8_t* reply);

  int fd_;
  sockaddr_in endpoint_;
  std::mutex mutex_;
  std::condition_variable handedOut_;
  bool receiving_ = false;  // one waiter at a time reads the socket and hands out what it reads
  std::set<std::uint32_t> awaited_;
  std::map<std::uint32_t, qvr::regdgram::Datagram> replies_;
};

}  // namespace qvr::detail
