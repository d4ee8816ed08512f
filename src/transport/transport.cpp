// UDP socket, device endpoint and main-board register datagrams; the access-mode switch.
#include "transport/interruption.h"
#include "transport/transport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "protocol/main_board_registers.h"
#include "protocol/register_datagram.h"

namespace qvr::detail {

namespace {

using qvr::regdgram::Datagram;

constexpr int kGoneAfterUnanswered = 3;

constexpr auto kReplyWait = std::chrono::seconds(1);

bool sendToDevice(DeviceLink& link, const Datagram& request) {
  return sendto(link.udpfd, request.data(), request.size(), 0,
                reinterpret_cast<const sockaddr*>(&link.udpsockaddr), sizeof link.udpsockaddr) >= 0;
}

// One request and its reply: over the socket, or through the harness's exchange when set.
// The reply buffer is cleared first, so bytes a short reply does not cover read as 0.
enum class Exchange { Ok, SendFailed, NoReply };
Exchange exchangeWithDevice(DeviceLink& link, const Datagram& request, Datagram& reply, std::size_t needed) {
  if (link.exchange) {
    reply.fill(0);
    return link.exchange(request.data(), reply.data()) ? Exchange::Ok : Exchange::NoReply;
  }
  // Whatever waits on the socket now was sent before this request: it cannot be its reply.
  drainDatagrams(link.udpfd);
  if (!sendToDevice(link, request)) return Exchange::SendFailed;
  // A copy of the last reply that a network repeated may still come after the drain; when it
  // carries that reply's header and this reply carries another, it is set aside. (A copy of a
  // reply with this one's header, a status poll repeated, can only repeat what was just read.)
  const qvr::regdgram::Header expected = qvr::regdgram::replyHeader(request);
  const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
  for (;;) {
    if (!receiveReply(link.udpfd, link.udpsockaddr, reply.data(), reply.size(), needed, deadline)) {
      return Exchange::NoReply;
    }
    const bool lateCopy = link.lastReplyHeader && *link.lastReplyHeader != expected &&
                          std::equal(link.lastReplyHeader->begin(), link.lastReplyHeader->end(), reply.begin());
    if (!lateCopy) break;
  }
  link.lastReplyHeader = expected;
  return Exchange::Ok;
}

// Where the link's datagrams go, as "ip:port".
std::string endpointText(const DeviceLink& link) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &link.udpsockaddr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(link.udpsockaddr.sin_port));
}

// A reply that repeats its request byte for byte is no answer of the chassis's: a write's
// reply carries the acknowledgement mark, so a write sent back ends the run at once. A read's
// reply repeats the request when the register reads 0, so the first such reply of a run is
// checked once: the bus status register is read, which a chassis answers with its bus state
// (0x80 bytes while free) and a service that sends requests back answers with the request.
void checkNotEchoed(DeviceLink& link, const Datagram& request, const Datagram& reply) {
  namespace rd = qvr::regdgram;
  if (link.protocolSpoken || link.exchange) return;  // the harness's exchanges are no device's
  link.protocolSpoken = true;
  if (request != reply) return;
  if ((request[0] & rd::kDirectionMask) == rd::kDirectionWrite) throw NotTheProtocol{endpointText(link)};
  Datagram status{};
  rd::putHeader(status, rd::kDirectionRead, qvr::mainboard::kBusStatusReg);
  Datagram answer;
  // No answer at all is for the next exchange to say.
  if (exchangeWithDevice(link, status, answer, rd::kDataOffset + 1) == Exchange::Ok && answer == status) {
    throw NotTheProtocol{endpointText(link)};
  }
}

