// Card relay on the wire: the relay window of each card, the busy marker and the poll limit.
#include <gtest/gtest.h>

#include "channel/channel.h"
#include "support.h"
#include "transport/transport.h"

namespace {

using qvrtest::Bytes;
using qvrtest::datagram;

// Fixture on DeviceTest, constructed with true; link, hdex, target() and chassis come from that
// base, and each test sets hdex to pick the card whose relay window is used.
class Relay : public qvrtest::DeviceTest {
 protected:
  Relay() : DeviceTest(true) {}

  // Register addresses of the datagrams the chassis received, as "R 0x1400" / "W 0x1400".
  std::vector<std::string> registerTraffic() const {
    std::vector<std::string> out;
    char buf[16];
    for (const Bytes& d : chassis.received()) {
      // The top two bits of byte 0 mark a read (0xC0) and bytes 2-3 give the address high byte
      // first, so {0xC0, 0x00, 0x14, 0x04} prints as "R 0x1404"; the 16-byte buffer fits that text
      // and its terminator.
      std::snprintf(buf, sizeof buf, "%c 0x%02X%02X", d[0] & 0xC0 ? 'R' : 'W', d[2], d[3]);
      out.push_back(buf);
    }
    return out;
  }

};

TEST_F(Relay, ReadGoesThroughTheWindowOfCardHdexDiv4) {
  // Card is hdex / 4, and its window starts at 0x1000 + 0x400 * card: 5 / 4 = 1 gives 0x1400, 3 /
  // 4 = 0 gives 0x1000.
  hdex = 5;  // card 1
  std::uint8_t status[4] = {};
  EXPECT_TRUE(REG64_rd(link, target(), 0x4000, 4, status));
  // A relayed read writes the command word 0x80004000 (read flag plus target address) to window
  // offset 0, polls offset 0 until it is done, and then reads the data register at offset 4.
  EXPECT_EQ(chassis.received(), (std::vector<Bytes>{datagram({0x00, 0x00, 0x14, 0x00, 0x80, 0x00, 0x40, 0x00}),
                                                    datagram({0xC0, 0x00, 0x14, 0x00}),
                                                    datagram({0xC0, 0x00, 0x14, 0x04})}));
  EXPECT_EQ(status[0], 0x01);  // card 1's mailbox host is free

  chassis->clearEvents();
  hdex = 3;  // card 0
  EXPECT_TRUE(REG64_rd(link, target(), 0x4000, 4, status));
  EXPECT_EQ(registerTraffic(), (std::vector<std::string>{"W 0x1000", "R 0x1000", "R 0x1004"}));
  EXPECT_TRUE(chassis->violations().empty());
}

TEST_F(Relay, WriteSendsTheDataFirst) {
  hdex = 12;  // card 3
  const std::uint8_t word[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_TRUE(REG64_wt(link, target(), 0x4004, 4, word));
  // A relayed write puts the data at offset 4 before the command word, which has no 0x80 flag
  // (0x00004004), and then polls once; 12 / 4 = 3 gives window 0x1C00.
  EXPECT_EQ(chassis.received(), (std::vector<Bytes>{datagram({0x00, 0x00, 0x1C, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}),
                                                    datagram({0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x40, 0x04}),
                                                    datagram({0xC0, 0x00, 0x1C, 0x00})}));
  std::uint8_t back[4] = {};
  EXPECT_TRUE(REG64_rd(link, target(), 0x4004, 4, back));  // card 3's DATA0 register holds the word
  EXPECT_EQ(Bytes(back, back + 4), Bytes(word, word + 4));
  EXPECT_TRUE(chassis->violations().empty());
}

TEST_F(Relay, BadCountsSendNothing) {
  std::uint8_t data[8] = {0xEE};
  qvrtest::StdoutCapture out;
  // Counts of 0 and above 4 are turned down before any datagram, and the 0xEE sentinel stays in
  // place. The four calls together print just the two messages checked below.
  EXPECT_FALSE(udp_REG64_rd_child(link, hdex / 4, 0x4000, 0, data));
  EXPECT_FALSE(udp_REG64_rd_child(link, hdex / 4, 0x4000, 5, data));
  EXPECT_FALSE(udp_REG64_wt_child(link, hdex / 4, 0x4000, 0, data));
  EXPECT_FALSE(udp_REG64_wt_child(link, hdex / 4, 0x4000, 5, data));
  EXPECT_EQ(out.take(), " wt error! (num == 0)   wt error! (num >4) ");
  EXPECT_EQ(data[0], 0xEE);
  EXPECT_TRUE(chassis.received().empty());
}

// Poll limit: at most 100 polls; only polls 1-99 can let a read go on to the data register.
TEST_F(Relay, PollLimitTable) {
  struct Case {
    const char* name;
    bool alwaysBusy;
    unsigned busyPolls;
    std::size_t polls;
    bool dataRead;
  };
  // busyPolls n makes the first n polls busy, so 98 finishes on poll 99 and the data is read,
  // while 99 finishes only on poll 100, which the read treats as giving up.
  const Case cases[] = {
      {"done at once", false, 0, 1, true},
      {"done on poll 99", false, 98, 99, true},
      {"done only on poll 100", false, 99, 100, false},
      {"always busy", true, 0, 100, false},
  };
  // 9 / 4 = 2, so polls show up as "R 0x1800" and the data read as "R 0x1804".
  hdex = 9;  // card 2
  for (const Case& c : cases) {
    chassis.faults([&](emu::Faults& f) {
      f.relayAlwaysBusy = c.alwaysBusy;
      f.relayBusyPolls = c.busyPolls;
    });
    chassis->clearEvents();
    // Cleared for each case so that the expected single failure belongs to this case alone.
    link.failures.clear();
    std::uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    if (c.dataRead) {
      EXPECT_TRUE(REG64_rd(link, target(), 0x4000, 4, data)) << c.name;
    } else {
      // A relay that gives up leaves the card alone for the rest of the run.
      EXPECT_THROW(REG64_rd(link, target(), 0x4000, 4, data), CardUnreachable) << c.name;
    }
    auto traffic = registerTraffic();
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), "R 0x1800"), static_cast<long>(c.polls)) << c.name;
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), "R 0x1804"), c.dataRead ? 1 : 0) << c.name;
    EXPECT_EQ(data[0], c.dataRead ? 0x01 : 0xEE) << c.name;
    EXPECT_EQ(link.failures.size(), c.dataRead ? 0 : 1) << c.name;
    if (!c.dataRead && !link.failures.empty()) {
      EXPECT_EQ(link.failures[0].kind, DeviceFailure::Kind::RelayGaveUp) << c.name;
      EXPECT_EQ(link.failures[0].target.card, 2) << c.name;
    }
  }
  // While busy the command register reads FF 00 00 00.
  const auto events = chassis->events();
  // Events are cleared before each case, so these come from the last, always-busy case. Any reply
  // read from window offset 0 is then a busy command register.
  const auto busy = std::find_if(events.begin(), events.end(),
                                 [](const emu::Event& e) { return e.kind == emu::EventKind::Sent && e.bytes[3] == 0x00 && e.bytes[0] == 0xC0; });
  ASSERT_NE(busy, events.end());
  EXPECT_EQ(Bytes(busy->bytes.begin() + 4, busy->bytes.begin() + 8), (Bytes{0xFF, 0x00, 0x00, 0x00}));
}

