// Sockets, event loop and traffic log of the chassis emulator. One poll loop serves every
// socket of every chassis; delayed replies wait in a queue ordered by due time.
#include "server/emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "chassis/chassis.h"
#include "protocol/discovery_protocol.h"

namespace emu {

namespace {

using Clock = std::chrono::steady_clock;

// A datagram can be larger than the protocol's 64 bytes; take enough to see that it is.
constexpr std::size_t kReceiveBuffer = 2048;

std::string peerText(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

int bindUdp(const Address& where, Address& bound) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(where.port);
  if (inet_pton(AF_INET, where.ip.c_str(), &a.sin_addr) != 1) {
    close(fd);
    throw std::runtime_error("not an IPv4 address: " + where.ip);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    throw std::runtime_error("cannot bind " + where.text() + ": " + why);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound = Address{where.ip, ntohs(a.sin_port)};
  return fd;
}

// The discovery port is shared by every chassis of every emulator process in the namespace:
// each binds it with address reuse and joins the group on loopback, so each gets a copy.
int bindDiscovery() {
  namespace dp = qvr::discovery;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(dp::kPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq join{};
  inet_pton(AF_INET, dp::kGroup, &join.imr_multiaddr);
  inet_pton(AF_INET, "127.0.0.1", &join.imr_interface);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) < 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    throw std::runtime_error("cannot listen for discovery on 0.0.0.0:" + std::to_string(dp::kPort) + ": " + why);
  }
  return fd;
}

// A port's own address on the discovery port, for a request sent there rather than to the
// group: the system hands such a datagram to the socket bound to its address before any bound
// to every address. Two emulators serving one address in one namespace share this socket's
// address, and such a request reaches either: each test runs in a namespace of its own.
// -1 when it cannot be bound.
int bindDirectDiscovery(const std::string& ip) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(qvr::discovery::kPort);
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct Emulator::Impl {
  struct Socket {
    int fd = -1;
    int chassis = 0;
    Link link = Link::M100;
    bool alternate = false;
    bool discovery = false;  // the chassis's socket on the discovery port
    Address address;
    bool direct = false;     // discovery: the port's own address, not the group (link says which port)
  };
  struct PendingReply {
    Clock::time_point due;
    int fd;
    std::string from;
    sockaddr_in to;
    std::vector<std::uint8_t> bytes;
    int chassis;
    Link link;
    std::string text;
    int copies = 1;  // sent back to back, before the log line
  };

  mutable std::mutex mu;
  std::deque<Chassis> chassis;  // stable addresses: each chassis's hosts call back into it
  std::vector<Socket> sockets;
  Socket stranger;  // another host on the segment: look-alike replies come from here
  std::vector<PendingReply> pending;
  std::vector<int> moves;  // chassis whose board reset asks to move their ports
  // Late copies: per chassis and client, the reply whose copy goes out before the next one
  // (the receiving thread's alone).
  std::map<std::pair<int, std::string>, std::vector<std::uint8_t>> heldCopies;
  std::deque<Event> events;  // the newest eventLimit events
  std::size_t eventLimit = kDefaultEventLimit;
  std::function<void(const Event&)> sink;
  int wake[2] = {-1, -1};
  bool bound = false;
  std::atomic<bool> stopping{false};
  std::thread thread;
#if QVR_STREAMING
  std::unique_ptr<stream::Streamer> streamer;
#endif

  // Tells the streamer what chassis c's channels stream now, when that may have changed.
  void updateStreams(int c) {
#if QVR_STREAMING
    Chassis& ch = chassis[static_cast<std::size_t>(c)];
    if (streamer && ch.takeStreamsChanged()) streamer->update(c, ch.channelStreams(c));
    logStreamNotes();
#else
    (void)c;
#endif
  }

  // What went wrong in the streams since last asked, as notes of the traffic log (mu held).
  void logStreamNotes() {
#if QVR_STREAMING
    if (!streamer) return;
    for (std::string& note : streamer->takeNotes()) log(Event{EventKind::Note, 0, Link::M100, "", "", {}, std::move(note)});
#endif
  }

  void log(Event e) {
    if (sink) sink(e);
    if (eventLimit == 0) return;
    if (events.size() >= eventLimit) events.pop_front();
    events.push_back(std::move(e));
  }

  const Socket& socketOf(int c, Link link, bool alternate) const {
    for (const Socket& s : sockets) {
      if (s.chassis == c && s.link == link && s.alternate == alternate && !s.discovery) return s;
    }
    throw std::out_of_range("no such chassis port");
  }

  void queue(Clock::time_point due, const Socket& out, const sockaddr_in& to, std::vector<std::uint8_t> bytes,
             std::string text, int copies = 1) {
    pending.push_back(PendingReply{due, out.fd, out.address.text(), to, std::move(bytes), out.chassis, out.link,
                                   std::move(text), copies});
  }

  Socket strangerFor(const Socket& s) const {
    Socket out = stranger;
    out.chassis = s.chassis;
    out.link = s.link;
    return out;
  }

  // The hostile discovery knobs: look-alike replies from another address naming addresses
  // that did not send them, and a rejected datagram dripping in every so often.
  void hostileDiscovery(const Socket& s, const sockaddr_in& from, const Faults& f, Clock::time_point due) {
    namespace dp = qvr::discovery;
    for (unsigned i = 0; i < f.discoveryStrangers; ++i) {
      std::vector<std::uint8_t> fake(dp::kReplySize, 0);
      std::copy(dp::kRequest.begin(), dp::kRequest.begin() + 4, fake.begin());
      fake[dp::kModel] = 0x52;
      fake[dp::kModel + 1] = 0x40;
      const std::uint8_t claimed[4] = {127, 0, 0, static_cast<std::uint8_t>(100 + i)};
      std::copy(claimed, claimed + 4, fake.begin() + dp::kAddress);
      qvr::putUInt16BE(&fake[dp::kRegisterPort], 5442);
      const std::uint8_t mac[6] = {0x02, 0x5A, 0x7E, 0xEE, 0xEE, static_cast<std::uint8_t>(i)};
      std::copy(mac, mac + 6, fake.begin() + dp::kMac);
      queue(due, strangerFor(s), from, std::move(fake), "stranger's discovery reply");
    }
    if (f.discoveryDripMs != 0) {
      const Socket& out = socketOf(s.chassis, Link::M100, false);
      for (unsigned t = f.discoveryDripMs; t <= 10000; t += f.discoveryDripMs) {
        queue(due + std::chrono::milliseconds(t), out, from, std::vector<std::uint8_t>(dp::kReplySize, 0x11),
              "rejected datagram (drip)");
      }
    }
  }

  void serveDiscovery(const Socket& s, const std::uint8_t* buf, std::size_t size, const sockaddr_in& from,
                      bool direct = false) {
    Chassis& ch = chassis[static_cast<std::size_t>(s.chassis)];
    const std::string peer = peerText(from);
    log(Event{EventKind::Received, s.chassis, s.link, peer, s.address.text(), {buf, buf + size},
              direct ? "discovery request to the port's own address" : "discovery request"});
    Notes notes;
    const auto replies = ch.discoveryReplies(buf, size, notes);
    for (auto& [kind, text] : notes) log(Event{kind, s.chassis, s.link, "", "", {}, std::move(text)});
    const Faults& f = ch.config().faults;
    auto due = Clock::now() + std::chrono::milliseconds(f.delayMs);
    if (!f.silent) hostileDiscovery(s, from, f, due);
    for (int l = 0; l < kLinks; ++l) {
      const auto& sends = replies[static_cast<std::size_t>(l)];
      if (sends.empty()) continue;
      const Socket& out = socketOf(s.chassis, static_cast<Link>(l), false);
      for (const auto& bytes : sends) {
        const std::string text = bytes.size() == 64 && bytes == sends.back() ? "discovery reply" : "foreign datagram";
        if (f.silent) {
          log(Event{EventKind::Dropped, s.chassis, out.link, peer, out.address.text(), bytes, "silent: " + text});
          continue;
        }
        queue(due, out, from, bytes, text + " (" + std::to_string(bytes.size()) + " bytes)");
      }
      due += std::chrono::milliseconds(f.discoveryGapMs);
    }
  }

  void serve(const Socket& s) {
    std::uint8_t buf[kReceiveBuffer];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    const auto size = static_cast<std::size_t>(n);
    std::lock_guard lock(mu);
    if (s.discovery) {
      // A request to a port's own address is answered as the group's is, from each port.
      serveDiscovery(s.direct ? socketOf(s.chassis, s.link, false) : s, buf, size, from, s.direct);
      return;
    }
    Chassis& ch = chassis[static_cast<std::size_t>(s.chassis)];
    const std::string peer = peerText(from);
    if (ch.restarting()) {
      log(Event{EventKind::Dropped, s.chassis, s.link, peer, s.address.text(), {buf, buf + size},
                "restarting: " + describeRegisterDatagram(buf, size, false)});
      return;
    }
    if (ch.frozen()) {  // neither served nor answered: the chassis stands where the write left it
      log(Event{EventKind::Dropped, s.chassis, s.link, peer, s.address.text(), {buf, buf + size},
                "frozen: " + describeRegisterDatagram(buf, size, false)});
      return;
    }
    log(Event{EventKind::Received, s.chassis, s.link, peer, s.address.text(), {buf, buf + size},
              describeRegisterDatagram(buf, size, false)});
    Notes notes;
    const auto reply = ch.handleDatagram(buf, size, s.link, peer, notes);
    for (auto& [kind, text] : notes) log(Event{kind, s.chassis, s.link, "", "", {}, std::move(text)});
    updateStreams(s.chassis);
    if (!reply) return;

    if (ch.boardResetPending()) moves.push_back(s.chassis);
    const Faults& f = ch.config().faults;
    std::vector<std::uint8_t> bytes = std::move(*reply);
    const std::string what = describeRegisterDatagram(bytes.data(), bytes.size(), true);
    if (f.silent || f.silentRegisters) {
      log(Event{EventKind::Dropped, s.chassis, s.link, peer, s.address.text(), std::move(bytes), "silent: " + what});
      return;
    }
    const unsigned number = ch.countReply();
    if ((f.dropEvery != 0 && number % f.dropEvery == 0) || ch.dropsRegisterReply() ||
        std::find(f.dropReplies.begin(), f.dropReplies.end(), number) != f.dropReplies.end()) {
      log(Event{EventKind::Dropped, s.chassis, s.link, peer, s.address.text(), std::move(bytes),
                "reply " + std::to_string(number) + ": " + what});
      return;
    }
    if (f.replyLength != 0 && f.replyLength < bytes.size()) bytes.resize(f.replyLength);
    const Socket& out = f.replyFromOtherPort && !s.alternate ? socketOf(s.chassis, s.link, true) : s;
    const auto due = Clock::now() + std::chrono::milliseconds(f.delayMs);
    if (f.strangerBeforeReply) {
      std::vector<std::uint8_t> fake = bytes;
      std::fill(fake.begin() + std::min<std::size_t>(4, fake.size()), fake.end(), 0xEE);
      queue(due, strangerFor(s), from, std::move(fake), "stranger's look-alike of: " + what);
    }
    if (f.junkBeforeReply != 0) {
      queue(due, out, from, std::vector<std::uint8_t>(f.junkBeforeReply - 1, 0xEE),
            std::to_string(f.junkBeforeReply - 1) + "-byte datagram");
    }
    if (f.lateCopies) {
      std::vector<std::uint8_t>& held = heldCopies[{s.chassis, peer}];
      if (!held.empty()) queue(due, out, from, std::exchange(held, {}), "late copy of the reply before");
      held = bytes;
    }
    queue(due, out, from, std::move(bytes), what, f.duplicateReplies ? 2 : 1);
  }

  // Sends every reply whose time has come; returns the poll time-out until the next one.
  int flushDue() {
    if (pending.empty()) return -1;  // only this thread adds to it
    std::lock_guard lock(mu);
    const auto now = Clock::now();
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PendingReply& a, const PendingReply& b) { return a.due < b.due; });
    auto it = pending.begin();
    for (; it != pending.end() && it->due <= now; ++it) {
      // Copies go out in one call, so that all of them wait in the client's socket before it
      // can send its next request.
      std::array<iovec, 2> iov{};
      std::array<mmsghdr, 2> messages{};
      const auto copies = static_cast<std::size_t>(std::min(it->copies, 2));
      for (std::size_t copy = 0; copy < copies; ++copy) {
        iov[copy] = iovec{it->bytes.data(), it->bytes.size()};
        messages[copy].msg_hdr.msg_name = &it->to;
        messages[copy].msg_hdr.msg_namelen = sizeof it->to;
        messages[copy].msg_hdr.msg_iov = &iov[copy];
        messages[copy].msg_hdr.msg_iovlen = 1;
      }
      sendmmsg(it->fd, messages.data(), static_cast<unsigned>(copies), 0);
      log(Event{EventKind::Sent, it->chassis, it->link, peerText(it->to), it->from, it->bytes, it->text});
    }
    pending.erase(pending.begin(), it);
    if (pending.empty()) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
  }

