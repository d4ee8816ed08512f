// The device side of one emulated chassis: main-board registers, the card relay windows,
// the capture cards and the mailbox host of every processor. The sockets and the event
// loop that feed it live in emulator.cpp.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "chassis/chassis_types.h"
#include "chassis/channel_stream.h"
#include "chassis/mailbox_host.h"

namespace emu {

using qvr::regdgram::Datagram;

// Decoded one-line text of a register datagram, for the traffic log.
std::string describeRegisterDatagram(const std::uint8_t* bytes, std::size_t len, bool reply);

class Chassis {
 public:
  explicit Chassis(ChassisSetup config);
  Chassis(const Chassis&) = delete;  // its hosts hold callbacks into it
  Chassis& operator=(const Chassis&) = delete;

  // Answers one datagram from client that arrived on link: the reply to send, or nothing
  // for a datagram that breaks the protocol (logged as a violation).
  std::optional<std::vector<std::uint8_t>> handleDatagram(const std::uint8_t* bytes, std::size_t len, Link link,
                                                          const std::string& client, Notes& notes);
  // While a restart runs the chassis answers nothing.
  bool restarting() const { return std::chrono::steady_clock::now() < restartingUntil_; }

  MailboxHost& host(int processor);

  // Answers a datagram on the discovery port: for each port that answers, the datagrams it
  // sends (foreign ones first when that knob is on, then its reply). Empty when the datagram
  // is not the discovery request.
  std::array<std::vector<std::vector<std::uint8_t>>, kLinks> discoveryReplies(const std::uint8_t* bytes,
                                                                               std::size_t len, Notes& notes);
  // The ports' sockets are bound: their addresses go into the network blocks.
  void portsBound();
  // The addresses the network blocks hold for the two ports (taken at a board reset).
  std::array<Address, kLinks> networkBlockAddresses() const;

  const ChassisSetup& config() const { return config_; }
  // The knobs a running chassis takes.
  void setLampWord(std::uint16_t word) { config_.lampWord = word; }
  void setAbsentCards(std::uint8_t bits) {
    config_.absentCards = bits;
    streamsChanged_ = true;
  }
  void setFaults(const Faults& faults) {
    config_.faults = faults;
    frozen_ = false;
    registerAccesses_.clear();
  }
  // Whether Faults::freezeAfterWrites or freezeAtReadAfterWrites was reached: every datagram goes unanswered.
  bool frozen() const { return frozen_; }
  // Memory writes done so far, on every processor.
  unsigned memoryWrites() const { return memoryWrites_; }
  // The units whose settings memory holds and the chassis has not taken: "channel 5" (block
  // written, apply byte not), "stream 3" (record written, update byte not), "network" (blocks
  // written, no board reset since).
  std::vector<std::string> untaken() const;
  // The signal at channel c's input changes (a source plugged, unplugged or switched).
  void setInput(int c, const InputSignal& signal) {
    config_.inputs.at(static_cast<std::size_t>(c)) = signal;
    writeInputRecord(c);
    streamsChanged_ = true;
  }
  // Where a port's socket is bound, at start and after a move.
  void setPortAddress(Link link, const Address& address) { config_.ports[static_cast<std::size_t>(link)] = address; }

  // Counts one reply sent; its number (the first is 1), for Faults::dropEvery.
  unsigned countReply() { return ++repliesSent_; }
  // Whether Faults::dropRegisterReplies names the access the last datagram made.
  bool dropsRegisterReply() const { return dropRegisterReply_; }
  // The board reset pulse ended: the ports are to move to the network blocks' addresses.
  bool boardResetPending() const { return boardResetPending_; }
  void boardResetDone() { boardResetPending_ = false; }
  // Writes of a channel's apply byte so far.
  unsigned appliedCount(int channel) const { return applied_.at(static_cast<std::size_t>(channel)); }

