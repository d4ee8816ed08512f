// The library as a program uses it: calls on two chassis from two threads, each on its own
// link; a report written back as settings; time-outs, stop tokens and message sinks; turns on
// one address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "cli/run_json.h"
#include "mailbox/mailbox.h"
#include "qvr/chassis.h"
#include "qvr/reports.h"
#include "support.h"
#include "transport/transport.h"

namespace {

using qvrtest::Bytes;

TEST(TwoChassis, TwoLinksFromTwoThreadsEachReadTheirOwnChassis) {
  qvrtest::EmulatedChassis chassis(2);
  for (int n = 0; n < 2; ++n) {
    chassis->setLampWord(n, static_cast<std::uint16_t>(0x1111 * (n + 1)));
    chassis->setMemory(n, 1, 0x0100, Bytes(8, static_cast<std::uint8_t>(0xA0 + n)));  // card 1 of each
  }
  constexpr int kRounds = 20;
  struct Result {
    std::vector<Bytes> memory, lamps;
    int failures = -1;
  };
  std::array<Result, 2> results;
  auto work = [&](int n) {
    DeviceLink link;
    openDevice(link, chassis.ip(n).c_str(), std::stoi(chassis.port(n)));
    for (int i = 0; i < kRounds; ++i) {
      std::uint8_t memory[8] = {}, lamp[2] = {};
      ext_one_time_rd(link, Target::captureCard(1), 0x0100, memory, 8);
      REG64_rd(link, Target::mainBoard(), 0x401C, 2, lamp);
      results[static_cast<std::size_t>(n)].memory.emplace_back(memory, memory + 8);
      results[static_cast<std::size_t>(n)].lamps.emplace_back(lamp, lamp + 2);
    }
    results[static_cast<std::size_t>(n)].failures = static_cast<int>(link.failures.size());
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();

  for (int n = 0; n < 2; ++n) {
    const Result& r = results[static_cast<std::size_t>(n)];
    EXPECT_EQ(r.failures, 0) << n;
    const auto value = static_cast<std::uint8_t>(0xA0 + n);
    const auto lampByte = static_cast<std::uint8_t>(0x11 * (n + 1));
    EXPECT_EQ(r.memory, std::vector<Bytes>(kRounds, Bytes(8, value))) << n;
    EXPECT_EQ(r.lamps, std::vector<Bytes>(kRounds, (Bytes{lampByte, lampByte}))) << n;
    // Each chassis saw its own thread's transactions only: one card read per round.
    std::size_t reads = 0;
    for (const auto& t : chassis->transactions(n)) reads += t.rfind("card 1 read 0x0100", 0) == 0 ? 1 : 0;
    EXPECT_EQ(reads, static_cast<std::size_t>(kRounds)) << n;
  }
  EXPECT_TRUE(chassis->violations().empty());
}

}  // namespace

namespace {

// The library's face, as another program uses it: one qvr::Chassis per thread, each writing
// and reading back its own channel; each chassis's traffic holds its own writes only.
TEST(TwoChassis, TheLibraryWritesAndReadsTwoChassisFromTwoThreads) {
  qvrtest::EmulatedChassis chassis(2);
  std::array<qvr::Result<qvr::ChannelReport>, 2> written, read;
  auto work = [&](int n) {
    qvr::Chassis c(chassis.ip(n), static_cast<std::uint16_t>(std::stoi(chassis.port(n))));
    qvr::ChannelSettings s;
    s.name = "cam " + std::to_string(n);
    s.programNumber = 40 + n;
    written[static_cast<std::size_t>(n)] = c.writeChannel(5 + n, s);
    read[static_cast<std::size_t>(n)] = c.channel(5 + n);
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();

  for (int n = 0; n < 2; ++n) {
    const auto& w = written[static_cast<std::size_t>(n)];
    const auto& r = read[static_cast<std::size_t>(n)];
    EXPECT_TRUE(w.ok() && r.ok()) << n;
    EXPECT_TRUE(r.value.whole()) << n;
    EXPECT_EQ(r.value.programName, (qvr::ProgramName{true, "cam " + std::to_string(n)})) << n;
    EXPECT_EQ(r.value.programNumber, 40 + n) << n;
    EXPECT_EQ(w.value.programNumber, r.value.programNumber) << n;
    // Channel 5 lives on card 1, channel 6 on card 1 as well, at its own block.
    const std::string own = n == 0 ? "card 1 write 0x008F = 28" : "card 1 write 0x010F = 29";
    const std::string other = n == 0 ? "card 1 write 0x010F" : "card 1 write 0x008F";
    const auto t = chassis->transactions(n);
    EXPECT_EQ(std::count(t.begin(), t.end(), own), 1) << n;
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [&](const std::string& x) { return x.rfind(other, 0) == 0; }), 0) << n;
  }
  EXPECT_TRUE(chassis->violations().empty());
  EXPECT_THROW(qvr::Chassis("127.0.0.300"), std::invalid_argument);
  qvr::ChannelSettings tooLong;
  tooLong.name = "sixteen bytes!!!";
  // A value that cannot be written as given is refused as the call's stop, nothing sent.
  auto refused = [&](const qvr::Result<qvr::ChannelReport>& r) {
    return r.stops.size() == 1 && r.stops[0].kind == qvr::Stop::Kind::InputRefused && r.failures.empty();
  };
  const std::size_t before = chassis->transactions(0).size();
  const auto longName = qvr::Chassis(chassis.ip(0)).writeChannel(5, tooLong);
  EXPECT_TRUE(refused(longName));
  EXPECT_EQ(longName.message(), "program name longer than 15 bytes");
  const auto noChannel = qvr::Chassis(chassis.ip(0)).channel(16);
  EXPECT_TRUE(refused(noChannel));
  EXPECT_EQ(noChannel.message(), "channel 16: expected 0-15");
  qvr::ChannelSettings sharedPids, programZero;
  sharedPids.pids = std::array<int, 4>{300, 300, 300, 300};
  programZero.programNumber = 0;
  EXPECT_TRUE(refused(qvr::Chassis(chassis.ip(0)).writeChannel(5, sharedPids)));
  EXPECT_TRUE(refused(qvr::Chassis(chassis.ip(0)).writeChannel(5, programZero)));
  qvr::ChannelSettings withNul;
  withNul.name = std::string("cam\0era", 7);  // the block would keep "cam"
  EXPECT_TRUE(refused(qvr::Chassis(chassis.ip(0)).writeChannel(5, withNul)));
  qvr::ChannelSettings emptyName;
  emptyName.name = "";  // would read back as "0"
  EXPECT_TRUE(refused(qvr::Chassis(chassis.ip(0)).writeChannel(5, emptyName)));
  // Numbers wider than their slot are refused whole, naming the field and its range, as -n 300
  // is: never cut to the slot (300 would be stored as 44).
  qvr::ChannelSettings program300, audio9;
  program300.programNumber = 300;
  audio9.audioCode = 259;
  const auto wide = qvr::Chassis(chassis.ip(0)).writeChannel(5, program300);
  EXPECT_TRUE(refused(wide));
  EXPECT_EQ(wide.message(), "program number 300: expected 1-255");
  EXPECT_EQ(qvr::Chassis(chassis.ip(0)).writeChannel(5, audio9).message(), "audio rate 259: expected 0-3");
  EXPECT_EQ(chassis->transactions(0).size(), before);
  EXPECT_THROW(qvr::Chassis(chassis.ip(0), 70000), std::invalid_argument);  // not port 4464
  EXPECT_THROW(qvr::Chassis(chassis.ip(0), 0), std::invalid_argument);
  qvr::Chassis moved(chassis.ip(0), std::stoi(chassis.port(0)));
  const qvr::Chassis taken = std::move(moved);
  EXPECT_EQ(taken.ip(), chassis.ip(0));
  EXPECT_THROW(moved.lamps(), std::logic_error);  // NOLINT(bugprone-use-after-move): what is tested
}

}  // namespace

