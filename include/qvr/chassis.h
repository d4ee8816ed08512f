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
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "qvr/device.h"
#include "qvr/document.h"
#include "qvr/reports.h"
#include "qvr/settings.h"
#include "qvr/version.h"

namespace qvr {
inline namespace v1 {

// A chassis's configuration as one document (qvr/document.h), and how a commit is made.
using ChassisConfig = doc::Document;
struct CommitOptions {
  bool dryRun = false;       // say what would be written, and write nothing
  bool withNetwork = false;  // write the network keys of a document checked out from another chassis
};

// What a call came to: its value (whole when the call completed), the exchanges and
// transactions that failed, and why it stopped early.
template <typename T>
struct Result {
  T value{};
  std::vector<Failure> failures;
  std::vector<Stop> stops;
  bool ok() const { return failures.empty() && stops.empty(); }
};
struct Nothing {};

class Chassis {
 public:
  // The chassis at ip (a dotted IPv4 address) and port. Throws std::invalid_argument when ip
  // is not one. Messages the device's protocol prints along the way (time-outs and the like)
  // go to messages; nullptr drops them.
  explicit Chassis(const std::string& ip, std::uint16_t port = 5442, std::FILE* messages = nullptr);
  ~Chassis();
  // A moved-from Chassis only takes assignment and destruction: its calls throw
  // std::logic_error.
  Chassis(Chassis&&) noexcept;
  Chassis& operator=(Chassis&&) noexcept;

  const std::string& ip() const;
  std::uint16_t port() const;

  // How long a call waits, retrying every 50-100 ms, while another client holds exclusive
  // access to the chassis, before it stops with Stop::Kind::Busy (default 5 s; 0: one try).
  void setExclusiveWait(std::chrono::milliseconds wait);
  // How long each call may take (0, the default: as long as its exchanges take), and a token
  // whose stop request ends the calls under way and to come. Either ends a call at its next
  // safe point (between reads, between writes, in a wait for another client), within about a
  // second, with exclusive access released and Stop::Kind::TimedOut or Cancelled saying what
  // was written and what was not.
  void setCallTimeout(std::chrono::milliseconds timeout);
  void setStopToken(std::stop_token stop);
  // Whether the table calls (streamingTable, applyStreaming, networkSettings) first run the
  // multicast discovery (default), or ask the chassis at ip and port directly.
  void setDiscovery(bool multicast);

  Result<Lamps> lamps();
  Result<NetworkSettings> networkSettings();
  Result<StreamingTable> streamingTable();
  // The channel report of channel 0-15 (std::out_of_range otherwise).
  Result<ChannelReport> channel(int channel);
  // Writes what settings give (std::invalid_argument when something cannot be written as
  // given), makes the channel apply it, and reads the channel back. Nothing is written
  // unless the main board and the card both granted exclusive access.
  Result<ChannelReport> writeChannel(int channel, const ChannelSettings& settings);
  // The channel's defaults (its name from its MAC), then settings over them.
  Result<ChannelReport> loadDefaults(int channel, const ChannelSettings& settings = {});
  // Writes the four network blocks and resets the board, which then takes the addresses.
  Result<Nothing> applyNetwork(const NetworkConfig& config);
  // Writes and applies each section (channel 0-15, at most 16; std::invalid_argument
  // otherwise) under exclusive access, then reads the streaming table.
  Result<StreamingTable> applyStreaming(const StreamingConfig& config);
  // The chassis document: all of it (checkout: the network, every channel of the cards
  // present and every streaming record, the four cards read at once); the keys of document
  // that the chassis holds otherwise (diff); and those keys written, each channel and record
  // once, the network last, and read back (commit; a dry run writes nothing). A document
  // the chassis's state makes unwritable (an advanced value for a channel in auto mode) stops
  // the commit with Stop::Kind::ChannelRefused before anything is written.
  Result<doc::Document> checkout();
  Result<std::vector<doc::Difference>> diff(const doc::Document& document);
  Result<doc::CommitResult> commit(const ChassisConfig& config, CommitOptions options);
  Result<doc::CommitResult> commit(const ChassisConfig& config, bool dryRun = false) {
    return commit(config, CommitOptions{dryRun});
  }
  Result<Nothing> restart();
  Result<Nothing> resetCard(int card);        // 0-3
  Result<Nothing> resetChannel(int channel);  // 0-15

 private:
  struct State;
  // The state of a Chassis that was not moved from; std::logic_error for one that was.
  State& live() const;
  std::unique_ptr<State> state_;
};

// How one call runs, where the call takes it: how long it may take (0: as long as its
// exchanges take), a token whose stop request ends it at its next safe point (Stop::Kind::
// TimedOut or Cancelled), and where the protocol's messages go (nullptr: nowhere).
struct CallOptions {
  std::chrono::milliseconds timeout{0};
  std::stop_token stop;
  std::FILE* messages = nullptr;
};

// The chassis that answer the discovery request on the LAN within three seconds.
Result<DeviceList> discover(std::FILE* messages = nullptr);
Result<DeviceList> discover(const CallOptions& options);

// Reads and checks a network or streaming configuration file; throws std::invalid_argument
// naming the path, the line and the problem when it is not accepted.
NetworkConfig readNetworkConfig(const std::string& path);
StreamingConfig readStreamingConfig(const std::string& path);

}  // namespace v1
}  // namespace qvr
