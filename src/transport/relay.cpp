// Card relay: a capture card's registers are reached through a window of two main-board
// registers per card, a command register and a data register.
#include <unistd.h>

#include <array>
#include <cstdio>

#include "channel/channel.h"
#include "transport/byte_order.h"
#include "transport/transport.h"

namespace {

// Relay window of card c: RELAY_CMD_REG at 0x1000 + 0x400 * c, RELAY_DATA_REG 4 above it.
constexpr int kRelayWindowBase = 0x1000;
constexpr int kRelayWindowStride = 0x400;
constexpr int kRelayDataOffset = 4;

// Relay command word: byte 0 direction, byte 1 zero, bytes 2-3 card register address.
constexpr std::uint8_t kRelayRead = 0x80;
constexpr std::uint8_t kRelayWrite = 0x00;
constexpr std::uint8_t kRelayBusy = 0xFF;  // byte 0 of RELAY_CMD_REG while the relay works
constexpr std::uint8_t kRelayMaxCount = 4;
constexpr int kRelayPollLimit = 100;
constexpr useconds_t kRelayPollSleepUs = 2000;

int RELAY_CMD_REG() { return kRelayWindowBase + kRelayWindowStride * (hdex / 4); }
int RELAY_DATA_REG() { return RELAY_CMD_REG() + kRelayDataOffset; }

using CommandWord = std::array<std::uint8_t, 4>;

CommandWord relayCommand(std::uint8_t direction, int addr) {
  CommandWord word{direction, 0, 0, 0};
  qvr::putUInt16BE(&word[2], static_cast<std::uint16_t>(addr));
  return word;
}

// Polls RELAY_CMD_REG until byte 0 stops reading busy. Polls 1-99 can end the wait; the
// 100th cannot. A poll that goes unanswered ends the access at once as failed: the relay
// state is then unknown, and polling a card that cannot be reached would only cost time.
bool waitRelayDone(CommandWord& word) {
  int polls = 0;
  do {
    if (!udp_REG64_rd(RELAY_CMD_REG(), static_cast<std::uint8_t>(word.size()), word.data())) {
      return false;
    }
    usleep(kRelayPollSleepUs);
    ++polls;
  } while (polls <= kRelayPollLimit - 1 && word[0] == kRelayBusy);
  if (polls >= kRelayPollLimit) {
    noteDeviceFailure();
    return false;
  }
  return true;
}

}  // namespace

bool udp_REG64_rd_child(int addr, std::uint8_t count, std::uint8_t* data) {
  if (count == 0 || count > kRelayMaxCount) return false;
  CommandWord word = relayCommand(kRelayRead, addr);
  if (!udp_REG64_wt(RELAY_CMD_REG(), static_cast<std::uint8_t>(word.size()), word.data())) return false;
  if (!waitRelayDone(word)) return false;
  return udp_REG64_rd(RELAY_DATA_REG(), count, data);
}

bool udp_REG64_wt_child(int addr, std::uint8_t count, const std::uint8_t* data) {
  if (count == 0) {
    std::printf(" wt error! (num == 0)  ");
    return false;
  }
  if (count > kRelayMaxCount) {
    std::printf(" wt error! (num >4) ");
    return false;
  }
  if (!udp_REG64_wt(RELAY_DATA_REG(), count, data)) return false;
  CommandWord word = relayCommand(kRelayWrite, addr);
  if (!udp_REG64_wt(RELAY_CMD_REG(), static_cast<std::uint8_t>(word.size()), word.data())) return false;
  return waitRelayDone(word);
}
