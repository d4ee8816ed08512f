// Card relay: one access to a capture-card register becomes a short sequence of main-board
// register exchanges on the relay window of card hdex / 4.
#include <unistd.h>

#include <array>
#include <cstdio>

#include "protocol/byte_order.h"
#include "protocol/relay_window.h"
#include "transport/transport.h"

namespace {

namespace relay = qvr::relay;

constexpr int kRelayPollLimit = 100;
constexpr useconds_t kRelayPollSleepUs = 2000;

// hdex is read afresh at every step, as the channel selection may change between calls.
int RELAY_CMD_REG() { return relay::commandRegister(hdex / 4); }
int RELAY_DATA_REG() { return relay::dataRegister(hdex / 4); }

using CommandWord = std::array<std::uint8_t, 4>;

CommandWord relayCommand(std::uint8_t direction, int addr) {
  CommandWord word{direction, 0, 0, 0};
  qvr::putUInt16BE(&word[2], static_cast<std::uint16_t>(addr));
  return word;
}

bool writeWord(int reg, const CommandWord& word) {
  return udp_REG64_wt(reg, static_cast<std::uint8_t>(word.size()), word.data());
}

// Polls RELAY_CMD_REG into word until byte 0 stops reading busy; only polls 1-99 can end
// the wait. A poll that goes unanswered ends the access at once as failed: the relay's
// state is then unknown, and polling a card that cannot be reached only costs time.
bool waitRelayDone(CommandWord& word) {
  int polls = 0;
  do {
    if (!udp_REG64_rd(RELAY_CMD_REG(), static_cast<std::uint8_t>(word.size()), word.data())) return false;
    devicePause(kRelayPollSleepUs);
    ++polls;
  } while (polls <= kRelayPollLimit - 1 && word[0] == relay::kBusy);
  if (polls >= kRelayPollLimit) {
    // The card never answered its relay. A relay that still reads busy must not be given a
    // new command (a slow card could then carry out the wrong one): the card is left alone
    // for the rest of the run.
    noteDeviceFailure();
    throw CardUnreachable{hdex / 4};
  }
  return true;
}

}  // namespace

bool udp_REG64_rd_child(int addr, std::uint8_t count, std::uint8_t* data) {
  if (count == 0 || count > relay::kMaxCount) return false;
  CommandWord word = relayCommand(relay::kRead, addr);
  if (!writeWord(RELAY_CMD_REG(), word)) return false;
  if (!waitRelayDone(word)) return false;
  return udp_REG64_rd(RELAY_DATA_REG(), count, data);
}

bool udp_REG64_wt_child(int addr, std::uint8_t count, const std::uint8_t* data) {
  if (count == 0) {
    std::printf(" wt error! (num == 0)  ");
    return false;
  }
  if (count > relay::kMaxCount) {
    std::printf(" wt error! (num >4) ");
    return false;
  }
  if (!udp_REG64_wt(RELAY_DATA_REG(), count, data)) return false;  // the data goes first
  CommandWord word = relayCommand(relay::kWrite, addr);
  if (!writeWord(RELAY_CMD_REG(), word)) return false;
  return waitRelayDone(word);
}
