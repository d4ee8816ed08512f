// Mailbox transactions and block memory access against the emulated hosts of the main board
// and the capture cards.
#include <gtest/gtest.h>

#include <chrono>

#include "channel/channel.h"
#include "mailbox/mailbox.h"
#include "protocol/mailbox_registers.h"
#include "support.h"
#include "transport/transport.h"

namespace {

namespace mb = qvr::mailbox;
using qvr::mailbox::Transfer;

using qvrtest::Bytes;
using qvrtest::datagram;

class Mailbox : public qvrtest::DeviceTest {
 protected:
  Mailbox() : DeviceTest(false) {}

  std::string client() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(link.udpfd, reinterpret_cast<sockaddr*>(&local), &len);
    return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  }

  // Reads of the status register, HOST_CMD_REG at 0x4000, among the datagrams received.
  long statusPolls() const {
    const auto all = chassis.received();
    return std::count(all.begin(), all.end(), datagram({0xC0, 0x00, 0x40, 0x00}));
  }

  static double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

};

TEST_F(Mailbox, OneTimeWriteOnTheMainBoard) {
  const std::uint8_t data[3] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(ext_one_time_wt(link, target(), 0x0116, data, 3), qvr::Outcome::Done);
  EXPECT_EQ(chassis.received(), (std::vector<Bytes>{
                                    datagram({0xC0, 0x00, 0x40, 0x00}),                          // host free?
                                    datagram({0x00, 0x00, 0x40, 0x08, 0x00, 0x00, 0x00, 0x00}),  // DATA1
                                    datagram({0x00, 0x00, 0x40, 0x04, 0xAA, 0xBB, 0xCC, 0x00}),  // DATA0
                                    datagram({0x00, 0x00, 0x40, 0x00, 0x30, 0x03, 0x01, 0x16}),  // command
                                    datagram({0xC0, 0x00, 0x40, 0x00}),                          // host active?
                                    datagram({0x00, 0x00, 0x40, 0x0C, 0x30, 0x03, 0x01, 0x16}),  // acknowledge
                                    datagram({0xC0, 0x00, 0x40, 0x00}),                          // work done?
                                }));
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0x0116, 3), (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(chassis->transactions(), std::vector<std::string>{"main board write 0x0116 = AA BB CC"});

  // The one-time pause of 1 ms lies between the command word and the next poll.
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  for (const auto& e : chassis->events()) {
    if (e.kind == emu::EventKind::Received) arrivals.push_back(e.at);
  }
  EXPECT_GE(arrivals[4] - arrivals[3], std::chrono::microseconds(1000));
  EXPECT_TRUE(chassis->violations().empty());
}

