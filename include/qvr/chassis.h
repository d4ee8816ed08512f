// A chassis on the network, by address and port: its reports as values, its settings written
// from values, its restart and resets, and the discovery of the chassis on the LAN.
//
// Each call is one conversation of its own (its own socket). Calls on one chassis address
// (ip and port) take turns, whichever Chassis objects and threads they come from: the library
// holds one lock per address for the length of a call, since the chassis's mailbox serves one
// transaction at a time. Calls on different addresses run at once. A call never hangs: a
// device that does not answer ends it after one exchange's time-out, and a chassis another
// process holds ends it with Stop::Kind::Busy after the exclusive-access wait.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qvr/device.h"
#include "qvr/document.h"
#include "qvr/reports.h"
#include "qvr/settings.h"
#include "qvr/version.h"

namespace qvr {
inline namespace v1 {

// A chassis's configuration as one document (qvr/document.h), and how a commit is made.
struct CommitOptions {
  bool dryRun = false;       // say what would be written, and write nothing
  bool withNetwork = false;  // write the network keys of a document checked out from another chassis
};

// What a call tells as it reads: each part of a report as soon as it was read, before the
// next is asked for (the tool prints them so: what the protocol says while the next part is
// read follows the part it comes after). The parts are named in qvr/reports.h.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void part(const Lamps&) {}
  virtual void part(const NetworkSettings&, NetworkPart) {}
  virtual void part(const StreamingTable&, TablePart) {}
  virtual void part(const ChannelReport&, ChannelPart) {}
};

// Where the protocol's messages go: each piece of text as the engine prints it ("udp_REG64_rd:
// recvfrom3 time out\n", "Reset successfully\n"), in order, from the thread of the call (one
// piece at a time, the four cards' threads of a commit included). It must not throw.
using MessageSink = std::function<void(std::string_view text)>;

// How calls run: given to the Chassis's constructor for all its calls, and to a call for that
// call alone. Each option a call is given overrides the Chassis's; the stop tokens of both
// count.
struct CallOptions {
  // How long the call may take (0: as long as its exchanges take). It ends at its next safe
  // point (between reads, between writes, in a wait for another client), within about a
  // second, with exclusive access released and Stop::Kind::TimedOut saying what was written.
  std::optional<std::chrono::milliseconds> timeout;
  // A stop request ends the call the same way, with Stop::Kind::Cancelled.
  std::stop_token stop;
  // How long the call waits, retrying every 50-100 ms, while another client holds exclusive
  // access, before it stops with Stop::Kind::Busy (default 5 s; 0: one try).
  std::optional<std::chrono::milliseconds> exclusiveWait;
  // Whether the call first runs the multicast discovery, or asks the chassis at its address
  // directly. Unset: the table calls (streamingTable, applyStreaming, networkSettings)
  // discover, the document's calls (checkout, diff, commit) ask directly.
  std::optional<bool> discovery;
  // Where the protocol's messages go: the lines the tool prints. Empty: the Chassis's
  // (nowhere by default).
  MessageSink messages;
  Progress* progress = nullptr;
  // A flag a signal handler sets to the signal's number: the call ends at its next safe
  // point with Stop::Kind::Interrupted, exclusive access released. (A stop token cannot be
  // requested from a signal handler; a flag can.)
  const volatile std::sig_atomic_t* signal = nullptr;
  // The folder of this host's intent journal, where commit, writeChannel, applyNetwork and
  // applyStreaming note each unit (a
  // channel's settings and apply, a streaming record and its update, the network blocks and
  // the board reset) before its first write and clear it once the chassis took it; the next
  // commit, writeChannel, applyNetwork or applyStreaming completes what a run that died left.
  // Unset: $XDG_STATE_HOME/qvr, else ~/.local/state/qvr; empty: no journal.
  std::optional<std::string> stateDirectory;
};


class Chassis {
 public:
  // The chassis at ip (a dotted IPv4 address) and port (1-65535), with the options its calls
  // take unless a call says otherwise. Throws std::invalid_argument when ip is not an address
  // or port is out of range (never cut to 16 bits): check text a user gave with parseIpv4
  // first.
  explicit Chassis(const std::string& ip, int port = 5442, CallOptions defaults = {});
  ~Chassis();
  // A moved-from Chassis only takes assignment and destruction: its calls throw
  // std::logic_error.
  Chassis(Chassis&&) noexcept;
  Chassis& operator=(Chassis&&) noexcept;

  const std::string& ip() const;
  int port() const;

  // Calls on channels take 0-15, on cards 0-3; another number, like a value that cannot be
  // written as given, is refused with Stop::Kind::InputRefused before anything is sent.
  Result<Lamps> lamps(const CallOptions& options = {});
  Result<NetworkSettings> networkSettings(const CallOptions& options = {});
  Result<StreamingTable> streamingTable(const CallOptions& options = {});
  Result<ChannelReport> channel(int channel, const CallOptions& options = {});
  // Writes what settings give, makes the channel apply it, and reads the channel back.
  // Nothing is written unless the main board and the card both granted exclusive access.
  Result<ChannelReport> writeChannel(int channel, const ChannelSettings& settings, const CallOptions& options = {});
  // The channel's defaults (its name from its MAC), then settings over them.
  Result<ChannelReport> loadDefaults(int channel, const ChannelSettings& settings = {},
                                     const CallOptions& options = {});
  // Writes the four network blocks and resets the board, which then takes the addresses.
  // A block that does not hold what was written stops it (Stop::Kind::BlockNotApplied) and
  // the board keeps its addresses.
  Result<Nothing> applyNetwork(const NetworkConfig& config, const CallOptions& options = {});
  // Writes and applies each section under exclusive access, then reads the streaming table.
  Result<StreamingTable> applyStreaming(const StreamingConfig& config, const CallOptions& options = {});
  // The chassis document: all of it (checkout: the network, every channel of the cards
  // present and every streaming record, the four cards read at once; sections it could not
  // read named by Stop::Kind::Incomplete); the keys of document that the chassis holds
  // otherwise (diff; sections not read are not compared, and named the same way); and those
  // keys written, each channel and record once, the network last, and read back (commit; a
  // dry run writes nothing). A document that cannot be written as it is (a value the
  // chassis would store otherwise, an advanced value for a channel in auto mode) stops the
  // commit with Stop::Kind::InputRefused before anything is written.
  Result<doc::Document> checkout(const CallOptions& options = {});
  // diff says exactly what commit with the same CommitOptions would write: another chassis's
  // network is left out (a warning says so) unless how.withNetwork; units written and not
  // taken (an earlier run's, or network blocks the board has not taken) are Stop::Kind::Unfinished.
  Result<std::vector<doc::Difference>> diff(const doc::Document& document, const CallOptions& options = {});
  Result<std::vector<doc::Difference>> diff(const doc::Document& document, CommitOptions how,
                                            const CallOptions& options = {});
  Result<doc::CommitResult> commit(const doc::Document& document, CommitOptions how, const CallOptions& options = {});
  Result<doc::CommitResult> commit(const doc::Document& document, bool dryRun = false) {
    return commit(document, CommitOptions{dryRun});
  }
  // The chassis at a glance (qvr/reports.h ChassisHealth), asked directly, under one hold
  // as short as what it reads; busy, the parts that need no hold.
  Result<ChassisHealth> health(const CallOptions& options = {}) { return health(HealthRead{}, options); }
  Result<ChassisHealth> health(HealthRead what, const CallOptions& options = {});
  Result<Nothing> restart(const CallOptions& options = {});
  Result<Nothing> resetCard(int card, const CallOptions& options = {});
  Result<Nothing> resetChannel(int channel, const CallOptions& options = {});

 private:
  struct State;
  // The state of a Chassis that was not moved from; std::logic_error for one that was.
  State& live() const;
  std::unique_ptr<State> state_;
};

// The chassis that answer the discovery request on the LAN (a second of quiet ends its
// gathering, two seconds at most, and its probes, ten at most) (the
// options' time-out, stop token, signal and messages count; discovery asks no chassis for
// exclusive access).
Result<DeviceList> discover(const CallOptions& options = {});

// An IPv4 address as exactly four decimal octets ("127.0.0.1"; never "127.1" or
// "2130706434"), or nothing.
std::optional<Ipv4> parseIpv4(const std::string& text);

// Reads and checks a network or streaming configuration file whole, before anything is sent:
// Stop::Kind::FileRefused names the path, the line and the problem when it is not accepted.
Result<NetworkConfig> readNetworkConfig(const std::string& path);
Result<StreamingConfig> readStreamingConfig(const std::string& path);

}  // namespace v1
}  // namespace qvr