// Records what an exchange of the watched device came to. A device that has answered
// nothing in this run, or has left three exchanges in a row unanswered, is taken as
// unreachable: the action ends at once instead of printing zeros for everything it would
// have read.
void watchDevice(DeviceLink& link, bool answered) {
  DeviceWatch& watch = link.watch;
  if (!watch.watched) return;
  if (answered) {
    watch.answered = true;
    watch.unansweredInRow = 0;
    return;
  }
  ++watch.unansweredInRow;
  if (!watch.answered || watch.unansweredInRow >= kGoneAfterUnanswered) {
    watch.watched = false;  // said once
    throw unreachable(link);
  }
}

qvr::Outcome failed(DeviceLink& link, DeviceFailure::Kind kind, int addr, const char* message) {
  std::fprintf(link.messages, "%s\n", message);
  noteDeviceFailure(link, {kind, Target::mainBoard(), addr});
  watchDevice(link, false);
  return kind == DeviceFailure::Kind::SendFailed ? qvr::Outcome::SendFailed : qvr::Outcome::NoAnswer;
}

}  // namespace

qvr::Outcome noteFailedRead(DeviceLink& link, int addr, bool sent) {
  return sent ? failed(link, DeviceFailure::Kind::NoAnswer, addr, "udp_REG64_rd:recvfrom3 time out")
              : failed(link, DeviceFailure::Kind::SendFailed, addr, "udp_REG64_rd:sendto time out");
}

void drainDatagrams(int fd) {
  std::array<std::uint8_t, 1> sink;
  while (recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) >= 0) {
  }
}

Received receiveDatagram(int fd, std::uint8_t* buffer, std::size_t size,
                         std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return {};
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(left.count()));
  if (ready < 0) return {errno == EINTR ? Received::Kind::Nothing : Received::Kind::Failed};
  if (ready == 0) return {};
  Received got;
  socklen_t fromLength = sizeof got.from;
  std::fill_n(buffer, size, 0);
  const ssize_t n = recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&got.from), &fromLength);
  if (n < 0) {
    const bool nothingYet = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return {nothingYet ? Received::Kind::Nothing : Received::Kind::Failed};
  }
  got.kind = Received::Kind::Datagram;
  got.length = static_cast<std::size_t>(n);
  return got;
}

std::optional<std::size_t> receiveReply(int fd, sockaddr_in& endpoint, std::uint8_t* buffer, std::size_t size,
                                        std::size_t needed, std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    const Received got = receiveDatagram(fd, buffer, size, deadline);
    if (got.kind == Received::Kind::Failed) return std::nullopt;
    if (got.kind == Received::Kind::Nothing) continue;
    // Only the device answers: a datagram from any other address, or too short to hold what
    // was asked for, is dropped, and the wait goes on to its deadline.
    if (got.from.sin_family != AF_INET || got.from.sin_addr.s_addr != endpoint.sin_addr.s_addr) continue;
    if (got.length < needed) continue;
    endpoint.sin_port = got.from.sin_port;  // a chassis may answer from another port of its address
    return got.length;
  }
  return std::nullopt;
}

bool stopped(const DeviceLink& link) {
  return (link.signal != nullptr && *link.signal != 0) || link.stop.stop_requested() ||
         (link.deadline && std::chrono::steady_clock::now() >= *link.deadline);
}

void stopIfStopped(const DeviceLink& link, std::string what) {
  if (link.signal != nullptr && *link.signal != 0) throw Interrupted{*link.signal, std::move(what)};
  if (link.stop.stop_requested()) throw Interrupted{0, std::move(what), Interrupted::Cause::Cancelled};
  if (link.deadline && std::chrono::steady_clock::now() >= *link.deadline) {
    throw Interrupted{0, std::move(what), Interrupted::Cause::TimedOut};
  }
}