namespace {

// Two threads of one process, a qvr::Chassis each, on one chassis that does not enforce
// exclusive access: the library's lock for the address makes their calls take turns, so every
// read shows the values its thread wrote, and the chassis sees no interleaved transaction.
// A report becomes settings and back: channel 5 of one chassis, written to channel 6 of
// another, reads back as the same report (but for the channel's own input and MAC).
TEST(TwoChassis, AReportWrittenBackAsSettingsReadsTheSame) {
  qvrtest::EmulatedChassis chassis(2);
  qvr::Chassis a(chassis.ip(0), static_cast<std::uint16_t>(std::stoi(chassis.port(0))));
  qvr::Chassis b(chassis.ip(1), static_cast<std::uint16_t>(std::stoi(chassis.port(1))));
  qvr::ChannelSettings change;
  change.profile = 1;
  change.level = 40;
  change.width = 1280;
  change.height = 720;
  change.ratio = 1.5f;
  change.bitrate = 3000;
  change.frameRate = 30;
  change.name = "studio A";
  change.mute = 1;
  ASSERT_TRUE(a.writeChannel(5, change).ok());
  const qvr::Result<qvr::ChannelReport> from = a.channel(5);
  ASSERT_TRUE(from.ok());
  const qvr::Result<qvr::ChannelReport> written = b.writeChannel(6, qvr::settingsOf(from.value));
  ASSERT_TRUE(written.ok());
  qvr::ChannelReport expected = from.value, got = written.value;
  for (qvr::ChannelReport* r : {&expected, &got}) {
    r->channel = 0;
    r->input = {};
    r->mac = {};
  }
  EXPECT_EQ(cli::toJson(cli::RunRecord{"channel report", "", {}, {}}, got),
            cli::toJson(cli::RunRecord{"channel report", "", {}, {}}, expected));
  ASSERT_TRUE(got.output.has_value());
  EXPECT_EQ(got.output->kind, qvr::OutputMode::Kind::Advanced);
}

// A call whose time runs out, or whose caller cancels it, ends at its next safe point with
// the chassis released, and says so; the next call runs as usual.
TEST(OneChassis, ACallOutOfTimeOrCancelledStopsAndReleasesTheChassis) {
  qvrtest::EmulatedChassis chassis;
  qvr::CallOptions direct;
  direct.discovery = false;
  qvr::Chassis c(chassis.ip(), std::stoi(chassis.port()), direct);  // the Chassis's own options
  using namespace std::chrono_literals;
  qvr::CallOptions timed;  // a call's own, over the Chassis's
  timed.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  const auto timedOut = c.checkout(timed);
  ASSERT_EQ(timedOut.stops.size(), 1u);
  EXPECT_EQ(timedOut.stops[0].kind, qvr::Stop::Kind::TimedOut);
  EXPECT_EQ(qvr::to_string(timedOut.stops[0]).rfind("timed out: ", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);  // a whole checkout takes 1.1 s
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");
  for (int card = 0; card < 4; ++card) EXPECT_EQ(chassis->exclusiveHolder(0, card), "");

  std::stop_source source;
  qvr::CallOptions stoppable;
  stoppable.stop = source.get_token();
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    source.request_stop();
  });
  // Each channel is written and applied whole: the stop ends the commit before the next one.
  const auto cancelled = c.commit(qvr::doc::parseDocument(
      "[channel 5]\nmute = 1\n[channel 6]\nmute = 1\n[channel 7]\nmute = 1\n[channel 9]\nmute = 1\n"
      "[channel 10]\nmute = 1\n[channel 11]\nmute = 1\n", "doc").value, qvr::CommitOptions{}, stoppable);
  canceller.join();
  ASSERT_EQ(cancelled.stops.size(), 1u);
  EXPECT_EQ(cancelled.stops[0].kind, qvr::Stop::Kind::Cancelled);
  const auto& states = cancelled.value.states;
  EXPECT_LT(std::count(states.begin(), states.end(), qvr::doc::KeyState::Written), 6) << cancelled.stops[0].detail;
  EXPECT_EQ(chassis->exclusiveHolder(0, emu::kMainBoard), "");

