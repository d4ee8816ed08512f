// Card relay: one access to a capture-card register becomes a short sequence of main-board
// register exchanges on the card's relay window.
#include <unistd.h>

#include <array>
#include <cstdio>

#include "protocol/byte_order.h"
#include "protocol/relay_window.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace relay = qvr::relay;

constexpr useconds_t kRelayPollSleepUs = 2000;

int RELAY_CMD_REG(int card) { return relay::commandRegister(card); }
int RELAY_DATA_REG(int card) { return relay::dataRegister(card); }

using CommandWord = std::array<std::uint8_t, 4>;

CommandWord relayCommand(std::uint8_t direction, int addr) {
  CommandWord word{direction, 0, 0, 0};
  qvr::putUInt16BE(&word[2], static_cast<std::uint16_t>(addr));
  return word;
}

qvr::Outcome writeWord(DeviceLink& link, int reg, const CommandWord& word) {
  return udp_REG64_wt(link, reg, static_cast<std::uint8_t>(word.size()), word.data());
}

// Polls RELAY_CMD_REG into word until byte 0 stops reading busy; only polls 1-99 can end
// the wait. A poll that goes unanswered ends the access at once as failed: the relay's
// state is then unknown, and polling a card that cannot be reached only costs time.
qvr::Outcome waitRelayDone(DeviceLink& link, int card, CommandWord& word) {
  int polls = 0;
  do {
    const qvr::Outcome poll = udp_REG64_rd(link, RELAY_CMD_REG(card), static_cast<std::uint8_t>(word.size()), word.data());
    if (!poll) return poll;
    devicePause(link, kRelayPollSleepUs);
    ++polls;
  } while (polls <= relay::kPollLimit - 1 && word[0] == relay::kBusy);
  if (polls >= relay::kPollLimit) {
    // The card never answered its relay. A relay that still reads busy must not be given a
    // new command (a slow card could then carry out the wrong one): the card is left alone
    // for the rest of the run.
    noteDeviceFailure(link, {DeviceFailure::Kind::RelayGaveUp, Target::captureCard(card), RELAY_CMD_REG(card)});
    throw CardUnreachable{card};
  }
  return qvr::Outcome::Done;
}

}  // namespace

bool relayReadsBusy(DeviceLink& link, int card) {
  CommandWord word{};
  if (!udp_REG64_rd(link, RELAY_CMD_REG(card), static_cast<std::uint8_t>(word.size()), word.data())) return false;
  return word[0] == relay::kBusy;
}

qvr::Outcome udp_REG64_rd_child(DeviceLink& link, int card, int addr, std::uint8_t count, std::uint8_t* data) {
  if (count == 0 || count > relay::kMaxCount) return qvr::Outcome::Refused;
  CommandWord word = relayCommand(relay::kRead, addr);
  if (const qvr::Outcome o = writeWord(link, RELAY_CMD_REG(card), word); !o) return o;
  if (const qvr::Outcome o = waitRelayDone(link, card, word); !o) return o;
  return udp_REG64_rd(link, RELAY_DATA_REG(card), count, data);
}

qvr::Outcome udp_REG64_wt_child(DeviceLink& link, int card, int addr, std::uint8_t count, const std::uint8_t* data) {
  if (count == 0) {
    std::fputs(" wt error! (num == 0)  ", link.messages);
    return qvr::Outcome::Refused;
  }
  if (count > relay::kMaxCount) {
    std::fputs(" wt error! (num >4) ", link.messages);
    return qvr::Outcome::Refused;
  }
  // The data goes first.
  if (const qvr::Outcome o = udp_REG64_wt(link, RELAY_DATA_REG(card), count, data); !o) return o;
  CommandWord word = relayCommand(relay::kWrite, addr);
  if (const qvr::Outcome o = writeWord(link, RELAY_CMD_REG(card), word); !o) return o;
  return waitRelayDone(link, card, word);
}

}  // namespace qvr::detail