std::optional<qvr::Stop> runUntilStopped(const std::function<void()>& body) {
  try {
    body();
  } catch (const DeviceUnreachable& e) {
    qvr::Stop stop = qvr::Stop::deviceUnreachable(e.endpoint);
    if (e.unsent) stop.detail = "unsent";
    return stop;
  } catch (const NotTheProtocol& e) {
    return qvr::Stop::notTheProtocol(e.endpoint);
  } catch (const CardUnreachable& e) {
    return qvr::Stop::cardUnreachable(e.card);
  } catch (const RelayBusy& e) {
    return qvr::Stop::relayBusy(e.card);
  } catch (const HostUnreachable& e) {
    return qvr::Stop::hostUnreachable(e.target.isCard() ? e.target.card : -1);
  } catch (const Interrupted& e) {
    if (e.cause == Interrupted::Cause::Cancelled) return qvr::Stop::cancelled(e.what);
    if (e.cause == Interrupted::Cause::TimedOut) return qvr::Stop::timedOut(e.what);
    return qvr::Stop::interrupted(e.signal, e.what);
  } catch (const ChassisBusy& e) {
    return qvr::Stop::busy(e.endpoint);
  } catch (const ChassisShared& e) {
    return qvr::Stop::interleaved(e.endpoint);
  } catch (const ChassisNotFound& e) {
    qvr::Stop stop = qvr::Stop::notFound(e.endpoint);
    if (!e.discovered) stop.detail = "probes";  // asked directly: no discovery ran
    return stop;
  }
  return std::nullopt;
}

DeviceUnreachable unreachable(const DeviceLink& link) {
  // Nothing could even be sent: the system refused the address (no route, not one to send to).
  const bool unsent = !link.failures.empty() && link.failures.back().kind == DeviceFailure::Kind::SendFailed;
  return DeviceUnreachable{std::string(inet_ntoa(link.udpsockaddr.sin_addr)) + ":" +
                               std::to_string(ntohs(link.udpsockaddr.sin_port)),
                           unsent};
}

std::string deviceEndpointText(const DeviceLink& link) {
  return std::string(link.ipaddr) + ":" + std::to_string(link.ipport & 0xFFFF);
}

DeviceLink::~DeviceLink() { udpClose(udpfd); }

int udpOpen(DeviceLink& link, const char* ip, int port) {
  link.watch = DeviceWatch{};  // discovery's probes are not watched
  link.lastReplyHeader.reset();  // a late copy of an old socket's reply never reaches a new one
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::fputs("fail to socket\n", link.messages);
    return 0;
  }
  std::memset(&link.udpsockaddr, 0, sizeof link.udpsockaddr);
  link.udpsockaddr.sin_family = AF_INET;
  link.udpsockaddr.sin_port = htons(static_cast<std::uint16_t>(port));
  link.udpsockaddr.sin_addr.s_addr = inet_addr(ip);  // unparsable text: all ones, sends then fail
  setOneSecondTimeouts(fd);
  return fd;
}

void setOneSecondTimeouts(int fd) {
  const timeval oneSecond{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &oneSecond, sizeof oneSecond);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &oneSecond, sizeof oneSecond);
}

int udpClose(int fd) {
  if (fd < 3) return fd;  // never the standard streams
  close(fd);
  return 0;
}

qvr::Outcome udp_REG64_rd(DeviceLink& link, int addr, std::uint8_t count, std::uint8_t* data) {
  namespace rd = qvr::regdgram;
  Datagram request{};
  rd::putHeader(request, rd::kDirectionRead, addr);
  Datagram reply;
  const std::size_t n = std::min<std::size_t>(count, rd::kMaxReadCount);
  // A reply must reach the last register byte asked for.
  switch (exchangeWithDevice(link, request, reply, rd::kDataOffset + n)) {
    case Exchange::SendFailed: return noteFailedRead(link, addr, false);
    case Exchange::NoReply: return noteFailedRead(link, addr, true);
    case Exchange::Ok: break;
  }
  checkNotEchoed(link, request, reply);
  watchDevice(link, true);
  std::copy_n(reply.begin() + rd::kDataOffset, n, data);
  return qvr::Outcome::Done;
}

