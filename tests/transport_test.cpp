// Register datagrams on the wire, against the emulated main board over loopback UDP.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "protocol/main_board_registers.h"
#include "support.h"
#include "transport/transport.h"

namespace {

using qvrtest::Bytes;
using qvrtest::datagram;

class Transport : public qvrtest::DeviceTest {
 protected:
  Transport() : DeviceTest(false) {}
  void silence() { chassis.faults([](emu::Faults& f) { f.silent = true; }); }

};

TEST_F(Transport, ReadAndWriteRequestsAreExact64ByteDatagrams) {
  std::uint8_t data[8] = {};
  const std::uint8_t word[4] = {0x31, 0x04, 0x00, 0x80};
  EXPECT_TRUE(udp_REG64_rd(link, 0x4000, 4, data));
  EXPECT_TRUE(udp_REG64_wt(link, 0x4000, 4, word));
  EXPECT_TRUE(udp_REG64_rd(link, 0x01004000, 4, data));  // address bit 24 lands in byte 0
  const std::uint8_t full[60] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                                 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60};
  EXPECT_TRUE(udp_REG64_wt(link, 0x0FFF, 60, full));
  Bytes last{0x00, 0x00, 0x0F, 0xFF};
  last.insert(last.end(), std::begin(full), std::end(full));
  EXPECT_EQ(chassis.received(), (std::vector<Bytes>{
                                    datagram({0xC0, 0x00, 0x40, 0x00}),
                                    datagram({0x00, 0x00, 0x40, 0x00, 0x31, 0x04, 0x00, 0x80}),
                                    datagram({0xC1, 0x00, 0x40, 0x00}),
                                    last,
                                }));
  EXPECT_EQ(link.failures.size(), 0);
}

TEST_F(Transport, ReadCopiesAtMostCountAndAtMostEightBytes) {
  chassis->setLampWord(0, 0x8001);
  std::uint8_t data[12];
  std::fill(std::begin(data), std::end(data), 0xEE);
  EXPECT_TRUE(udp_REG64_rd(link, 0x401C, 0, data));  // count 0 still exchanges, copies nothing
  EXPECT_EQ(data[0], 0xEE);
  EXPECT_TRUE(udp_REG64_rd(link, 0x401C, 12, data));  // 12 copies reply bytes 4-11 only
  EXPECT_EQ(Bytes(data, data + 12), (Bytes{0x80, 0x01, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(chassis.received().size(), 2u);
}

// A reply may end right after the register bytes asked for; one that ends before the last of
// them is no reply (it is dropped, and the wait runs out).
TEST_F(Transport, ReplyMustReachTheLastRegisterByteAskedFor) {
  chassis->setLampWord(0, 0xABCD);
  chassis.faults([](emu::Faults& f) { f.replyLength = 6; });  // header and two register bytes
  std::uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(udp_REG64_rd(link, 0x401C, 2, data));
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0xAB, 0xCD, 0xEE, 0xEE}));
  qvrtest::StdoutCapture out;
  EXPECT_FALSE(udp_REG64_rd(link, 0x401C, 4, data));
  EXPECT_EQ(out.take(), "udp_REG64_rd:recvfrom3 time out\n");
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0xAB, 0xCD, 0xEE, 0xEE}));
}

TEST_F(Transport, UnansweredExchangesPrintTheirMessageAndLeaveDataUntouched) {
  silence();
  std::uint8_t data[2] = {0xEE, 0xEE};
  qvrtest::StdoutCapture out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(udp_REG64_rd(link, 0x401C, 2, data));
  EXPECT_FALSE(udp_REG64_wt(link, 0x401C, 2, data));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out.take(), "udp_REG64_rd:recvfrom3 time out\nudp_REG64_wt:recvfrom time out\n");
  EXPECT_EQ(data[0], 0xEE);
  EXPECT_EQ(link.failures.size(), 2);
  EXPECT_GT(seconds, 1.8);  // one second each
  EXPECT_LT(seconds, 6.0);  // and no more waiting: room for a loaded machine
}

TEST_F(Transport, FailedSendIsReportedAndNothingIsReceived) {
  close(link.udpfd);  // a descriptor that is no longer open: every send fails at once
  std::uint8_t data[1] = {0xEE};
  qvrtest::StdoutCapture out;
  EXPECT_FALSE(udp_REG64_rd(link, 0x401C, 1, data));
  EXPECT_FALSE(udp_REG64_wt(link, 0x401C, 1, data));
  EXPECT_EQ(out.take(), "udp_REG64_rd:sendto time out\nudp_REG64_wt:sendto time out\n");
  EXPECT_EQ(link.failures.size(), 2);
  link.udpfd = -1;
}

TEST_F(Transport, WriteOverSixtyBytesIsRefusedUnsent) {
  const std::uint8_t data[61] = {};
  qvrtest::StdoutCapture out;
  EXPECT_FALSE(udp_REG64_wt(link, 0x4000, 61, data));
  EXPECT_EQ(out.take(), "udp_REG64_wt:count 61 over 60 bytes, not sent\n");
  EXPECT_TRUE(chassis.received().empty());
  EXPECT_EQ(link.failures.size(), 1);
}

