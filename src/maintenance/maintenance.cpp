// Restart and resets. The restart is a register write of the word "KHD_QGJW" to 0x40FF,
// acknowledged like any register write; the resets are one byte each in processor memory.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <cstdio>
#include <cstring>

#include "channel/channel.h"
#include "protocol/mailbox_registers.h"
#include "protocol/main_board_registers.h"
#include "protocol/channel_block.h"
#include "maintenance/maintenance.h"
#include "mailbox/mailbox.h"
#include "transport/interruption.h"
#include "protocol/register_datagram.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace rd = qvr::regdgram;

using qvr::mainboard::kRestartReg;
using qvr::mainboard::kRestartWord;  // 8 bytes, sent without terminator
constexpr std::size_t kAckExamined = 12;     // header and the word
using qvr::mainboard::kCardResetByte;  // main-board memory: the card to reset
constexpr int kCards = 4;

rd::Datagram restartRequest() {
  rd::Datagram d{};
  rd::putHeader(d, rd::kDirectionWrite, kRestartReg);
  std::memcpy(&d[rd::kDataOffset], kRestartWord, sizeof kRestartWord - 1);
  return d;
}

// The acknowledgement is the request with the write-acknowledge marker in byte 1.
rd::Datagram restartAcknowledgement() {
  rd::Datagram d = restartRequest();
  d[1] = rd::kWriteAckMarker;
  return d;
}

// Writes one byte of processor memory and tells whether every exchange of it was answered.
bool writeResetByte(DeviceLink& link, Target target, int addr, std::uint8_t value) {
  const std::size_t failuresBefore = link.failures.size();
  target_ext_memory_rd_wt(link, target, qvr::mailbox::Transfer::Write, addr, &value, 1);
  return link.failures.size() == failuresBefore;
}

// The same, for a reset whose outcome line must come out even when the chassis or the card
// turns out to be unreachable on the way: "<outcome> failed", then the action ends.
bool writeResetByteSayingSo(DeviceLink& link, Target target, int addr, std::uint8_t value, const char* outcome) {
  try {
    return writeResetByte(link, target, addr, value);
  } catch (const CardUnreachable&) {
    std::fprintf(link.messages, "%s failed\n", outcome);
    // The relay window is the main board's: while another client holds the main board, its
    // host reads busy to this one, and the relay serves that client alone.
    std::uint8_t status[4] = {};
    if (REG64_rd(link, Target::mainBoard(), qvr::mailbox::HOST_CMD_REG, sizeof status, status) &&
        (status[0] & qvr::mailbox::kHostFreeBit) == 0) {
      throw ChassisBusy{deviceEndpointText(link)};
    }
    throw;
  } catch (...) {  // the chassis or the card stopped answering
    std::fprintf(link.messages, "%s failed\n", outcome);
    throw;
  }
}

}  // namespace

bool restartAcknowledged(const std::uint8_t* reply) {
  const rd::Datagram ack = restartAcknowledgement();
  return std::equal(ack.begin(), ack.begin() + kAckExamined, reply);
}

int restartDevice(DeviceLink& link, const char* ip, std::uint16_t port) {
  // A socket of its own, pointed at the chassis as every socket of the tool is.
  const int fd = udpOpen(link, ip, port);
  if (fd == 0) {
    noteDeviceFailure(link, {DeviceFailure::Kind::SendFailed, Target::mainBoard(), kRestartReg});
    return 0;
  }
  sockaddr_in& udpsockaddr = link.udpsockaddr;
  const rd::Datagram request = restartRequest();
  rd::Datagram reply{};
  const char* outcome = "Reset successfully";
  bool answered = true;
  if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&udpsockaddr),
             sizeof udpsockaddr) < 0) {
    outcome = "udp_REG64_wt:sendto time out";
    answered = false;
  } else if (!receiveReply(fd, udpsockaddr, reply.data(), reply.size(), rd::kHeaderSize,
                           std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
    outcome = "udp_REG64_wt:recvfrom time out";
    answered = false;
  } else if (!restartAcknowledged(reply.data())) {
    outcome = "Reset failed";
  }
  if (std::strcmp(outcome, "Reset successfully") != 0) {
    noteDeviceFailure(link, {answered ? DeviceFailure::Kind::NotAcknowledged : DeviceFailure::Kind::NoAnswer,
                             Target::mainBoard(), kRestartReg});
  }
  std::fprintf(link.messages, "%s\n", outcome);
  close(fd);
  if (!answered) throw unreachable(link);
  return 0;
}

int resetCaptureCard(DeviceLink& link, const char* ip, std::uint16_t port, long card) {
  if (card < 0 || card >= kCards) {
    std::fputs("\n\nPlease enter a valid capture card(0-3)\n", link.messages);
    return 1;
  }
  stopIfStopped(link, "capture card " + std::to_string(card) + " was not reset");
  openDevice(link, ip, port);
  const bool done = writeResetByteSayingSo(link, Target::mainBoard(), kCardResetByte, static_cast<std::uint8_t>(card),
                                           "Reset capture card");
  std::fprintf(link.messages, "%s\n", done ? "Reset capture card successfully" : "Reset capture card failed");
  link.udpfd = udpClose(link.udpfd);
  return 0;
}

int resetChannel(DeviceLink& link, const char* ip, std::uint16_t port, long channel) {
  namespace ch = qvr::channel;
  if (channel < 0 || channel >= ch::kChannels) return 1;  // the caller refuses it first
  stopIfStopped(link, "channel " + std::to_string(channel) + " was not reset");
  const int n = static_cast<int>(channel);
  openDevice(link, ip, port);
  // The apply byte of the channel's port: the same write that makes it take new settings.
  const bool done = writeResetByteSayingSo(link, Target::captureCard(n / ch::kPortsPerCard),
                                           ch::portControlBase(n) + ch::kApplyByte, 0x00, "Reset channel");
  std::fprintf(link.messages, "%s\n", done ? "Reset channel successful" : "Reset channel failed");
  link.udpfd = udpClose(link.udpfd);
  return 0;
}

}  // namespace qvr::detail