qvr::Outcome udp_REG64_wt(DeviceLink& link, int addr, std::uint8_t count, const std::uint8_t* data) {
  namespace rd = qvr::regdgram;
  if (count > rd::kMaxWriteCount) {
    // The datagram has room for 60 data bytes; a longer write is refused unsent.
    std::fprintf(link.messages, "udp_REG64_wt:count %u over %zu bytes, not sent\n", count, rd::kMaxWriteCount);
    noteDeviceFailure(link, {DeviceFailure::Kind::Refused, Target::mainBoard(), addr});
    return qvr::Outcome::Refused;
  }
  Datagram request{};
  rd::putHeader(request, rd::kDirectionWrite, addr);
  std::copy_n(data, count, request.begin() + rd::kDataOffset);
  Datagram reply;
  switch (exchangeWithDevice(link, request, reply, rd::kHeaderSize)) {
    case Exchange::SendFailed: return failed(link, DeviceFailure::Kind::SendFailed, addr, "udp_REG64_wt:sendto time out");
    case Exchange::NoReply: return failed(link, DeviceFailure::Kind::NoAnswer, addr, "udp_REG64_wt:recvfrom time out");
    case Exchange::Ok: break;
  }
  checkNotEchoed(link, request, reply);
  watchDevice(link, true);
  return qvr::Outcome::Done;  // the reply's arrival is the acknowledgement
}

qvr::Outcome REG64_rd(DeviceLink& link, Target target, int addr, std::uint8_t count, std::uint8_t* data) {
  if (target.isCard()) return udp_REG64_rd_child(link, target.card, addr, count, data);
  return udp_REG64_rd(link, addr, count, data);
}

qvr::Outcome REG64_wt(DeviceLink& link, Target target, int addr, std::uint8_t count, const std::uint8_t* data) {
  if (target.isCard()) return udp_REG64_wt_child(link, target.card, addr, count, data);
  return udp_REG64_wt(link, addr, count, data);
}

int udp_checkI2cBusStatus(DeviceLink& link) {
  using qvr::mainboard::kBusStatusReg;
  using qvr::mainboard::kBusFree;  // every byte reads 0x80 while the bus is free
  std::uint8_t status[8] = {};
  udp_REG64_wt(link, kBusStatusReg, sizeof status, status);
  udp_REG64_rd(link, kBusStatusReg, sizeof status, status);
  if (std::any_of(std::begin(status), std::end(status), [](std::uint8_t b) { return b != kBusFree; })) {
    std::fputs("udp check i2c bus status is busy !!!\n", link.messages);
    return -1;
  }
  return 0;
}

bool deviceIpFits(const char* ip) { return ip == nullptr || std::strlen(ip) <= kIpTextMax; }

void storeDeviceEndpoint(DeviceLink& link, const char* ip, int port) {
  // The caller checked that the address fits; the copy is bounded all the same.
  const std::size_t n = std::min(std::strlen(ip), sizeof link.ipaddr - 1);
  std::memcpy(link.ipaddr, ip, n);
  link.ipaddr[n] = '\0';
  link.ipport = port;
}

void openDevice(DeviceLink& link, const char* ip, int port) {
  // Both are refused before any action starts (the tool's usage check, the library's
  // constructor): reaching here with either is a fault of the caller, never the end of its
  // process.
  if (ip == nullptr) {
    std::fputs("Please enter the IP of DIVO\n", link.messages);
    throw std::invalid_argument("no device address");
  }
  if (!deviceIpFits(ip)) throw std::invalid_argument("device address does not fit an endpoint");
  link.udpfd = udpClose(link.udpfd);
  storeDeviceEndpoint(link, ip, port);
  link.udpfd = udpOpen(link, link.ipaddr, link.ipport);
  link.watch.watched = true;
}

void devicePause(DeviceLink& link, unsigned microseconds) {
  if (link.pause != nullptr) {
    link.pause(microseconds);
    return;
  }
  usleep(microseconds);
}

void noteDeviceFailure(DeviceLink& link, DeviceFailure failure) { link.failures.push_back(failure); }

}  // namespace qvr::detail
