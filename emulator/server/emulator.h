// Chassis emulator: plays one or more encoder chassis on loopback UDP, strictly enough to
// catch a tool that breaks the protocol, with knobs that imitate a faulty or slow device.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chassis/chassis_setup.h"
#include "streaming/streamer.h"

namespace emu {

// One line of the traffic log: a datagram in or out, decoded, or a note on what the
// chassis did or refused.
struct Event {
  EventKind kind;
  int chassis = 0;
  Link link = Link::M100;
  std::string peer;                 // ip:port of the other side, for datagrams
  std::string local;                // ip:port of the chassis socket, for datagrams
  std::vector<std::uint8_t> bytes;  // the whole datagram, for Received, Sent and Dropped
  std::string text;                 // decoded
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  std::string line() const;
};

// How much of the traffic log a printer shows: everything, or only the notes (what the
// chassis did, such as moves, resets and restarts, and the faults: dropped replies and
// protocol violations), without a line per datagram or mailbox transaction.
enum class LogLevel { Notes, All };
bool shownAt(const Event& e, LogLevel level);
// The line as the traffic log prints it: milliseconds since start, then line().
std::string timedLine(const Event& e, std::chrono::steady_clock::time_point start);

inline constexpr std::size_t kDefaultEventLimit = 200000;

class Emulator {
 public:
  explicit Emulator(std::vector<ChassisSetup> chassis);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Binds every socket; throws std::runtime_error naming the address that failed.
  void bind();
  // Binds if needed and serves on a background thread until stop().
  void start();
  // Serves on the calling thread until stop() is called from another thread.
  void run();
  void stop();

  Address address(int chassis, Link link) const;
  Address alternateAddress(int chassis, Link link) const;  // source of replyFromOtherPort

  // The log the emulator keeps for events() and the queries below: the newest limit events
  // (kDefaultEventLimit unless changed; 0 keeps none, as the executable does). What onEvent's
  // printer shows is not kept.
  void keepEvents(std::size_t limit);
  std::vector<Event> events() const;
  // Datagrams the chassis received, in order (all chassis when chassis < 0).
  std::vector<std::vector<std::uint8_t>> received(int chassis = -1) const;
  void clearEvents();
  // Called for every event as it is logged, on the serving thread (the -v printer).
  void onEvent(std::function<void(const Event&)> sink);

  void setLampWord(int chassis, std::uint16_t word);
  void setAbsentCards(int chassis, std::uint8_t bits);
  void setFaults(int chassis, const Faults& faults);
  void setInput(int chassis, int channel, const InputSignal& signal);

  // Host memory of a processor (kMainBoard or a card 0-3), 64 KiB, addresses wrapping.
  std::vector<std::uint8_t> memory(int chassis, int processor, std::uint16_t addr, std::size_t count) const;
  void setMemory(int chassis, int processor, std::uint16_t addr, const std::vector<std::uint8_t>& bytes);
  // The client (ip:port) holding exclusive access to a processor's host; empty when free.
  std::string exclusiveHolder(int chassis, int processor) const;
  // Mailbox transactions done, one decoded line each (the text of the Mailbox events).
  std::vector<std::string> transactions(int chassis = -1) const;
  // Writes of a channel's apply byte so far: each makes the channel take its settings.
  unsigned appliedCount(int chassis, int channel) const;
  // Memory writes done so far (every processor), and the units written and not taken
  // ("channel 5", "stream 3", "network"; Chassis::untaken).
  unsigned memoryWrites(int chassis) const;
  std::vector<std::string> untaken(int chassis) const;
  // Protocol violations logged so far.
  std::vector<std::string> violations() const;

  // Whether this build can stream (built with the media libraries).
  static bool streamingBuiltIn();
  // Every chassis sends the transport streams its settings ask for, from now on (before or
  // after start); false when streaming is not built in.
  bool enableStreaming();
  // What each stream has sent so far.
  std::vector<stream::StreamStats> streamStats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu
