// The card relay windows: two main-board registers per card through which an access reaches
// a card's registers, and who may use a window while another client holds the chassis.
#include "chassis/chassis.h"

#include <algorithm>
#include <chrono>

#include "protocol/byte_order.h"
#include "protocol/relay_window.h"

namespace emu {

namespace {

namespace relay = qvr::relay;

constexpr std::uint8_t kRelayDirectionBit = 0x80;  // cleared in byte 0 once the relay is done

}  // namespace

bool Chassis::relayRegister(std::uint32_t addr, int& card, bool& isCommand) const {
  for (int c = 0; c < relay::kCards; ++c) {
    if (addr == static_cast<std::uint32_t>(relay::commandRegister(c)) ||
        addr == static_cast<std::uint32_t>(relay::dataRegister(c))) {
      card = c;
      isCommand = addr == static_cast<std::uint32_t>(relay::commandRegister(c));
      return true;
    }
  }
  return false;
}

// With exclusive access enforced the relay windows belong to the client holding the main
// board, and a window serves one client's access at a time (from its first write until it
// polls a write done or reads a read's data): the window holds one data word, and another
// client's access in between would hand one client's bytes to the other's access. An access
// left unfinished gives the window up after kRelayOwnerLapse.
constexpr auto kRelayOwnerLapse = std::chrono::milliseconds(100);
constexpr long kRelayRefusedLapseMs = 2000;

bool Chassis::relayOpenTo(Relay& r, const std::string& client) const {
  // The holder of the main board takes the window over even from an access under way.
  const std::string& holder = mainHost_.exclusiveHolder;
  if (!holder.empty()) return holder == client;
  if (!r.owner.empty() && r.owner != client && std::chrono::steady_clock::now() - r.ownerSeen > kRelayOwnerLapse) {
    r.owner.clear();
  }
  return r.owner.empty() || r.owner == client;
}

// A client that talks to a register outside the relay windows has given up its refused access
// (a relayed access is the window's registers alone): its polls read the relays as they are.
void Chassis::accessOver(const std::string& client) {
  for (Relay& r : relays_) r.shutOut.remove(client);
}

// A write the window does not take shuts its client out: its polls read busy until it
// writes again, so its access runs out instead of finishing on another client's work.
bool Chassis::relayWriteAllowed(int card, bool isCommand, const std::string& client, Notes& notes) {
  if (!config_.faults.exclusiveEnforced) return true;
  Relay& r = relays_[static_cast<std::size_t>(card)];
  r.shutOut.remove(client);
  if (!relayOpenTo(r, client)) {
    notes.emplace_back(EventKind::Violation, "card " + std::to_string(card) + " relay " +
                                                 (isCommand ? "command" : "data") + " written by " + client +
                                                 " while it serves " +
                                                 (mainHost_.exclusiveHolder.empty() ? r.owner : mainHost_.exclusiveHolder) +
                                                 ": ignored");
    r.shutOut.add(client, std::chrono::steady_clock::now());
    return false;
  }
  r.owner = client;
  r.ownerSeen = std::chrono::steady_clock::now();
  if (client == mainHost_.exclusiveHolder) cardHosts_[static_cast<std::size_t>(card)].reserveFor(client, notes);
  return true;
}

RegisterBytes Chassis::relayRead(int card, bool isCommand, const std::string& client, Notes& notes) {
  Relay& r = relays_[static_cast<std::size_t>(card)];
  const bool guarded = config_.faults.exclusiveEnforced;
  if (guarded) {
    // A refused access runs out within the client's relay wait (100 polls, a fraction of a
    // second); past twice the longest such wait a poll reads the relay as it is again.
    const auto lapse = std::min(refusedLapse(), std::chrono::milliseconds(kRelayRefusedLapseMs));
    const bool shutOut = r.shutOut.contains(client, std::chrono::steady_clock::now(), lapse);
    if (shutOut || !relayOpenTo(r, client)) {
      RegisterBytes busy{};
      busy[0] = relay::kBusy;
      return isCommand ? busy : RegisterBytes{};
    }
    r.ownerSeen = std::chrono::steady_clock::now();
  }
  if (isCommand) {
    RegisterBytes value = pollRelay(card);
    // A write is over once it reads done; a read once its data has been read.
    if (guarded && !r.busy && r.command[0] == relay::kWrite) r.owner.clear();
    return value;
  }
  if (r.busy) notes.emplace_back(EventKind::Violation, "card " + std::to_string(card) + " relay data read while busy");
  if (guarded && r.command[0] == relay::kRead) r.owner.clear();
  return r.data;
}

// A relayed access runs on the card at once; the relay then reads busy for relayBusyPolls
// polls (for good when the card is absent or the relay is stuck) before it reads done.
void Chassis::startRelay(int card, const std::uint8_t* word, const std::string& client, Notes& notes) {
  Relay& r = relays_[static_cast<std::size_t>(card)];
  const std::string name = "card " + std::to_string(card) + " relay";
  // A client that writes a new command while its own access still reads busy breaks the
  // protocol (a slow card could carry out the wrong one). An access whose client has gone
  // (another process's, given up) is simply replaced.
  if (r.busy && r.commandClient == client) notes.emplace_back(EventKind::Violation, name + " command written while busy");
  r.commandClient = client;
  std::copy_n(word, r.command.size(), r.command.begin());
  r.busy = true;
  r.busyPolls = config_.faults.relayBusyPolls;
  if (!cardPresent(card) || config_.faults.relayAlwaysBusy) return;  // nothing answers behind it

  const std::uint32_t cardReg = qvr::getUInt16BE(&r.command[2]);
  countRegisterAccess(cardReg);
  const bool read = r.command[0] == relay::kRead;
  if (!read && r.command[0] != relay::kWrite) {
    notes.emplace_back(EventKind::Violation, name + " command " + hexBytes(word, 4) + ": unknown direction");
    return;
  }
  MailboxHost& h = cardHosts_[static_cast<std::size_t>(card)];
  if (!MailboxHost::isMailboxRegister(cardReg)) {
    notes.emplace_back(EventKind::Note, name + ": unknown card register " + registerName(cardReg));
    if (read) r.data.fill(0);
    return;
  }
  if (read) {
    r.data = h.read(cardReg, client, behaviour(card), notes);
  } else {
    h.write(cardReg, r.data.data(), client, behaviour(card), notes);
  }
}

RegisterBytes Chassis::pollRelay(int card) {
  Relay& r = relays_[static_cast<std::size_t>(card)];
  RegisterBytes value{};
  const bool stuck = !cardPresent(card) || config_.faults.relayAlwaysBusy;
  if (r.busy && (stuck || r.busyPolls > 0)) {
    if (!stuck) --r.busyPolls;
    value[0] = relay::kBusy;
    return value;
  }
  r.busy = false;
  if (config_.faults.relayDoneWord != 0) {
    qvr::putUInt32BE(value.data(), config_.faults.relayDoneWord);
    return value;
  }
  std::copy(r.command.begin(), r.command.end(), value.begin());
  value[0] = static_cast<std::uint8_t>(value[0] & ~kRelayDirectionBit);
  return value;
}

}  // namespace emu
