// The chassis-emulator executable: what it refuses on its command line, and the lines of its
// traffic log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/emulator.h"
#include "support.h"

namespace {

// A bad option value is one line naming the option and what it takes; no usage dump.
TEST(EmulatorCommandLine, BadValuesAreOneLineNamingTheRange) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--chassis", "0"}, "--chassis \"0\": expected a whole number 1-1024"},
      {{"--chassis", "1025"}, "--chassis \"1025\": expected a whole number 1-1024"},
      {{"--drop-every", "-1"}, "--drop-every \"-1\": expected a whole number 0-1000000"},
      {{"--reply-length", "65"}, "--reply-length \"65\": expected a whole number 0-64"},
      {{"--port100m", "127.0.0.2"}, "--port100m \"127.0.0.2\": expected IP:PORT"},
      {{"--port1g", "127.0.0.3:70000"}, "--port1g \"70000\": expected a whole number 0-65535"},
      {{"--faulty-host", "4"}, "--faulty-host \"4\": expected main or a card 0-3"},
      {{"--host-fault", "slow"}, "--host-fault \"slow\": expected one of stuck-free, stuck-active, never-done"},
      {{"--input", "3=720p"}, "--input \"3=720p\": expected CHANNEL=WIDTHxHEIGHT{p|i}RATE or CHANNEL=none"},
      {{"--mac", "02:5a"}, "--mac \"02:5a\": expected six hexadecimal bytes XX:XX:XX:XX:XX:XX"},
      {{"stray"}, "unexpected argument \"stray\" (see --help)"},
  };
  for (const Case& c : cases) {
    const auto run = qvrtest::runEmulator(c.args);
    EXPECT_EQ(run.err, "chassis-emulator: " + c.err + "\n");
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.status, 1) << c.err;
  }
}

// Every log line starts with the milliseconds since start; the notes level leaves out the
// datagrams and the transactions.
TEST(EmulatorLog, TimestampsAndTheNotesLevel) {
  const auto start = std::chrono::steady_clock::now();
  emu::Event note{emu::EventKind::Note, 1, emu::Link::G1, "", "", {}, "board reset asserted"};
  note.at = start + std::chrono::microseconds(1234567);
  EXPECT_EQ(emu::timedLine(note, start), "  1234.567 c1 1G -- board reset asserted");

  const emu::EventKind notes[] = {emu::EventKind::Note, emu::EventKind::Dropped, emu::EventKind::Violation};
  const emu::EventKind traffic[] = {emu::EventKind::Received, emu::EventKind::Sent, emu::EventKind::Mailbox};
  for (emu::EventKind kind : notes) {
    note.kind = kind;
    EXPECT_TRUE(emu::shownAt(note, emu::LogLevel::Notes));
    EXPECT_TRUE(emu::shownAt(note, emu::LogLevel::All));
  }
  for (emu::EventKind kind : traffic) {
    note.kind = kind;
    EXPECT_FALSE(emu::shownAt(note, emu::LogLevel::Notes));
    EXPECT_TRUE(emu::shownAt(note, emu::LogLevel::All));
  }
}

}  // namespace