  // After a board reset, once its acknowledgement is out, each port moves to the address its
  // network block holds, if that address can be bound here; otherwise it stays, logged.
  void moveReadyPorts() {
    std::lock_guard lock(mu);
    for (auto it = moves.begin(); it != moves.end();) {
      const int c = *it;
      const bool busy = std::any_of(pending.begin(), pending.end(), [&](const PendingReply& p) { return p.chassis == c; });
      if (busy) {
        ++it;
        continue;
      }
      Chassis& ch = chassis[static_cast<std::size_t>(c)];
      ch.boardResetDone();
      const auto wanted = ch.networkBlockAddresses();
      for (int l = 0; l < kLinks; ++l) movePort(c, static_cast<Link>(l), wanted[static_cast<std::size_t>(l)]);
      it = moves.erase(it);
    }
  }

  Socket& mutableSocket(int c, Link link, bool alternate) {
    return const_cast<Socket&>(socketOf(c, link, alternate));
  }

  void movePort(int c, Link link, const Address& to) {
    Chassis& ch = chassis[static_cast<std::size_t>(c)];
    Socket& main = mutableSocket(c, link, false);
    Socket& alternate = mutableSocket(c, link, true);
    const std::string from = main.address.text();
    if (to.ip == main.address.ip && to.port == main.address.port) return;
    auto note = [&](std::string text) { log(Event{EventKind::Note, c, link, "", "", {}, std::move(text)}); };
    if (to.port == 0) {
      note(std::string(linkName(link)) + " port stays at " + from + ": port 0 in its network block");
      return;
    }
    try {
      Address moved, boundAlternate;
      const int fd = bindUdp(to, moved);
      int alternateFd = -1;
      try {
        alternateFd = bindUdp(Address{to.ip, 0}, boundAlternate);
      } catch (...) {
        close(fd);
        throw;
      }
      close(main.fd);
      close(alternate.fd);
      main.fd = fd;
      main.address = moved;
      alternate.fd = alternateFd;
      alternate.address = boundAlternate;
      ch.setPortAddress(link, moved);
      for (Socket& d : sockets) {
        if (!d.direct || d.chassis != c || d.link != link || d.address.ip == moved.ip) continue;
        const int directFd = bindDirectDiscovery(moved.ip);
        if (directFd < 0) continue;
        close(d.fd);
        d.fd = directFd;
        d.address.ip = moved.ip;
      }
      note(std::string(linkName(link)) + " port moved from " + from + " to " + moved.text());
    } catch (const std::exception& e) {
      note(std::string(linkName(link)) + " port stays at " + from + ": " + e.what());
    }
  }