TEST_F(Mailbox, OneTimeReadDeliversData0ThenData1) {
  chassis->setMemory(0, emu::kMainBoard, 0x0200, {1, 2, 3, 4, 5, 6, 7, 8});
  std::uint8_t data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(ext_one_time_rd(link, target(), 0x0200, data, 6), qvr::Outcome::Done);
  EXPECT_EQ(Bytes(data, data + 8), (Bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
  EXPECT_EQ(chassis.received(), (std::vector<Bytes>{
                                    datagram({0xC0, 0x00, 0x40, 0x00}),
                                    datagram({0x00, 0x00, 0x40, 0x00, 0x31, 0x06, 0x02, 0x00}),
                                    datagram({0xC0, 0x00, 0x40, 0x00}),
                                    datagram({0x00, 0x00, 0x40, 0x0C, 0x31, 0x06, 0x02, 0x00}),
                                    datagram({0xC0, 0x00, 0x40, 0x00}),
                                    datagram({0xC0, 0x00, 0x40, 0x04}),
                                    datagram({0xC0, 0x00, 0x40, 0x08}),
                                }));
}

TEST_F(Mailbox, MonopolizeCommandsAndCountErrors) {
  const std::uint8_t nine[9] = {};
  std::uint8_t data[9] = {};
  {
    qvrtest::StdoutCapture out;
    EXPECT_EQ(monopolizeCpu_w(link, target(), 0x10, nine, 9), qvr::Outcome::Refused);
    EXPECT_EQ(monopolizeCpu_w(link, target(), 0x10, nine, 0), qvr::Outcome::Refused);
    EXPECT_EQ(monopolizeCpu_r(link, target(), 0x10, data, 9), qvr::Outcome::Refused);
    EXPECT_EQ(monopolizeCpu_r(link, target(), 0x10, data, 0), qvr::Outcome::Refused);
    EXPECT_EQ(ext_one_time_wt(link, target(), 0x10, nine, 9), qvr::Outcome::Refused);  // the one-time family is silent
    EXPECT_EQ(ext_one_time_rd(link, target(), 0x10, data, 0), qvr::Outcome::Refused);
    EXPECT_EQ(out.take(), " wt error! (num >8)  wt error! (num == 0)  \n rd error! (num >8)  rd error! (num == 0) ");
  }
  EXPECT_TRUE(chassis.received().empty());
  EXPECT_EQ(link.failures.size(), 0);

  const std::uint8_t value[2] = {0x12, 0x34};
  EXPECT_EQ(monopolizeCpu_w(link, target(), 0x0300, value, 2), qvr::Outcome::Done);
  EXPECT_EQ(monopolizeCpu_r(link, target(), 0x0300, data, 2), qvr::Outcome::Done);
  EXPECT_EQ(Bytes(data, data + 2), (Bytes{0x12, 0x34}));
  const auto all = chassis.received();
  ASSERT_GE(all.size(), 9u);
  EXPECT_EQ(all[3], datagram({0x00, 0x00, 0x40, 0x00, 0x32, 0x02, 0x03, 0x00}));  // code '2'
  EXPECT_EQ(all[8], datagram({0x00, 0x00, 0x40, 0x00, 0x33, 0x02, 0x03, 0x00}));  // code '3'
}

TEST_F(Mailbox, ExclusiveAccessOnTheMainBoardAndTheCard) {
  monopolizeCpu_open(link, 1);
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), client());
  EXPECT_EQ(chassis->exclusiveHolder(0, 1), client());
  EXPECT_EQ(chassis->exclusiveHolder(0, 0), "");
  monopolizeCpu_close(link, 1);
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  EXPECT_EQ(chassis->exclusiveHolder(0, 1), "");
  const auto t = chassis->transactions();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], "main board monopolize write 0x0000 = 01 (exclusive access taken by " + client() + ")");
  EXPECT_EQ(t[1], "card 1 monopolize write 0x0000 = 01 (exclusive access taken by " + client() + ")");
  EXPECT_EQ(t[3], "card 1 monopolize write 0x0000 = 00 (exclusive access released)");
  EXPECT_TRUE(chassis->violations().empty());
}

TEST_F(Mailbox, HostStuckFree) {
  chassis.faults([](emu::Faults& f) { f.hostFault = emu::HostFault::StuckFree; });
  const std::uint8_t data[1] = {0x5A};
  qvrtest::StdoutCapture out;
  // Gives up after 4000 host-active polls, acknowledges, and the host is left alone.
  EXPECT_THROW(ext_one_time_wt(link, target(), 0x20, data, 1), HostUnreachable);
  EXPECT_EQ(statusPolls(), 1 + 4000);
  EXPECT_EQ(chassis.received().back(), datagram({0x00, 0x00, 0x40, 0x0C, 0x30, 0x01, 0x00, 0x20}));
  EXPECT_EQ(link.failures.size(), 1);

  chassis->clearEvents();
  // Prints, acknowledges, finds the work done, and still leaves the host alone.
  EXPECT_THROW(monopolizeCpu_w(link, target(), 0x20, data, 1), HostUnreachable);
  EXPECT_EQ(statusPolls(), 1 + 4000 + 1);
  EXPECT_EQ(out.take(), " wait for host active timeout! ");
}