  // The stream each channel sends now, as the settings it took say (the streaming record at
  // its channel update byte, the channel block at its apply byte): one while its record is
  // enabled, its card present and a signal at its input. chassisNumber names the chassis in
  // the picture.
  ChannelStreams channelStreams(int chassisNumber) const;
  // Whether what channelStreams says may have changed since the last call.
  bool takeStreamsChanged() {
    const bool changed = streamsChanged_;
    streamsChanged_ = false;
    return changed;
  }

 private:
  ChassisSetup config_;
  unsigned repliesSent_ = 0;
  std::array<unsigned, 16> applied_{};  // apply-byte writes per channel
  std::array<bool, 16> streamingOn_{};  // the record each channel took enables streaming
  // What each channel took: its streaming record and null-packet byte, its channel block;
  // and how many times it started over.
  std::array<std::array<std::uint8_t, 14>, 16> takenRecord_{};
  std::array<std::uint8_t, 16> takenNullPacket_{};
  std::array<std::array<std::uint8_t, 128>, 16> takenBlock_{};
  std::array<unsigned, 16> generation_{};
  bool streamsChanged_ = true;
  void takeStreamingRecord(int channel);
  void takeChannelBlock(int channel);
  bool boardResetPending_ = false;
  bool frozen_ = false;
  unsigned memoryWrites_ = 0;
  std::map<std::uint32_t, unsigned> registerAccesses_;  // since the faults were set
  bool dropRegisterReply_ = false;
  void countRegisterAccess(std::uint32_t reg);
  std::array<std::uint8_t, 4 * 8> takenNetwork_{};  // the four network blocks at the last board reset
  void takeNetworkBlocks();
  void countMemoryWrite();
  void memoryRead();

  // One card's relay window on the main board and what the card behind it answers.
  struct Relay {
    bool busy = false;          // an access is under way and has not yet read done
    unsigned busyPolls = 0;     // polls left that read busy
    std::array<std::uint8_t, 4> command{};
    std::string commandClient;  // who wrote the command under way
    RegisterBytes data{};
    // Exclusive access enforced: the client whose access the relay serves, when it last
    // touched the window, and the clients shut out since their last write.
    std::string owner;
    std::chrono::steady_clock::time_point ownerSeen{};
    RefusedClients shutOut;
  };
  // How long a refused client stays refused at most: the hold-lapse time (10 s when holds
  // never lapse).
  std::chrono::milliseconds refusedLapse() const;

  void lapseHolds(const std::string& client, Notes& notes);
  RegisterBytes readRegister(std::uint32_t addr, Link link, const std::string& client, Notes& notes);
  void writeRegister(std::uint32_t addr, const std::uint8_t* data, const std::string& client, Notes& notes);
  bool relayRegister(std::uint32_t addr, int& card, bool& isCommand) const;
  RegisterBytes pollRelay(int card);
  bool relayOpenTo(Relay& r, const std::string& client) const;
  void accessOver(const std::string& client);
  bool relayWriteAllowed(int card, bool isCommand, const std::string& client, Notes& notes);
  RegisterBytes relayRead(int card, bool isCommand, const std::string& client, Notes& notes);
  void startRelay(int card, const std::uint8_t* word, const std::string& client, Notes& notes);
  bool cardPresent(int card) const;
  HostBehaviour behaviour(int processor) const;
  void fillCardMemory();
  void fillMainMemory();
  void writeInputRecord(int c);
  std::uint16_t lampWord() const;
  void cardMemoryWritten(int card, std::uint16_t addr, std::uint8_t count, Notes& notes);
  void mainMemoryWritten(std::uint16_t addr, std::uint8_t count, Notes& notes);
  bool resetAsserted_ = false;
  bool restartRequested_ = false;
  std::chrono::steady_clock::time_point restartingUntil_{};
  void restart(Notes& notes);

  MailboxHost mainHost_{"main board"};
  std::array<MailboxHost, kCards> cardHosts_{MailboxHost{"card 0"}, MailboxHost{"card 1"}, MailboxHost{"card 2"},
                                             MailboxHost{"card 3"}};
  std::array<Relay, kCards> relays_{};
};

}  // namespace emu