  EXPECT_TRUE(c.lamps().ok());
}

// A call waiting for another call on the same address to end is still bounded by its own
// time and stop token: it returns, with nothing done, while the other call goes on.
TEST(OneChassis, TheWaitForAnotherCallCountsAgainstTimeAndStop) {
  qvrtest::EmulatedChassis chassis;
  const int port = std::stoi(chassis.port());
  qvr::CallOptions direct;
  direct.discovery = false;
  qvr::Chassis first(chassis.ip(), port, direct), waiting(chassis.ip(), port, direct);
  std::atomic<bool> firstDone{false}, firstStarted{false};
  std::thread reader([&] {
    firstStarted = true;
    first.checkout();
    firstDone = true;
  });
  // The first call holds the address once the chassis saw its first transaction.
  while (chassis->transactions().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  using namespace std::chrono_literals;
  qvr::CallOptions timed;
  timed.timeout = 50ms;
  const auto timedOut = waiting.lamps(timed);
  EXPECT_FALSE(firstDone.load());
  ASSERT_EQ(timedOut.stops.size(), 1u);
  EXPECT_EQ(timedOut.stops[0].kind, qvr::Stop::Kind::TimedOut);

  std::stop_source source;
  qvr::CallOptions stopped;
  stopped.stop = source.get_token();
  source.request_stop();
  const auto cancelled = waiting.lamps(stopped);
  EXPECT_FALSE(firstDone.load());
  ASSERT_EQ(cancelled.stops.size(), 1u);
  EXPECT_EQ(cancelled.stops[0].kind, qvr::Stop::Kind::Cancelled);
  reader.join();
}

// Discovery takes a call's time-out and stop token too: its second of listening ends early.
TEST(OneChassis, DiscoveryStopsWhenTimedOutOrCancelled) {
  qvrtest::EmulatedChassis chassis;
  using namespace std::chrono_literals;
  qvr::CallOptions options;
  options.timeout = 100ms;
  const auto timedOut = qvr::discover(options);
  ASSERT_EQ(timedOut.stops.size(), 1u);
  EXPECT_EQ(timedOut.stops[0].kind, qvr::Stop::Kind::TimedOut);
  std::stop_source source;
  source.request_stop();
  options.timeout = 0ms;
  options.stop = source.get_token();
  const auto cancelled = qvr::discover(options);
  ASSERT_EQ(cancelled.stops.size(), 1u);
  EXPECT_EQ(cancelled.stops[0].kind, qvr::Stop::Kind::Cancelled);
  EXPECT_EQ(qvr::discover(qvr::CallOptions{}).value.chassis.size(), 1u);
}

TEST(OneChassis, TwoLibraryThreadsTakeTurnsAndReadTheirOwnValues) {
  qvrtest::EmulatedChassis chassis;
  chassis.faults([](emu::Faults& f) { f.exclusiveEnforced = false; });
  constexpr int kRounds = 4;
  std::array<int, 2> right{}, wrong{};
  auto work = [&](int n) {
    qvr::Chassis c(chassis.ip(), static_cast<std::uint16_t>(std::stoi(chassis.port())));
    for (int round = 0; round < kRounds; ++round) {
      qvr::ChannelSettings s;
      s.programNumber = 10 * n + round + 1;
      const auto written = c.writeChannel(4 + n, s);
      const auto read = c.channel(4 + n);
      const bool ok = written.ok() && read.ok() && read.value.programNumber == 10 * n + round + 1;
      (ok ? right : wrong)[static_cast<std::size_t>(n)]++;
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(right, (std::array<int, 2>{kRounds, kRounds}));
  EXPECT_EQ(wrong, (std::array<int, 2>{0, 0}));
  EXPECT_TRUE(chassis->violations().empty()) << chassis->violations().front();
}

// The protocol's messages reach a program through its sink, each piece as it is printed: the
// Chassis's sink for its calls, a call's own over it.
TEST(OneChassis, MessagesGoToTheSinkOfTheCall) {
  qvrtest::EmulatedChassis chassis;
  std::string chassisWide, callOnly;
  qvr::CallOptions defaults;
  defaults.messages = [&](std::string_view text) { chassisWide += text; };
  qvr::Chassis c(chassis.ip(), std::stoi(chassis.port()), defaults);
  ASSERT_TRUE(c.resetCard(1).ok());
  qvr::CallOptions own;
  own.messages = [&](std::string_view text) { callOnly += text; };
  ASSERT_TRUE(c.resetCard(2, own).ok());
  EXPECT_EQ(chassisWide, "Reset capture card successfully\n");
  EXPECT_EQ(callOnly, "Reset capture card successfully\n");
}

// A look without the configuration reads what changes between two looks (the lamps, the
// cards, each channel's input) for a tenth of the datagrams of a whole one, and the same
// inputs.
TEST(OneChassis, AHealthLookWithoutTheConfigurationIsLight) {
  qvrtest::EmulatedChassis chassis;
  qvr::Chassis c(chassis.ip(), std::stoi(chassis.port()));
  chassis->clearEvents();
  const qvr::Result<qvr::ChassisHealth> whole = c.health();
  const std::size_t wholeDatagrams = chassis.received().size();
  chassis->clearEvents();
  const qvr::Result<qvr::ChassisHealth> light = c.health(qvr::HealthRead{false});
  const std::size_t lightDatagrams = chassis.received().size();
  ASSERT_TRUE(whole.ok()) << whole.message();
  ASSERT_TRUE(light.ok()) << light.message();
  // Each request has its reply: at most 1,500 datagrams on the wire.
  EXPECT_LE(2 * lightDatagrams, 1500u) << "a whole look took " << wholeDatagrams;
  EXPECT_EQ(light.value.mac, whole.value.mac);
  EXPECT_EQ(light.value.lamps.word, whole.value.lamps.word);
  EXPECT_TRUE(light.value.streams.empty());
  ASSERT_EQ(light.value.channels.size(), whole.value.channels.size());
  for (std::size_t n = 0; n < light.value.channels.size(); ++n) {
    const qvr::ChannelReport &l = light.value.channels[n], &w = whole.value.channels[n];
    EXPECT_EQ(l.channel, w.channel);
    ASSERT_TRUE(l.input && w.input);
    EXPECT_EQ(l.input->present, w.input->present);
    EXPECT_EQ(l.input->width, w.input->width);
    EXPECT_FALSE(l.output.has_value());
  }
  std::printf("datagrams received by the chassis: whole look %zu, light look %zu\n", wholeDatagrams, lightDatagrams);
}

}  // namespace
