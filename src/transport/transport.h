// Register transport: a link to one chassis (its socket, its endpoint, what became of its
// exchanges), the 64-byte register datagrams of the main board, the choice of processor an
// access reaches, and the card relay.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/register_datagram.h"
#include "qvr/device.h"
#include "transport/outcome.h"

namespace qvr::detail {

inline constexpr std::size_t kIpTextMax = 17;  // dotted-quad text an endpoint holds

// Which processor a register access reaches: the main board, or capture card k through its
// relay window on the main board.
using Target = qvr::Target;

// Seam for harnesses that run the tool's layers in-process against a model of the chassis at
// full speed (the fuzz targets): answers each register request in place of the socket
// (false: no reply).
using DeviceExchange = std::function<bool(const std::uint8_t* request, std::uint8_t* reply)>;

// Whether the device of a link has answered at all, and how many of its exchanges in a row
// went unanswered since it last did. Watched only once the link was pointed at the address an
// action was given (openDevice), not while discovery's probes use it.
struct DeviceWatch {
  bool watched = false;
  bool answered = false;
  int unansweredInRow = 0;
};

// What went wrong in one exchange or transaction, and where: the record a run keeps of its
// failures, from which its exit status comes.
using DeviceFailure = qvr::Failure;

// One conversation with a chassis, owned by whoever runs an action: the socket, the endpoint
// (its port follows the port replies come from), the seams a harness may set, and the record
// of what failed. Nothing of it is shared between links.
struct DeviceLink {
  DeviceLink() = default;
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  ~DeviceLink();