  // A client's next datagram usually follows its reply within microseconds. For that long
  // after serving one the loop keeps polling without sleeping: waking a sleeping thread costs
  // more than an exchange, and the chassis would answer slower than its wire.
  static constexpr auto kSpinAfterServing = std::chrono::microseconds(100);

  void loop() {
    std::vector<pollfd> fds;
    auto lastServed = Clock::now() - kSpinAfterServing;
    for (;;) {
      int timeout = flushDue();
      if (!moves.empty()) moveReadyPorts();  // only this thread adds to it
      if (Clock::now() - lastServed < kSpinAfterServing) timeout = 0;
      fds.clear();
      fds.push_back(pollfd{wake[0], POLLIN, 0});
      for (const Socket& s : sockets) fds.push_back(pollfd{s.fd, POLLIN, 0});
      const int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;
      if (fds[0].revents != 0) return;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents & POLLIN) serve(sockets[i - 1]);
      }
      lastServed = Clock::now();
    }
  }
};

Emulator::Emulator(std::vector<ChassisSetup> configs) : impl_(std::make_unique<Impl>()) {
  for (std::size_t i = 0; i < configs.size(); ++i) impl_->chassis.emplace_back(configs[i]);
  if (pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) < 0) throw std::runtime_error("pipe2 failed");
}