TEST_F(Mailbox, HostStuckActiveOnlyTheMonopolizeFamilyPrints) {
  chassis.faults([](emu::Faults& f) { f.hostFault = emu::HostFault::StuckActive; });
  std::uint8_t data[1] = {0xEE};
  qvrtest::StdoutCapture out;
  EXPECT_THROW(ext_one_time_rd(link, target(), 0x20, data, 1), HostUnreachable);
  EXPECT_EQ(statusPolls(), 4000);
  // Nothing but the host-free polls, and the bus status read that tells a status of 0, the
  // request sent back, from an echo service.
  EXPECT_EQ(chassis.received().size(), 4001u);
  EXPECT_THROW(monopolizeCpu_w(link, target(), 0x20, data, 1), HostUnreachable);
  EXPECT_EQ(out.take(), " wait for host free timeout!");
  EXPECT_EQ(data[0], 0xEE);
}

TEST_F(Mailbox, HostNeverDone) {
  chassis.faults([](emu::Faults& f) { f.hostFault = emu::HostFault::NeverDone; });
  const std::uint8_t data[1] = {1};
  qvrtest::StdoutCapture out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(monopolizeCpu_w(link, target(), 0x20, data, 1), HostUnreachable);
  EXPECT_GT(since(start), 3.0);  // 600 polls 5 ms apart
  EXPECT_EQ(statusPolls(), 1 + 1 + 600);
  EXPECT_EQ(out.take(), " wait host work done timeout! ");
}

TEST_F(Mailbox, SlowHostWithinTheLimitsSucceeds) {
  hdex = 13;
  relayed = true;
  chassis.faults([](emu::Faults& f) {
    f.hostTakePolls = 5;
    f.hostWorkPolls = 7;
    f.relayBusyPolls = 3;
  });
  std::uint8_t bytes[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  target_ext_memory_rd_wt(link, target(), Transfer::Write, 0x0180, bytes, 8);
  EXPECT_EQ(chassis->memory(0, 3, 0x0180, 8), Bytes(bytes, bytes + 8));
  EXPECT_EQ(link.failures.size(), 0);
  EXPECT_TRUE(chassis->violations().empty());
}

// Silent chassis and absent card: each transaction gives up within about a second.
// A chassis that answers nothing, and a card whose relay gives up, end the run's traffic to
// them at the first transaction.
TEST_F(Mailbox, UnreachableProcessorsFailFast) {
  hdex = 5;
  relayed = true;
  std::uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  chassis->setAbsentCards(0, 0x02);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ext_one_time_rd(link, target(), 0x0100, data, 4), CardUnreachable);
  EXPECT_LT(since(start), 1.5);

  chassis->setAbsentCards(0, 0x00);
  chassis.faults([](emu::Faults& f) { f.silent = true; });
  openDevice(link, chassis.ip().c_str(), std::stoi(chassis.port()));  // the action's own device is watched
  relayed = true;
  qvrtest::StdoutCapture out;
  start = std::chrono::steady_clock::now();
  EXPECT_THROW(monopolizeCpu_w(link, target(), 0, data, 1), DeviceUnreachable);
  EXPECT_LT(since(start), 1.6);
  EXPECT_EQ(out.take(), "udp_REG64_wt:recvfrom time out\n");
  EXPECT_EQ(data[0], 0xEE);
  EXPECT_FALSE(link.failures.empty());
}

TEST_F(Mailbox, FailedDataRegisterReadLeavesTheBufferAlone) {
  chassis->setMemory(0, emu::kMainBoard, 0x40, {1, 2, 3, 4});
  chassis.faults([](emu::Faults& f) { f.dropRegisterReplies = {{mb::HOST_DATA1_REG, 1}}; });
  std::uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  qvrtest::StdoutCapture out;
  EXPECT_EQ(ext_one_time_rd(link, target(), 0x40, data, 4), qvr::Outcome::TransactionFailed);
  EXPECT_EQ(out.take(), "udp_REG64_rd:recvfrom3 time out\n");
  EXPECT_EQ(Bytes(data, data + 4), Bytes(4, 0xEE));
}

