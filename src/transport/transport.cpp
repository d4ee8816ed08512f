// UDP socket, device endpoint and main-board register datagrams; the access-mode switch.
#include "transport/transport.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transport/register_datagram.h"

int udpfd = -1;
char ipaddr[kIpTextMax + 1];
int ipport = 5442;
sockaddr_in udpsockaddr;
int typeId = TYPE_NONE;

namespace {

using qvr::regdgram::Datagram;

int failedExchanges = 0;
DeviceExchange inProcessExchange;
void (*pauseHook)(unsigned) = nullptr;

bool sendToDevice(const Datagram& request) {
  return sendto(udpfd, request.data(), request.size(), 0,
                reinterpret_cast<const sockaddr*>(&udpsockaddr), sizeof udpsockaddr) >= 0;
}

// Waits for one datagram on udpfd; whoever sent it becomes the device endpoint, so a
// reply from another port of the device redirects every later request.
bool receiveFromDevice(Datagram& reply) {
  reply.fill(0);
  socklen_t len = sizeof udpsockaddr;
  return recvfrom(udpfd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&udpsockaddr),
                  &len) >= 0;
}

// One request and its reply: over the socket, or through the harness's exchange when set.
// The reply buffer is cleared first, so bytes a short reply does not cover read as 0.
enum class Exchange { Ok, SendFailed, NoReply };
Exchange exchangeWithDevice(const Datagram& request, Datagram& reply) {
  if (inProcessExchange) {
    reply.fill(0);
    return inProcessExchange(request.data(), reply.data()) ? Exchange::Ok : Exchange::NoReply;
  }
  if (!sendToDevice(request)) return Exchange::SendFailed;
  if (!receiveFromDevice(reply)) return Exchange::NoReply;
  return Exchange::Ok;
}

bool failed(const char* message) {
  std::puts(message);
  noteDeviceFailure();
  return false;
}

}  // namespace

int udpOpen(const char* ip, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::puts("fail to socket");
    return 0;
  }
  std::memset(&udpsockaddr, 0, sizeof udpsockaddr);
  udpsockaddr.sin_family = AF_INET;
  udpsockaddr.sin_port = htons(static_cast<std::uint16_t>(port));
  udpsockaddr.sin_addr.s_addr = inet_addr(ip);  // unparsable text: all ones, sends then fail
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

bool udp_REG64_rd(int addr, std::uint8_t count, std::uint8_t* data) {
  namespace rd = qvr::regdgram;
  Datagram request{};
  rd::putHeader(request, rd::kDirectionRead, addr);
  Datagram reply;
  switch (exchangeWithDevice(request, reply)) {
    case Exchange::SendFailed: return failed("udp_REG64_rd:sendto time out");
    case Exchange::NoReply: return failed("udp_REG64_rd:recvfrom3 time out");
    case Exchange::Ok: break;
  }
  const std::size_t n = std::min<std::size_t>(count, rd::kMaxReadCount);
  std::copy_n(reply.begin() + rd::kDataOffset, n, data);
  return true;
}

bool udp_REG64_wt(int addr, std::uint8_t count, const std::uint8_t* data) {
  namespace rd = qvr::regdgram;
  if (count > rd::kMaxWriteCount) {
    // The datagram has room for 60 data bytes; a longer write is refused unsent.
    std::printf("udp_REG64_wt:count %u over %zu bytes, not sent\n", count, rd::kMaxWriteCount);
    noteDeviceFailure();
    return false;
  }
  Datagram request{};
  rd::putHeader(request, rd::kDirectionWrite, addr);
  std::copy_n(data, count, request.begin() + rd::kDataOffset);
  Datagram reply;
  switch (exchangeWithDevice(request, reply)) {
    case Exchange::SendFailed: return failed("udp_REG64_wt:sendto time out");
    case Exchange::NoReply: return failed("udp_REG64_wt:recvfrom time out");
    case Exchange::Ok: break;
  }
  return true;  // the reply's arrival is the acknowledgement
}

bool REG64_rd(int addr, std::uint8_t count, std::uint8_t* data) {
  if (typeId == TYPE_DIRECT) return udp_REG64_rd(addr, count, data);
  if (typeId == TYPE_RELAYED) return udp_REG64_rd_child(addr, count, data);
  return false;
}

bool REG64_wt(int addr, std::uint8_t count, const std::uint8_t* data) {
  if (typeId == TYPE_DIRECT) return udp_REG64_wt(addr, count, data);
  if (typeId == TYPE_RELAYED) return udp_REG64_wt_child(addr, count, data);
  return false;
}

int udp_checkI2cBusStatus() {
  constexpr int kBusStatusReg = 0xFFF5;
  constexpr std::uint8_t kBusFree = 0x80;  // every byte reads 0x80 while the bus is free
  std::uint8_t status[8] = {};
  udp_REG64_wt(kBusStatusReg, sizeof status, status);
  udp_REG64_rd(kBusStatusReg, sizeof status, status);
  if (std::any_of(std::begin(status), std::end(status), [](std::uint8_t b) { return b != kBusFree; })) {
    std::puts("udp check i2c bus status is busy !!!");
    return -1;
  }
  return 0;
}

bool deviceIpFits(const char* ip) {
  if (ip != nullptr && std::strlen(ip) > kIpTextMax) {
    std::printf("The IP address \"%s\" is too long: at most %zu characters\n", ip, kIpTextMax);
    return false;
  }
  return true;
}

void storeDeviceEndpoint(const char* ip, int port) {
  std::snprintf(ipaddr, sizeof ipaddr, "%s", ip);
  ipport = port;
}

void openDevice(const char* ip, int port) {
  if (ip == nullptr) {
    std::puts("Please enter the IP of DIVO");
    std::exit(1);
  }
  if (!deviceIpFits(ip)) std::exit(1);
  udpfd = udpClose(udpfd);
  storeDeviceEndpoint(ip, port);
  udpfd = udpOpen(ipaddr, ipport);
}

void devicePause(unsigned microseconds) {
  if (pauseHook != nullptr) {
    pauseHook(microseconds);
    return;
  }
#ifdef __linux__
  // The protocol's pauses are hundreds per action; with the default timer slack each one
  // oversleeps by up to 50 us. The first pause asks the kernel to wake this process on time.
  static const bool exactSleeps = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)exactSleeps;
#endif
  usleep(microseconds);
}

void setDeviceExchange(DeviceExchange exchange) { inProcessExchange = std::move(exchange); }
void setDevicePause(void (*pause)(unsigned)) { pauseHook = pause; }

void noteDeviceFailure() { ++failedExchanges; }
int deviceFailureCount() { return failedExchanges; }
void clearDeviceFailures() { failedExchanges = 0; }
