// The main board's register map: what a read and a write of each register do, as the
// datasheet's register table says.
#include "chassis/chassis.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/main_board_registers.h"

namespace emu {

namespace {

// Main-board registers (the register map: protocol/main_board_registers.h).
constexpr auto kCardPresenceReg = static_cast<std::uint32_t>(qvr::mainboard::kCardPresenceReg);
constexpr auto kLinkSpeedReg = static_cast<std::uint32_t>(qvr::mainboard::kLinkSpeedReg);
constexpr auto kLampReg = static_cast<std::uint32_t>(qvr::mainboard::kLampReg);
constexpr auto kBusStatusReg = static_cast<std::uint32_t>(qvr::mainboard::kBusStatusReg);
constexpr auto kRestartReg = static_cast<std::uint32_t>(qvr::mainboard::kRestartReg);
using qvr::mainboard::kBusFree;
using qvr::mainboard::kRestartWord;

}  // namespace

// Relay registers go to relayRead before accessOver runs, so only reads of the main board's own
// registers reach accessOver. Mailbox registers are then served by the main host under the main
// board's fault behaviour. Every other address comes from the switch below, and value starts
// zeroed, so any byte a case leaves alone reads 0.
RegisterBytes Chassis::readRegister(std::uint32_t addr, Link link, const std::string& client, Notes& notes) {
  RegisterBytes value{};
  int card = 0;
  bool isCommand = false;
  if (relayRegister(addr, card, isCommand)) return relayRead(card, isCommand, client, notes);
  accessOver(client);
  if (MailboxHost::isMailboxRegister(addr)) return mainHost_.read(addr, client, behaviour(kMainBoard), notes);
  switch (addr) {
    case kCardPresenceReg:
      value[0] = config_.absentCards;
      break;
    case kLinkSpeedReg:
      // A linkSpeed fault of 0 or more is reported as it stands. A negative one leaves the real
      // link showing: G1 reads 1 and any other link reads 0. For example, linkSpeed -1 on G1 gives
      // 01 00 00 00 00 00 00 00.
      value[0] = config_.faults.linkSpeed >= 0 ? static_cast<std::uint8_t>(config_.faults.linkSpeed)
                                              : (link == Link::G1 ? 1 : 0);
      break;
    case kLampReg:
      // The lamp word goes big-endian into the first two bytes; the other six stay zero.
      qvr::putUInt16BE(value.data(), lampWord());
      break;
    case kBusStatusReg:
      // All eight bytes read free, on every read.
      value.fill(kBusFree);
      break;
    default:
      notes.emplace_back(EventKind::Note, "read of unknown register " + registerName(addr) + ": zeros");
  }
  return value;
}

void Chassis::writeRegister(std::uint32_t addr, const std::uint8_t* data, const std::string& client,
                            Notes& notes) {
  int card = 0;
  bool isCommand = false;
  // This matches readRegister: accessOver runs for every register except the card relay ones.
  // relayRegister is asked again below because card and isCommand are filled in by it.
  if (!relayRegister(addr, card, isCommand)) accessOver(client);
  if (relayRegister(addr, card, isCommand)) {
    Relay& r = relays_[static_cast<std::size_t>(card)];
    // A refused relay write returns here, with the relay's data and command left untouched.
    if (!relayWriteAllowed(card, isCommand, client, notes)) return;
    if (isCommand) {
      startRelay(card, data, client, notes);
    } else {
      // Only the client whose command is under way is flagged for writing data while busy. In
      // either case the bytes are still copied, and data must hold at least r.data.size() bytes.
      if (r.busy && r.commandClient == client) {
        notes.emplace_back(EventKind::Violation, "card " + std::to_string(card) + " relay data written while busy");
      }
      std::copy_n(data, r.data.size(), r.data.begin());
    }
    return;
  }
  if (MailboxHost::isMailboxRegister(addr)) {
    mainHost_.write(addr, data, client, behaviour(kMainBoard), notes);
    return;
  }
  switch (addr) {
    // Writes here are accepted and dropped, so reads keep reporting the bus free.
    case kBusStatusReg:  // the bus-status check clears it first; the bus stays free
      break;
    case kRestartReg:
      // The restart is only requested when all eight bytes equal the restart word; any other value
      // changes nothing.
      if (std::memcmp(data, kRestartWord, 8) == 0) {
        restartRequested_ = true;
      } else {
        notes.emplace_back(EventKind::Note, "write to the restart register without the restart word: ignored");
      }
      break;
    case kCardPresenceReg:  // written, it is the board reset: FF FF FF FF asserts, 00 .. releases
      // Only the first byte decides. 0xFF asserts the reset, and 0x00 releases it only if it was
      // asserted. A 0x00 with no reset asserted falls through to the ignored case below.
      if (data[0] == 0xFF) {
        resetAsserted_ = true;
        notes.emplace_back(EventKind::Note, "board reset asserted");
      } else if (data[0] == 0x00 && resetAsserted_) {
        resetAsserted_ = false;
        boardResetPending_ = true;
        takeNetworkBlocks();
        notes.emplace_back(EventKind::Note, "board reset released: taking the addresses of the network blocks");
      } else {
        notes.emplace_back(EventKind::Note, "board reset register written " + hexBytes(data, 4) + ": ignored");
      }
      break;
    default:
      notes.emplace_back(EventKind::Note, "write to unknown register " + registerName(addr) + ": ignored");
  }
}

}  // namespace emu
