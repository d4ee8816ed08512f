// The device side of one emulated chassis: main-board registers and what they do. The
// sockets and the event loop that feed it live in emulator.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "transport/register_datagram.h"

namespace emu {

using qvr::regdgram::Datagram;

// What the chassis has to say about one datagram, besides its reply.
using Notes = std::vector<std::pair<EventKind, std::string>>;

// Decoded one-line text of a register datagram, for the traffic log.
std::string describeRegisterDatagram(const std::uint8_t* bytes, std::size_t len, bool reply);

class Chassis {
 public:
  Chassis(int index, ChassisConfig config);

  // Answers one datagram that arrived on link: the reply to send, or nothing for a datagram
  // that breaks the protocol (logged as a violation).
  std::optional<Datagram> handleDatagram(const std::uint8_t* bytes, std::size_t len, Link link,
                                         Notes& notes);

  ChassisConfig config;
  unsigned repliesSent = 0;  // counts toward Faults::dropEvery

 private:
  using RegisterBytes = std::array<std::uint8_t, qvr::regdgram::kMaxReadCount>;
  RegisterBytes readRegister(std::uint32_t addr, Link link, Notes& notes);
  void writeRegister(std::uint32_t addr, const std::uint8_t* data, Notes& notes);

  int index_;
};

}  // namespace emu