Emulator::~Emulator() {
  stop();
  for (const auto& s : impl_->sockets) close(s.fd);
  if (impl_->stranger.fd >= 0) close(impl_->stranger.fd);
  close(impl_->wake[0]);
  close(impl_->wake[1]);
}

void Emulator::bind() {
  if (impl_->bound) return;
  for (std::size_t c = 0; c < impl_->chassis.size(); ++c) {
    for (int l = 0; l < kLinks; ++l) {
      Chassis& ch = impl_->chassis[c];
      const Address port = ch.config().ports[static_cast<std::size_t>(l)];
      for (bool alternate : {false, true}) {
        Impl::Socket s{-1, static_cast<int>(c), static_cast<Link>(l), alternate, false, {}};
        s.fd = bindUdp(alternate ? Address{port.ip, 0} : port, s.address);
        if (!alternate) ch.setPortAddress(static_cast<Link>(l), s.address);
        impl_->sockets.push_back(s);
      }
    }
    impl_->chassis[c].portsBound();
    Impl::Socket d{bindDiscovery(), static_cast<int>(c), Link::M100, false, true, {"0.0.0.0", qvr::discovery::kPort}};
    impl_->sockets.push_back(d);
    for (int l = 0; l < kLinks; ++l) {
      const std::string ip = impl_->chassis[c].config().ports[static_cast<std::size_t>(l)].ip;
      const int fd = bindDirectDiscovery(ip);
      if (fd < 0) continue;
      impl_->sockets.push_back(
          Impl::Socket{fd, static_cast<int>(c), static_cast<Link>(l), false, true, {ip, qvr::discovery::kPort}, true});
    }
  }
  impl_->stranger.fd = bindUdp(Address{kStrangerAddress, 0}, impl_->stranger.address);
  impl_->bound = true;
  for (std::size_t c = 0; c < impl_->chassis.size(); ++c) impl_->updateStreams(static_cast<int>(c));
}