// Block split: the short piece first, then 8-byte pieces.
TEST_F(Mailbox, BlockSplitTable) {
  struct Case {
    int count;
    std::vector<std::pair<int, int>> pieces;  // offset, bytes
  };
  const Case cases[] = {
      {1, {{0, 1}}},
      {7, {{0, 7}}},
      {8, {{0, 8}}},
      {9, {{0, 1}, {1, 8}}},
      {14, {{0, 6}, {6, 8}}},
      {16, {{0, 8}, {8, 8}}},
      {20, {{0, 4}, {4, 8}, {12, 8}}},
  };
  for (int processor : {emu::kMainBoard, 2}) {
    relayed = processor != emu::kMainBoard;
    hdex = 8 + 3;  // card 2
    const std::string name = processor == emu::kMainBoard ? "main board" : "card 2";
    for (const Case& c : cases) {
      chassis->clearEvents();
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.count));
      for (int i = 0; i < c.count; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.count * 10 + i);
      EXPECT_EQ(target_ext_memory_rd_wt(link, target(), Transfer::Write, 0x0100, bytes.data(), c.count),
                qvr::Outcome::Done);
      std::vector<std::uint8_t> back(bytes.size(), 0);
      target_ext_memory_rd_wt(link, target(), Transfer::Read, 0x0100, back.data(), c.count);
      EXPECT_EQ(back, bytes) << name << " " << c.count;

      std::vector<std::string> expected;
      for (const char* op : {"write", "read"}) {
        for (auto [offset, n] : c.pieces) {
          char head[64];
          std::snprintf(head, sizeof head, "%s %s 0x%04X =", name.c_str(), op, 0x0100 + offset);
          expected.push_back(head + (" " + qvrtest::hexText(Bytes(bytes.begin() + offset, bytes.begin() + offset + n))));
        }
      }
      EXPECT_EQ(chassis->transactions(), expected) << name << " " << c.count;
    }
  }
  EXPECT_TRUE(chassis->violations().empty());
}

TEST_F(Mailbox, FailedMiddlePieceDoesNotStopTheLastOne) {
  // The second piece's first status poll: each piece's transaction reaches HOST_CMD_REG four
  // times (the free poll, the command word, two status polls), so it is the fifth.
  chassis.faults([](emu::Faults& f) { f.dropRegisterReplies = {{mb::HOST_CMD_REG, 5}}; });
  std::vector<std::uint8_t> bytes(20, 0xAB);
  qvrtest::StdoutCapture out;
  // The second piece's host never read free: its outcome is the block's.
  EXPECT_EQ(target_ext_memory_rd_wt(link, target(), Transfer::Write, 0x0300, bytes.data(), 20),
            qvr::Outcome::HostTimeout);
  EXPECT_EQ(out.take(), "udp_REG64_rd:recvfrom3 time out\n");
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0x0300, 20),
            (Bytes{0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
  // The record says what failed and where: the status poll of the second piece went
  // unanswered, and so the transaction at 0x0304 failed on the main board.
  ASSERT_EQ(link.failures.size(), 2u);
  EXPECT_EQ(link.failures[0].kind, DeviceFailure::Kind::NoAnswer);
  EXPECT_EQ(link.failures[0].address, 0x4000);
  EXPECT_EQ(link.failures[1].kind, DeviceFailure::Kind::HostTimeout);
  EXPECT_EQ(link.failures[1].address, 0x0304);
  EXPECT_FALSE(link.failures[1].target.isCard());
}

TEST_F(Mailbox, BadModeAndEmptyCountsMoveNothing) {
  std::uint8_t data[4] = {0xEE};
  qvrtest::StdoutCapture out;
  EXPECT_EQ(target_ext_memory_rd_wt(link, target(), static_cast<Transfer>(2), 0x100, data, 4), qvr::Outcome::Refused);
  EXPECT_EQ(target_ext_memory_rd_wt(link, target(), Transfer::Read, 0x100, data, 0), qvr::Outcome::Done);
  EXPECT_EQ(target_ext_memory_rd_wt(link, target(), Transfer::Write, 0x100, data, -3), qvr::Outcome::Done);
  EXPECT_EQ(out.take(), "[target_external_memory_rd_wt] read write mode error! \n");
  EXPECT_TRUE(chassis.received().empty());
}

TEST_F(Mailbox, RoundTripOnEveryCard) {
  relayed = true;
  for (int card = 0; card < 4; ++card) {
    hdex = card * 4 + card;  // any port of the card
    std::uint8_t bytes[14];
    for (int i = 0; i < 14; ++i) bytes[i] = static_cast<std::uint8_t>(card * 16 + i);
    target_ext_memory_rd_wt(link, target(), Transfer::Write, 0xFFF8, bytes, 14);  // wraps at the end of the 64 KiB
    std::uint8_t back[14] = {};
    target_ext_memory_rd_wt(link, target(), Transfer::Read, 0xFFF8, back, 14);
    EXPECT_EQ(Bytes(back, back + 14), Bytes(bytes, bytes + 14)) << "card " << card;
    EXPECT_EQ(chassis->memory(0, card, 0xFFF8, 14), Bytes(bytes, bytes + 14));
  }
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0xFFF8, 8), Bytes(8, 0));
  EXPECT_EQ(link.failures.size(), 0);
  EXPECT_TRUE(chassis->violations().empty());
}

}  // namespace