TEST_F(Relay, OnlyByte0FFMeansBusy) {
  hdex = 0;
  // The top byte 0x7F is not 0xFF, so the first poll counts as done even though the other bytes
  // are all FF.
  chassis.faults([](emu::Faults& f) { f.relayDoneWord = 0x7FFFFFFF; });
  std::uint8_t data[4] = {};
  EXPECT_TRUE(REG64_rd(link, target(), 0x4000, 4, data));
  EXPECT_EQ(registerTraffic(), (std::vector<std::string>{"W 0x1000", "R 0x1000", "R 0x1004"}));
}

TEST_F(Relay, UnansweredExchangeStopsTheAccess) {
  hdex = 4;
  // Reply 2 follows the command write's reply 1. After that one time-out the read stops: there is
  // no second poll and no data read, and the buffer keeps its 0xEE.
  chassis.faults([](emu::Faults& f) { f.dropReplies = {2}; });  // the first poll's reply
  std::uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  qvrtest::StdoutCapture out;
  EXPECT_FALSE(REG64_rd(link, target(), 0x4000, 4, data));
  EXPECT_EQ(out.take(), "udp_REG64_rd:recvfrom3 time out\n");
  EXPECT_EQ(registerTraffic(), (std::vector<std::string>{"W 0x1400", "R 0x1400"}));
  EXPECT_EQ(data[0], 0xEE);
}

}  // namespace