bool Emulator::streamingBuiltIn() {
#if QVR_STREAMING
  return true;
#else
  return false;
#endif
}

bool Emulator::enableStreaming() {
#if QVR_STREAMING
  std::lock_guard lock(impl_->mu);  // the serving thread may be running already
  if (!impl_->streamer) impl_->streamer = std::make_unique<stream::Streamer>();
  // Channels enabled before streaming was: they start now.
  for (std::size_t c = 0; c < impl_->chassis.size(); ++c) impl_->updateStreams(static_cast<int>(c));
  return true;
#else
  return false;
#endif
}

std::vector<stream::StreamStats> Emulator::streamStats() const {
#if QVR_STREAMING
  if (impl_->streamer) return impl_->streamer->stats();
#endif
  return {};
}

void Emulator::start() {
  bind();
  impl_->thread = std::thread([this] { impl_->loop(); });
}

void Emulator::run() {
  bind();
  impl_->loop();
}

void Emulator::stop() {
  if (impl_->stopping.exchange(true)) return;
  const char byte = 1;
  (void)!write(impl_->wake[1], &byte, 1);
  if (impl_->thread.joinable()) impl_->thread.join();
#if QVR_STREAMING
  std::lock_guard lock(impl_->mu);
  impl_->streamer.reset();  // a stopped chassis sends nothing
#endif
}

