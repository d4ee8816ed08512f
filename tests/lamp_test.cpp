// -Z end to end: the tool binary against an emulated chassis.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using qvrtest::datagram;

std::string lampLine(unsigned word) {
  std::string s;
  for (int c = 0; c < 16; ++c) s += ((word >> c) & 1u) ? "1 " : "0 ";
  return s + "\n";
}

TEST(Lamp, PrintsSixteenBitsChannelZeroFirst) {
  qvrtest::EmulatedChassis chassis;
  struct Case {
    std::uint16_t word;
    const char* line;
  };
  const Case cases[] = {
      {0x8001, "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 \n"},
      {0xFFFF, "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 \n"},
      {0x0000, "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n"},
      {0x00F0, "0 0 0 0 1 1 1 1 0 0 0 0 0 0 0 0 \n"},
  };
  for (const Case& c : cases) {
    chassis->setLampWord(0, c.word);
    chassis->clearEvents();
    const auto run = qvrtest::runTool({"-i", chassis.ip(), "-p", chassis.port(), "-Z"});
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.out, lampLine(c.word));
    EXPECT_EQ(run.status, 0);
    // A word of 0 makes the reply the request itself, as an echo service's would be: the bus
    // status read, answered 0x80s, tells the chassis from one.
    std::vector<qvrtest::Bytes> sent{datagram({0xC0, 0x00, 0x40, 0x1C})};
    if (c.word == 0) sent.push_back(datagram({0xC0, 0x00, 0xFF, 0xF5}));
    EXPECT_EQ(chassis.received(), sent);
  }
}

}  // namespace