TEST_F(Transport, ReplyFromAnotherPortRedirectsTheNextRequest) {
  chassis.faults([](emu::Faults& f) { f.replyFromOtherPort = true; });
  std::uint8_t data[2];
  EXPECT_TRUE(udp_REG64_rd(link, 0x401C, 2, data));
  EXPECT_EQ(ntohs(link.udpsockaddr.sin_port), chassis->alternateAddress(0, emu::Link::M100).port);
  EXPECT_TRUE(udp_REG64_rd(link, 0x401C, 2, data));
  std::vector<std::string> arrivals;
  for (const auto& e : chassis->events()) {
    if (e.kind == emu::EventKind::Received) arrivals.push_back(e.local);
  }
  EXPECT_EQ(arrivals, (std::vector<std::string>{chassis->address(0, emu::Link::M100).text(),
                                                chassis->alternateAddress(0, emu::Link::M100).text()}));
}

// The target decides where an access goes: the main board by datagram, a card through its
// relay window.
TEST_F(Transport, TargetChoosesTheMainBoardOrACardsRelay) {
  std::uint8_t data[2] = {0xEE, 0xEE};
  EXPECT_TRUE(REG64_rd(link, Target::mainBoard(), 0x401C, 2, data));
  EXPECT_EQ(chassis.received(), std::vector<Bytes>{datagram({0xC0, 0x00, 0x40, 0x1C})});
  chassis->clearEvents();
  EXPECT_TRUE(REG64_rd(link, Target::captureCard(2), 0x4000, 2, data));
  const auto all = chassis.received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], datagram({0x00, 0x00, 0x18, 0x00, 0x80, 0x00, 0x40, 0x00}));  // card 2's relay command
}

TEST_F(Transport, UdpCloseNeverClosesTheStandardStreams) {
  EXPECT_EQ(udpClose(2), 2);
  EXPECT_EQ(udpClose(-1), -1);
  EXPECT_EQ(udpClose(0), 0);
  EXPECT_NE(fcntl(2, F_GETFD), -1);
  const int fd = link.udpfd;
  EXPECT_EQ(udpClose(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  link.udpfd = -1;
}

TEST_F(Transport, OpenSetsTheEndpointAndOneSecondTimeouts) {
  EXPECT_EQ(link.udpsockaddr.sin_family, AF_INET);
  EXPECT_EQ(ntohs(link.udpsockaddr.sin_port), std::stoi(chassis.port()));
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(link.udpfd, SOL_SOCKET, option, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 0);
  }
  const int other = udpOpen(link, "not an address", 70000);
  EXPECT_EQ(link.udpsockaddr.sin_addr.s_addr, 0xFFFFFFFFu);  // inet_addr's INADDR_NONE
  EXPECT_EQ(ntohs(link.udpsockaddr.sin_port), 70000 - 65536);
  udpClose(other);
}

TEST_F(Transport, BusStatusCheck) {
  qvrtest::StdoutCapture out;
  EXPECT_EQ(udp_checkI2cBusStatus(link), 0);
  EXPECT_EQ(chassis.received(), (std::vector<Bytes>{datagram({0x00, 0x00, 0xFF, 0xF5}),
                                                    datagram({0xC0, 0x00, 0xFF, 0xF5})}));
  silence();
  EXPECT_EQ(udp_checkI2cBusStatus(link), -1);  // no reply leaves the buffer zero: busy
  EXPECT_EQ(out.take(),
            "udp_REG64_wt:recvfrom time out\nudp_REG64_rd:recvfrom3 time out\n"
            "udp check i2c bus status is busy !!!\n");
}

// What waits on the socket before a request was sent before it: a repeated reply of the
// last read (same register, so the same header) with the value before a change is dropped by
// the drain, never taken as the next read's reply.
TEST_F(Transport, AStaleCopyIsDrainedBeforeTheNextRequest) {
  chassis.faults([](emu::Faults& f) { f.duplicateReplies = true; });
  chassis->setLampWord(0, 0x1234);
  std::uint8_t word[2] = {};
  ASSERT_EQ(udp_REG64_rd(link, qvr::mainboard::kLampReg, 2, word), qvr::Outcome::Done);
  EXPECT_EQ(Bytes(word, word + 2), (Bytes{0x12, 0x34}));
  // The copy waits on this socket before the value changes.
  pollfd waiting{link.udpfd, POLLIN, 0};
  while (poll(&waiting, 1, 1000) == 0) {
  }
  chassis->setLampWord(0, 0x5678);
  ASSERT_EQ(udp_REG64_rd(link, qvr::mainboard::kLampReg, 2, word), qvr::Outcome::Done);
  EXPECT_EQ(Bytes(word, word + 2), (Bytes{0x56, 0x78}));
}

}  // namespace