Address Emulator::address(int c, Link link) const {
  std::lock_guard lock(impl_->mu);
  return impl_->socketOf(c, link, false).address;
}

Address Emulator::alternateAddress(int c, Link link) const {
  std::lock_guard lock(impl_->mu);
  return impl_->socketOf(c, link, true).address;
}

void Emulator::keepEvents(std::size_t limit) {
  std::lock_guard lock(impl_->mu);
  impl_->eventLimit = limit;
  while (impl_->events.size() > limit) impl_->events.pop_front();
}

std::vector<Event> Emulator::events() const {
  std::lock_guard lock(impl_->mu);
  impl_->logStreamNotes();
  return {impl_->events.begin(), impl_->events.end()};
}

std::vector<std::vector<std::uint8_t>> Emulator::received(int c) const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::vector<std::uint8_t>> out;
  for (const Event& e : impl_->events) {
    if (e.kind == EventKind::Received && (c < 0 || e.chassis == c)) out.push_back(e.bytes);
  }
  return out;
}

void Emulator::clearEvents() {
  std::lock_guard lock(impl_->mu);
  impl_->events.clear();
}

void Emulator::onEvent(std::function<void(const Event&)> sink) {
  std::lock_guard lock(impl_->mu);
  impl_->sink = std::move(sink);
}

void Emulator::setLampWord(int c, std::uint16_t word) {
  std::lock_guard lock(impl_->mu);
  impl_->chassis.at(static_cast<std::size_t>(c)).setLampWord(word);
}

void Emulator::setAbsentCards(int c, std::uint8_t bits) {
  std::lock_guard lock(impl_->mu);
  impl_->chassis.at(static_cast<std::size_t>(c)).setAbsentCards(bits);
  impl_->updateStreams(c);
}

void Emulator::setInput(int c, int channel, const InputSignal& signal) {
  std::lock_guard lock(impl_->mu);
  impl_->chassis.at(static_cast<std::size_t>(c)).setInput(channel, signal);
  impl_->updateStreams(c);
}

void Emulator::setFaults(int c, const Faults& faults) {
  std::lock_guard lock(impl_->mu);
  impl_->chassis.at(static_cast<std::size_t>(c)).setFaults(faults);
}

std::vector<std::uint8_t> Emulator::memory(int c, int processor, std::uint16_t addr, std::size_t count) const {
  std::lock_guard lock(impl_->mu);
  const auto& mem = impl_->chassis.at(static_cast<std::size_t>(c)).host(processor).memory;
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = mem[static_cast<std::uint16_t>(addr + i)];
  return out;
}

void Emulator::setMemory(int c, int processor, std::uint16_t addr, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(impl_->mu);
  auto& mem = impl_->chassis.at(static_cast<std::size_t>(c)).host(processor).memory;
  for (std::size_t i = 0; i < bytes.size(); ++i) mem[static_cast<std::uint16_t>(addr + i)] = bytes[i];
}

std::string Emulator::exclusiveHolder(int c, int processor) const {
  std::lock_guard lock(impl_->mu);
  return impl_->chassis.at(static_cast<std::size_t>(c)).host(processor).exclusiveHolder;
}

std::vector<std::string> Emulator::transactions(int c) const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const Event& e : impl_->events) {
    if (e.kind == EventKind::Mailbox && (c < 0 || e.chassis == c)) out.push_back(e.text);
  }
  return out;
}

unsigned Emulator::appliedCount(int c, int channel) const {
  std::lock_guard lock(impl_->mu);
  return impl_->chassis.at(static_cast<std::size_t>(c)).appliedCount(channel);
}

unsigned Emulator::memoryWrites(int c) const {
  std::lock_guard lock(impl_->mu);
  return impl_->chassis.at(static_cast<std::size_t>(c)).memoryWrites();
}

std::vector<std::string> Emulator::untaken(int c) const {
  std::lock_guard lock(impl_->mu);
  return impl_->chassis.at(static_cast<std::size_t>(c)).untaken();
}

std::vector<std::string> Emulator::violations() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const Event& e : impl_->events) {
    if (e.kind == EventKind::Violation) out.push_back(e.line());
  }
  return out;
}

}  // namespace emu
