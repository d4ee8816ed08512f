// Discovery's probes sent all at once: every chassis heard is asked its link speed (and a new
// one its card presence) from one socket, so that chassis that ignore their probes cost the
// run no more than one reply wait in all.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "discovery/discovery.h"
#include "protocol/register_datagram.h"
#include "transport/interruption.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace rd = qvr::regdgram;

using Key = std::tuple<std::string, std::uint16_t, int>;  // ip, port, register

constexpr std::size_t kWindow = 128;

rd::Datagram readRequest(int reg) {
  rd::Datagram d{};
  rd::putHeader(d, rd::kDirectionRead, reg);
  return d;
}

}  // namespace

ProbeRead probeAllAtOnce(DeviceLink& link, const std::vector<ProbeTarget>& targets,
                         std::chrono::steady_clock::duration quiet) {
  // The wait runs from the last reply: a crowd answering on a loaded machine is heard out,
  // chassis that stay silent cost one quiet wait, and nothing keeps it past the cap.
  const auto start = std::chrono::steady_clock::now();
  const auto cap = start + std::max<std::chrono::steady_clock::duration>(quiet, kProbeCap);
  auto deadline = std::min(start + quiet, cap);
  link.watch = DeviceWatch{};  // discovery's probes are not watched
  auto answers = std::make_shared<std::map<Key, std::uint8_t>>();
  auto unsent = std::make_shared<std::set<Key>>();
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd >= 0) {
    // A chassis may answer from another port of its address, so a reply is known by its
    // address alone: one probe at a time is outstanding at each address.
    struct Pending {
      std::deque<const ProbeTarget*> queue;
      bool sent = false;
    };
    std::map<in_addr_t, Pending> byAddress;
    for (const ProbeTarget& t : targets) byAddress[inet_addr(t.ip.c_str())].queue.push_back(&t);
    auto sendHead = [&](in_addr_t address, Pending& p) {
      while (!p.queue.empty()) {
        const ProbeTarget& t = *p.queue.front();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(t.port);
        to.sin_addr.s_addr = address;
        const rd::Datagram request = readRequest(t.reg);
        if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
          p.sent = true;
          return;
        }
        unsent->insert(Key{t.ip, t.port, t.reg});
        p.queue.pop_front();
      }
      p.sent = false;
    };
    // At most kWindow probes are under way at once, so that the replies of a crowd of chassis
    // never overflow a socket's buffer; each reply lets the next probe go.
    std::deque<in_addr_t> ready;
    for (const auto& [address, p] : byAddress) ready.push_back(address);
    std::size_t outstanding = 0;
    auto topUp = [&] {
      while (outstanding < kWindow && !ready.empty()) {
        const in_addr_t address = ready.front();
        ready.pop_front();
        Pending& p = byAddress[address];
        sendHead(address, p);
        outstanding += p.sent;
      }
    };
    topUp();
    rd::Datagram reply{};
    while (outstanding > 0) {
      stopIfStopped(link);
      const Received got = receiveDatagram(fd, reply.data(), reply.size(), deadline);
      if (got.kind == Received::Kind::Failed) break;
      if (got.kind == Received::Kind::Nothing) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        continue;
      }
      const auto at = byAddress.find(got.from.sin_addr.s_addr);
      if (got.from.sin_family != AF_INET || at == byAddress.end() || !at->second.sent) continue;
      if (got.length < rd::kDataOffset + 1) continue;
      Pending& p = at->second;
      const ProbeTarget& t = *p.queue.front();
      (*answers)[Key{t.ip, t.port, t.reg}] = reply[rd::kDataOffset];
      deadline = std::min(std::chrono::steady_clock::now() + quiet, cap);
      p.queue.pop_front();
      p.sent = false;
      --outstanding;
      if (!p.queue.empty()) ready.push_back(at->first);
      topUp();
    }
    close(fd);
  }
  return [&link, answers, unsent](const char* ip, std::uint16_t port, int reg) -> std::optional<std::uint8_t> {
    const Key key{ip, port, reg};
    const auto found = answers->find(key);
    if (found != answers->end()) return found->second;
    noteFailedRead(link, reg, unsent->count(key) == 0);
    return std::nullopt;
  };
}

}  // namespace qvr::detail
