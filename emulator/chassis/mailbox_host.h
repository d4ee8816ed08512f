// The serving side of a processor's mailbox: 64 KiB of memory, the four mailbox registers,
// the free/active state machine and the exclusive-access switch.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chassis/chassis_types.h"

namespace emu {

// How a host behaves at this moment, from the chassis's fault knobs.
struct HostBehaviour {
  HostFault fault = HostFault::None;
  unsigned takePolls = 0;
  unsigned workPolls = 0;
  bool exclusiveEnforced = false;
  std::chrono::milliseconds refusedLapse{10000};  // how long a refused client stays refused at most
};

class MailboxHost {
 public:
  explicit MailboxHost(std::string name) : name_(std::move(name)) {}

  static bool isMailboxRegister(std::uint32_t addr);
  RegisterBytes read(std::uint32_t addr, const std::string& client, const HostBehaviour& b, Notes& notes);
  void write(std::uint32_t addr, const std::uint8_t* data, const std::string& client, const HostBehaviour& b,
             Notes& notes);
  // A restart or card reset: idle, exclusive access released, memory kept.
  void reset();
  // Exclusive access enforced: client alone can reach this host from now on (the card relay
  // serves the main board's holder), so the data registers another client loaded and a
  // transaction another client has under way are dropped.
  void reserveFor(const std::string& client, Notes& notes);

  std::array<std::uint8_t, 0x10000> memory{};
  std::string exclusiveHolder;
  std::chrono::steady_clock::time_point holderSeen{};  // the holder's last datagram to the chassis
  // Called after every memory write a transaction makes, for the bytes that act (apply byte,
  // reset bytes) rather than store.
  std::function<void(std::uint16_t addr, std::uint8_t count, Notes& notes)> onMemoryWrite;
  // Called when a transaction reads memory.
  std::function<void()> onMemoryRead;

 private:
  enum class State { Free, Taking, Active, Working };

  bool readsFree(const std::string& client, const HostBehaviour& b);
  void command(const std::uint8_t* word, const std::string& client, const HostBehaviour& b, Notes& notes);
  void acknowledge(const std::uint8_t* word, const std::string& client, const HostBehaviour& b, Notes& notes);
  void work(const std::string& client, Notes& notes);
  void ignore(const std::string& client, const HostBehaviour& b, Notes& notes, std::string text);
  bool wasIgnored(const std::string& client);
  bool dataRegisterWrite(const std::string& client, const HostBehaviour& b, Notes& notes);
  void noteAccess(const std::string& client, const HostBehaviour& b, Notes& notes);

  std::string name_;
  State state_ = State::Free;
  unsigned countdown_ = 0;
  bool stuck_ = false;  // NeverDone: held active after the acknowledge
  std::array<std::uint8_t, 4> command_{};
  std::string commandClient_;  // who gave the command under way
  // Exclusive access enforced: clients whose command the host ignored, and until when it
  // reads busy to them (see ignore()).
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> ignored_;
  // Exclusive access enforced: clients whose data register write the host refused; their next
  // command would carry another client's bytes, so it is ignored too.
  RefusedClients staleData_;
  std::string dataClient_;  // who loaded the data registers for its coming command
  std::chrono::steady_clock::time_point dataSeen_{};
  // When the command client last touched the host. A transaction its client no longer
  // carries on (its relay was shut, it went away) is dropped after kAbandonedAfter, so that it
  // cannot keep the host from every other client for good.
  std::chrono::steady_clock::time_point commandSeen_{};
  std::array<std::uint8_t, 8> staging_{};
};

}  // namespace emu