namespace {

TEST_F(Mailbox, HeldHostRefusesOtherClientsWhenExclusiveAccessIsEnforced) {
  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = true; });
  const std::uint8_t take = 1, release = 0, data[1] = {0x42};
  const int holder = link.udpfd;
  EXPECT_EQ(monopolizeCpu_w(link, target(), 0, &take, 1), qvr::Outcome::Done);
  const std::string holderName = client();

  link.udpfd = udpOpen(link, link.ipaddr, link.ipport);  // a second tool run, on a socket of its own
  EXPECT_THROW(ext_one_time_wt(link, target(), 0x50, data, 1), HostUnreachable);  // the host never reads free to it
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0x50, 1), Bytes{0});
  const int other = link.udpfd;

  link.udpfd = holder;
  EXPECT_EQ(monopolizeCpu_w(link, target(), 0, &release, 1), qvr::Outcome::Done);
  link.udpfd = other;
  EXPECT_EQ(ext_one_time_wt(link, target(), 0x50, data, 1), qvr::Outcome::Done);
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0x50, 1), Bytes{0x42});
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  udpClose(holder);
  EXPECT_NE(holderName, client());
}

}  // namespace

namespace {

// Held, a transaction whose host reads busy at its first status poll serves another client
// (one that ignored the hold): what it would read or write from there cannot be trusted, and
// the run stops as interleaved, having sent no command.
TEST_F(Mailbox, AHostBusyUnderTheGrantStopsTheRunAsInterleaved) {
  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = true; });
  const std::uint8_t take = 1, release = 0, data[1] = {0x42};
  const int other = link.udpfd;  // another client, holding the main board
  EXPECT_EQ(monopolizeCpu_w(link, target(), 0, &take, 1), qvr::Outcome::Done);
  link.udpfd = udpOpen(link, link.ipaddr, link.ipport);  // this run, on a socket of its own
  link.exclusiveHeld = true;                             // as it believes
  chassis->clearEvents();
  EXPECT_THROW(ext_one_time_wt(link, target(), 0x50, data, 1), ChassisShared);
  for (const Bytes& d : chassis.received()) EXPECT_EQ(d[0] & 0xC0, 0xC0) << qvrtest::hexText(d);  // reads only
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0x50, 1), Bytes{0});
  udpClose(link.udpfd);
  link.exclusiveHeld = false;
  link.udpfd = other;
  EXPECT_EQ(monopolizeCpu_w(link, target(), 0, &release, 1), qvr::Outcome::Done);
}

// A write whose data registers were not all loaded is not committed: the host would write
// whatever an earlier transaction left in them.
TEST_F(Mailbox, UnloadedDataRegistersAreNeverCommitted) {
  relayed = true;
  hdex = 5;
  const std::uint8_t first = 0xAA, second = 0xBB;
  ASSERT_EQ(ext_one_time_wt(link, target(), 0x0010, &first, 1), qvr::Outcome::Done);  // 7 relayed accesses: replies 1-21
  // The second write's data-register write of HOST_DATA0_REG, through the relay.
  chassis.faults([](emu::Faults& f) { f.dropRegisterReplies = {{mb::HOST_DATA0_REG, 1}}; });
  qvrtest::StdoutCapture out;
  EXPECT_EQ(ext_one_time_wt(link, target(), 0x0020, &second, 1), qvr::Outcome::TransactionFailed);
  EXPECT_EQ(out.take(), "udp_REG64_wt:recvfrom time out\n");
  EXPECT_EQ(chassis->memory(0, 1, 0x0020, 1), Bytes{0x00});
  EXPECT_EQ(chassis->transactions(), std::vector<std::string>{"card 1 write 0x0010 = AA"});
}

