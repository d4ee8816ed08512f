// Device discovery: the multicast discovery exchange, the table of discovered chassis and
// the device listing.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qvr/reports.h"
#include "transport/transport.h"

namespace qvr::detail {

struct NetInforEntry {
  char mac[30];       // 02:5a:7e:00:00:01, the key of the table
  char model[20];     // QVR5240
  char ip_100m[20];   // empty while not learned
  char ip_1g[20];
  std::uint16_t port_100m;
  std::uint16_t port_1g;
  std::uint8_t slots[16];  // slot c holds c when channel c exists, 0xFF when it does not
  std::uint16_t slot_count;
};

inline constexpr std::uint8_t kSlotAbsent = 0xFF;

// The chassis one discovery found, one entry per MAC, in the order their first reply came.
// Owned by the action that discovers; a new table is an empty one. It grows with what
// answers, up to kMaxChassis entries: past that a warning, and the rest are not listed.
inline constexpr std::size_t kMaxChassis = 1024;
struct DeviceTable {
  std::vector<NetInforEntry> Net_Infor;
  bool overflowed = false;  // a chassis past kMaxChassis answered
  // MACs that more chassis than one answered with (a port's address heard twice over):
  // their ports cannot be paired by MAC, so each address they answered from is an entry.
  std::set<std::string> sharedMacs;
};


// Sends the discovery request, gathers the replies until the network has been silent for a
// second (two at most), probes every chassis heard at once (within the third second), then
// merges every accepted reply into table. Failures are noted on link, which is left with no
// socket open.
void udpMulticastClinet(DeviceLink& link, DeviceTable& table);

// The byte a probe (a one-byte read of main-board register reg at ip:port) read, or nothing
// when it went unanswered: its time-out line printed and its failure noted on the link.
using ProbeRead = std::function<std::optional<std::uint8_t>(const char* ip, std::uint16_t port, int reg)>;
// Probes one at a time over link, each on a socket of its own, waiting for each reply.
ProbeRead probesOneByOne(DeviceLink& link);
// Lists each address of a shared MAC as an entry of its own, its cards probed at it, with
// one warning per MAC on standard error: a reply only ever adds to the entry of the
// addresses it came from.
void splitSharedMacs(DeviceLink& link, DeviceTable& table);
// The probes merging texts (device texts, in the order their replies came) into table would
// send: the link speed of each port heard, the card presence of each new chassis.
struct ProbeTarget {
  std::string ip;
  std::uint16_t port;
  int reg;
};
std::vector<ProbeTarget> probesFor(const DeviceTable& table, const std::vector<std::string>& texts);
// Sends every probe of targets at once from one socket and gathers their replies until all
// are answered, or until quiet passes without a reply (a chassis that ignores its probes
// costs one quiet wait in all, however many are probed), and never past kProbeCap; what each
// read.
inline constexpr auto kProbeCap = std::chrono::seconds(10);
ProbeRead probeAllAtOnce(DeviceLink& link, const std::vector<ProbeTarget>& targets,
                         std::chrono::steady_clock::duration quiet);
// The discovery request sent to one port's own address, not the group: the main board's
// answer names the chassis (its MAC) as a discovery reply does, and the chassis answers from
// each of its ports, so the other port's live address comes too. Sent when made; answer()
// waits for the asked port's reply, at most a discovery's quiet wait from the send, and takes
// only one from that address that names it, and the register port asked, as its own; the
// other port's is taken when it came
// by then, from the address it names, with the same MAC.
struct Identity {
  std::string mac;
  std::string otherIp;  // the other port's live address and register port; empty: not heard
  std::uint16_t otherPort = 0;
};
class IdentityAsk {
 public:
  IdentityAsk(const char* ip, std::uint16_t port);
  ~IdentityAsk();
  IdentityAsk(const IdentityAsk&) = delete;
  IdentityAsk& operator=(const IdentityAsk&) = delete;
  std::optional<Identity> answer(DeviceLink& link);

 private:
  int fd_ = -1;
  sockaddr_in to_{};
  std::uint16_t port_ = 0;  // the register port asked
  std::chrono::steady_clock::time_point sent_;
};

// A chassis asked directly at ip:port, as discovery probes each chassis it hears: its link
// speed, then its card presence, and who it is (IdentityAsk). When the link-speed probe is
// answered the chassis enters table (its MAC empty when the board did not say it) and the
// result is true; otherwise nothing is added.
bool probeChassisDirectly(DeviceLink& link, DeviceTable& table, const char* ip, std::uint16_t port,
                          bool identify = false);
// Whether table holds a chassis at ip (either port's address).
bool tableHolds(const DeviceTable& table, const char* ip);

// How an action that works on a chassis it was given finds it: by discovery's multicast
// exchange, asking it directly when it is not among the replies; or (--no-discovery) by the
// direct probes alone.
enum class Discovery { Multicast, Direct };
// The table an action on the chassis at ip:port works with. Throws ChassisNotFound when
// the chassis was neither among the replies nor answered its probes. identify: a chassis asked
// directly is asked who it is too (IdentityAsk), for the actions that name it by its MAC.
DeviceTable findChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how, bool identify = false);
// One received discovery reply (64 bytes as received): when it passes the acceptance test
// its device text is merged into the table (probing a new chassis), and the result is true.
bool takeDiscoveryReply(DeviceLink& link, DeviceTable& table, const std::uint8_t* reply);
// Merges one device text "QVR5240:a.b.c.d:port/mac" into the table, probing the port (and a
// new chassis's cards) one by one, or reading what probes already read.
void showNetTuners(DeviceLink& link, DeviceTable& table, char* text);
void showNetTuners(DeviceTable& table, char* text, const ProbeRead& probe);
// The device text of an accepted discovery reply (64 bytes), "QVR5240:a.b.c.d:port/mac".
std::string deviceText(const std::uint8_t* reply);
int get_1000M_or_100M(DeviceLink& link, const char* ip, std::uint16_t port);
int getswitchstatus(DeviceLink& link, const char* ip, std::uint16_t port, NetInforEntry* entry);
// The table as a report: each chassis with its addresses and present channels.
qvr::DeviceList deviceList(const DeviceTable& table);

}  // namespace qvr::detail
