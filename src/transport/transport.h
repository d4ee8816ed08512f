// Register transport: the one UDP socket of the process, the device endpoint, the 64-byte
// register datagrams of the main board, the access-mode switch and the card relay.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Access modes held in typeId. The two non-zero values are private to the tool; any value
// other than TYPE_DIRECT or TYPE_RELAYED sends nothing.
inline constexpr int TYPE_NONE = 0;
inline constexpr int TYPE_DIRECT = 0x5A;   // main-board registers by datagram
inline constexpr int TYPE_RELAYED = 0xA5;  // registers of card hdex / 4 through its relay window

inline constexpr std::size_t kIpTextMax = 17;  // dotted-quad text that ipaddr can hold

extern int udpfd;                 // socket in use, -1 until the first open
extern char ipaddr[kIpTextMax + 1];
extern int ipport;                // low 16 bits used
extern sockaddr_in udpsockaddr;   // device endpoint; its port follows the port a reply came from
extern int typeId;
// Selected channel 0-15: TYPE_RELAYED reaches card hdex / 4 (its port is hdex % 4).
extern int hdex;

// What ends an action early. Each is thrown where it is found, after that exchange's own
// message, and caught by the action (to release what it holds) and by the dispatch (to say
// so on standard error and end with status 2).
//
// The device an action was pointed at has answered nothing in this run, or has left three
// exchanges in a row unanswered: no further datagram goes to it.
struct DeviceUnreachable {
  std::string endpoint;  // ip:port
};
// A card's relay gave up: nothing more is written into its relay window in this run.
struct CardUnreachable {
  int card;
};

int udpOpen(const char* ip, int port);
// Drops every datagram waiting on fd.
void drainDatagrams(int fd);
// Waits until deadline for the reply of endpoint's address on fd: a datagram from any other
// address, or shorter than needed, is dropped and the wait goes on. The reply's source port
// becomes endpoint's port. The length received, or nothing when the deadline passed.
std::optional<std::size_t> receiveReply(int fd, sockaddr_in& endpoint, std::uint8_t* buffer, std::size_t size,
                                        std::size_t needed, std::chrono::steady_clock::time_point deadline);
// Send and receive time-outs of 1 second, as every socket of the tool has.
void setOneSecondTimeouts(int fd);
int udpClose(int fd);

// One register exchange with the main board. The result says whether the exchange was
// answered (the device's own protocol has none; the layers above use it to stop early
// instead of polling a device that does not answer).
bool udp_REG64_rd(int addr, std::uint8_t count, std::uint8_t* data);
bool udp_REG64_wt(int addr, std::uint8_t count, const std::uint8_t* data);

// Register access on whichever processor typeId selects; false when nothing was exchanged.
bool REG64_rd(int addr, std::uint8_t count, std::uint8_t* data);
bool REG64_wt(int addr, std::uint8_t count, const std::uint8_t* data);

// Card register access through the relay window of card hdex / 4; false when an exchange
// went unanswered or the relay stayed busy.
bool udp_REG64_rd_child(int addr, std::uint8_t count, std::uint8_t* data);
bool udp_REG64_wt_child(int addr, std::uint8_t count, const std::uint8_t* data);

int udp_checkI2cBusStatus();

// Endpoint set-up shared by every action that takes -i: false (with a one-line message)
// when the IP text does not fit ipaddr.
bool deviceIpFits(const char* ip);
void storeDeviceEndpoint(const char* ip, int port);
// Closes any socket in udpfd, points the endpoint at ip:port and opens udpfd to it. An
// absent IP text ("Please enter the IP of DIVO") or one that does not fit ipaddr ends the
// process with status 1 before anything is sent.
void openDevice(const char* ip, int port);

// The protocol's fixed pauses (relay polls, mailbox waits, the reset pulse) go through here.
void devicePause(unsigned microseconds);

// Seams for harnesses that run the tool's layers in-process against a model of the chassis
// at full speed (the fuzz targets): an exchange function that answers each register request
// in place of the socket (false: no reply), and a pause function in place of usleep.
// Both are unset (the real socket, real pauses) unless a harness sets them.
using DeviceExchange = std::function<bool(const std::uint8_t* request, std::uint8_t* reply)>;
void setDeviceExchange(DeviceExchange exchange);
void setDevicePause(void (*pause)(unsigned microseconds));

// Every exchange or transaction with the device that failed during the run is counted here;
// main turns a non-zero count into exit status 2.
void noteDeviceFailure();
int deviceFailureCount();
void clearDeviceFailures();