// Two clients that both saw the host free load its data registers one after the other: the
// registers stay with the first until its command, so the second one's bytes are refused and
// its command, which would carry the first one's bytes, is ignored (the host reads busy to
// it, so its wait for the work runs out). The first one's transaction goes through.
TEST_F(Mailbox, DataRegistersServeTheFirstClientWhenExclusiveAccessIsEnforced) {

  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = true; });
  const int first = link.udpfd;
  const int second = udpOpen(link, link.ipaddr, link.ipport);
  const std::uint8_t mine[4] = {0x11, 0, 0, 0}, theirs[4] = {0x22, 0, 0, 0}, zeros[4] = {};
  const std::uint8_t command[4] = {mb::HOST_CMD_WRITE, 1, 0x00, 0x50};
  ASSERT_TRUE(REG64_wt(link, target(), mb::HOST_DATA1_REG, 4, zeros));
  ASSERT_TRUE(REG64_wt(link, target(), mb::HOST_DATA0_REG, 4, mine));
  link.udpfd = second;
  ASSERT_TRUE(REG64_wt(link, target(), mb::HOST_DATA1_REG, 4, zeros));
  ASSERT_TRUE(REG64_wt(link, target(), mb::HOST_DATA0_REG, 4, theirs));
  ASSERT_TRUE(REG64_wt(link, target(), mb::HOST_CMD_REG, 4, command));
  std::uint8_t status[4] = {0xFF};
  ASSERT_TRUE(REG64_rd(link, target(), mb::HOST_CMD_REG, 4, status));
  EXPECT_EQ(status[0] & mb::kHostFreeBit, 0);
  ASSERT_TRUE(REG64_wt(link, target(), mb::HOST_ACK_REG, 4, command));
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0x50, 1), Bytes{0});

  link.udpfd = first;
  ASSERT_TRUE(REG64_wt(link, target(), mb::HOST_CMD_REG, 4, command));
  ASSERT_TRUE(REG64_rd(link, target(), mb::HOST_CMD_REG, 4, status));
  ASSERT_TRUE(REG64_wt(link, target(), mb::HOST_ACK_REG, 4, command));
  EXPECT_EQ(wait_for_host_workdone(link, target()), qvr::Outcome::Done);
  EXPECT_EQ(chassis->memory(0, emu::kMainBoard, 0x50, 1), Bytes{0x11});
  udpClose(second);
}

}  // namespace

namespace {

// A client that does not hold exclusive access writes the command and acknowledge registers
// itself, without waiting for the host, while another client holds it: no transaction.
TEST_F(Mailbox, CommandFromAClientNotHoldingTheHostIsIgnored) {

  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = true; });
  const std::uint8_t take = mb::kExclusiveTake, release = mb::kExclusiveRelease;
  ASSERT_EQ(monopolizeCpu_w(link, target(), mb::kExclusiveSwitchAddress, &take, 1), qvr::Outcome::Done);
  const int holder = link.udpfd;
  chassis->clearEvents();

  link.udpfd = udpOpen(link, link.ipaddr, link.ipport);  // a second client
  const std::uint8_t command[4] = {mb::HOST_CMD_WRITE, 1, 0x00, 0x50};
  EXPECT_TRUE(udp_REG64_wt(link, mb::HOST_CMD_REG, 4, command));
  EXPECT_TRUE(udp_REG64_wt(link, mb::HOST_ACK_REG, 4, command));
  EXPECT_TRUE(chassis->transactions().empty());
  EXPECT_FALSE(chassis->violations().empty());
  udpClose(link.udpfd);

  link.udpfd = holder;
  EXPECT_EQ(monopolizeCpu_w(link, target(), mb::kExclusiveSwitchAddress, &release, 1), qvr::Outcome::Done);
  EXPECT_EQ(chassis->transactions().size(), 1u);  // the release alone
}

}  // namespace