  int udpfd = -1;                        // socket in use, -1 until the first open
  char ipaddr[kIpTextMax + 1] = {};      // the address given, as text
  int ipport = 5442;                     // low 16 bits used
  sockaddr_in udpsockaddr{};             // device endpoint
  DeviceExchange exchange;               // unset: the socket
  void (*pause)(unsigned microseconds) = nullptr;  // unset: usleep
  std::vector<DeviceFailure> failures;   // exchanges and transactions that failed, in order
  std::vector<std::string> warnings;     // what the run found odd and went on with (Result::warnings)
  DeviceWatch watch;
  // The header of the last reply taken: a datagram that carries it again, where this
  // exchange's reply carries another, is a late copy of that reply, never this one's.
  std::optional<qvr::regdgram::Header> lastReplyHeader;
  // Whether a reply of this run was one only the chassis's protocol makes (not the request
  // itself): until one was, a reply that repeats its request is checked (NotTheProtocol).
  bool protocolSpoken = false;
  // How long an action waits for exclusive access while another client holds it, retrying
  // every 50-100 ms, before it gives up with ChassisBusy (0: one try).
  std::chrono::milliseconds busyWait{5000};
  // Set while the action holds exclusive access on every processor it reaches: a host then
  // reads free at the start of each of its transactions, unless another client ignored it.
  bool exclusiveHeld = false;
  // What ends an action at its next safe point (stopIfStopped): the tool's signal flag (set
  // by its handler to the signal that came), a library call's cancellation and its deadline.
  const volatile std::sig_atomic_t* signal = nullptr;
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Where the transport and mailbox say what went wrong ("udp_REG64_rd:recvfrom3 time out",
  // " wait for host free timeout!"): standard output, among the report's lines, as the device's
  // own tool prints them.
  std::FILE* messages = stdout;
};

// What ends an action early. Each is thrown where it is found, after that exchange's own
// message, and caught by the action (to release what it holds) and by the dispatch (to say
// so on standard error and end with status 2).
//
// The device an action was pointed at has answered nothing in this run, or has left three
// exchanges in a row unanswered: no further datagram goes to it.
struct DeviceUnreachable {
  std::string endpoint;  // ip:port
  bool unsent = false;   // the last exchange could not even be sent
};
// What answers at the device's endpoint sent a request back as it came, where the chassis's
// reply differs (a write's carries its acknowledgement mark; of reads, an idle mailbox reads
// free): an echo service, not a chassis. Nothing more is sent to it.
struct NotTheProtocol {
  std::string endpoint;  // ip:port
};
// A card's relay gave up: nothing more is written into its relay window in this run.
struct CardUnreachable {
  int card;
};
// A card's relay read busy for the whole of link.busyWait while exclusive access was being
// taken: another client may be using it, or the card does not answer; which, the relay
// cannot tell.
struct RelayBusy {
  int card;
};
// A processor's mailbox host polled to the end of a wait without reaching the state awaited
// (stuck free, stuck active, or its work never done): nothing more goes to that mailbox in
// this run.
struct HostUnreachable {
  Target target;
};
// Another client held exclusive access to the chassis for the whole of link.busyWait.
struct ChassisBusy {
  std::string endpoint;  // ip:port
};
// While this run held exclusive access, a host read busy at the start of one of its
// transactions: another client's transaction came in between (the chassis does not enforce
// exclusive access), and what this run reads or writes from there on cannot be trusted.
struct ChassisShared {
  std::string endpoint;  // ip:port
};
// The chassis given was not among discovery's replies and did not answer its probes.
struct ChassisNotFound {
  std::string endpoint;  // ip:port
  bool discovered = true;  // discovery ran first (else only the probes asked)
};
// Throws Interrupted (with what) at a safe point when a signal came, or the call link serves
// was cancelled or ran out of time.
void stopIfStopped(const DeviceLink& link, std::string what = {});
// Whether stopIfStopped would throw.
bool stopped(const DeviceLink& link);
// Runs body and tells what ended it early, when one of the ends above (or an interrupt) did:
// the one place those ends become stops.
std::optional<qvr::Stop> runUntilStopped(const std::function<void()>& body);
// The endpoint an action was given, "ip:port".
std::string deviceEndpointText(const DeviceLink& link);
// The device of link, by the endpoint it was last talked to at.
DeviceUnreachable unreachable(const DeviceLink& link);

// Points link's endpoint at ip:port and returns a new socket for it (0 when none could be
// made); the caller stores it in link.udpfd. A link opened so is not watched.
int udpOpen(DeviceLink& link, const char* ip, int port);
// Drops every datagram waiting on fd.
void drainDatagrams(int fd);
// What one wait for a datagram came to: a datagram (its length and sender), nothing (the
// deadline passed, or a signal came: the caller looks at the time and its own flags), or a
// socket that failed.
struct Received {
  enum class Kind { Datagram, Nothing, Failed };
  Kind kind = Kind::Nothing;
  std::size_t length = 0;
  sockaddr_in from{};
};
// Waits until deadline for one datagram on fd, into buffer, cleared first.
Received receiveDatagram(int fd, std::uint8_t* buffer, std::size_t size,
                         std::chrono::steady_clock::time_point deadline);
// Waits until deadline for the reply of endpoint's address on fd: a datagram from any other
// address, or shorter than needed, is dropped and the wait goes on. The reply's source port
// becomes endpoint's port. The length received, or nothing when the deadline passed.
std::optional<std::size_t> receiveReply(int fd, sockaddr_in& endpoint, std::uint8_t* buffer, std::size_t size,
                                        std::size_t needed, std::chrono::steady_clock::time_point deadline);
// Send and receive time-outs of 1 second, as every socket of the tool has.
void setOneSecondTimeouts(int fd);
int udpClose(int fd);

// One register exchange with the main board: answered (Done), not sent (SendFailed, or
// Refused for a write over 60 bytes), or unanswered (NoAnswer). The device's own protocol
// has no result; the layers above use it to stop early instead of polling a device that
// does not answer.
qvr::Outcome udp_REG64_rd(DeviceLink& link, int addr, std::uint8_t count, std::uint8_t* data);
qvr::Outcome udp_REG64_wt(DeviceLink& link, int addr, std::uint8_t count, const std::uint8_t* data);

// What a register read of addr that could not be sent (sent false) or went unanswered leaves
// behind, as udp_REG64_rd leaves it (its line, the failure noted): for the probes discovery
// sends all at once. SendFailed or NoAnswer.
qvr::Outcome noteFailedRead(DeviceLink& link, int addr, bool sent);

// Register access on the target processor: what the exchange (or the relayed access) came to.
qvr::Outcome REG64_rd(DeviceLink& link, Target target, int addr, std::uint8_t count, std::uint8_t* data);
qvr::Outcome REG64_wt(DeviceLink& link, Target target, int addr, std::uint8_t count, const std::uint8_t* data);

// Card register access through the relay window of card: Refused for a count the relay
// cannot carry, else what its first failed exchange came to. A relay that stays busy throws
// CardUnreachable.
qvr::Outcome udp_REG64_rd_child(DeviceLink& link, int card, int addr, std::uint8_t count, std::uint8_t* data);
qvr::Outcome udp_REG64_wt_child(DeviceLink& link, int card, int addr, std::uint8_t count, const std::uint8_t* data);
// One poll of card's relay: whether it reads busy (false when the poll went unanswered).
// Nothing is written: a relay that reads busy must not be given a new command.
bool relayReadsBusy(DeviceLink& link, int card);

int udp_checkI2cBusStatus(DeviceLink& link);

// Whether the IP text fits an endpoint (the caller refused a longer one before).
bool deviceIpFits(const char* ip);
void storeDeviceEndpoint(DeviceLink& link, const char* ip, int port);
// Closes link's socket, points it at ip:port, opens its socket and watches the device. An
// absent IP text ("Please enter the IP of DIVO") or one that does not fit ends the process
// with status 1 before anything is sent.
void openDevice(DeviceLink& link, const char* ip, int port);

// The protocol's fixed pauses (relay polls, mailbox waits, the reset pulse) go through here.
void devicePause(DeviceLink& link, unsigned microseconds);

// A failed exchange or transaction, recorded on its link: a run with any ends with status 2.
void noteDeviceFailure(DeviceLink& link, DeviceFailure failure);

}  // namespace qvr::detail
