// Small types shared by the parts of an emulated chassis.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chassis/chassis_setup.h"
#include "protocol/register_datagram.h"

namespace emu {

// The 8 bytes a register read delivers (reply bytes 4-11).
using RegisterBytes = std::array<std::uint8_t, qvr::regdgram::kMaxReadCount>;

// What the chassis has to say about one datagram besides its reply, in order.
using Notes = std::vector<std::pair<EventKind, std::string>>;

std::string hexBytes(const std::uint8_t* p, std::size_t n);
std::string registerName(std::uint32_t addr);
// Writes the dotted address text as four bytes, first octet first.
void putIp(std::uint8_t* at, const std::string& text);

// Clients a host or a relay window refused, each kept until it writes again, for at most its
// lapse (then forgotten, as a hold is), and never more than kMax at once (the oldest
// forgotten first): a stream of refused strangers costs a bounded few kilobytes.
class RefusedClients {
 public:
  static constexpr std::size_t kMax = 256;
  using Clock = std::chrono::steady_clock;

  void add(const std::string& client, Clock::time_point now) {
    remove(client);
    if (entries_.size() >= kMax) entries_.erase(entries_.begin());
    entries_.emplace_back(client, now);
  }
  void remove(const std::string& client) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == client; }),
                   entries_.end());
  }
  // Whether client is refused now; entries older than lapse are forgotten first.
  bool contains(const std::string& client, Clock::time_point now, std::chrono::milliseconds lapse) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return now - e.second > lapse; }),
                   entries_.end());
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == client; });
  }
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::vector<std::pair<std::string, Clock::time_point>> entries_;
};

}  // namespace emu
