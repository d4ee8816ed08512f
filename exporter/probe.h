// One probe of one chassis: what the library read, as the Prometheus series of the chassis.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "qvr/chassis.h"

namespace exporter {

// A probe's target: "IP" or "IP:PORT" (the register port, 5442 by default).
struct Target {
  std::string ip;
  std::uint16_t port = 5442;
  std::string text() const { return ip + ":" + std::to_string(port); }
};
// The target a probe's query names, or nothing (and why) for text that is not one.
std::optional<Target> parseTarget(const std::string& text, std::string& problem);

// How a probe runs: its whole time, and how much of it a chassis another client holds may
// take before the probe answers busy.
struct ProbeLimits {
  std::chrono::milliseconds timeout{8000};
  std::chrono::milliseconds exclusiveWait{1000};
};

// What a probe came to.
struct ProbeOutcome {
  bool answered = false;  // the chassis answered at all
  bool busy = false;      // another client held it for the probe's wait
  bool complete = false;  // every part exported was read by this probe or is its target's last whole look
  std::chrono::duration<double> duration{};
  qvr::ChassisHealth health;
  std::optional<double> configurationAge;  // seconds since the configuration exported was read
  std::string problem;  // why it did not answer or stopped early, in the tool's words; empty when it read all
};

// What the exporter keeps of each target between its probes: the configuration of the last
// whole look (each channel's output, the streaming records), read again every refresh
// interval, or at the next probe once a lamp or an input changed; and the last inputs and
// lamps, which a probe that meets a busy chassis exports with their age.
class ProbeMemory {
 public:
  explicit ProbeMemory(std::chrono::milliseconds refresh) : refresh_(refresh) {}
  // Reads target's health with the library under limits: whole when its configuration is due,
  // else the lamps, cards and inputs alone, with the configuration kept.
  ProbeOutcome probe(const Target& target, const ProbeLimits& limits);

 private:
  struct Kept {
    std::optional<qvr::ChassisHealth> whole;  // the last whole look
    std::chrono::steady_clock::time_point wholeAt{};
    qvr::ChassisHealth last;                  // the last look's lamps and inputs
    bool changed = false;                     // a lamp or an input changed since the whole look
  };
  std::chrono::milliseconds refresh_;
  std::mutex lock_;
  std::map<std::string, Kept> kept_;  // by target; a target's probes run one at a time (SharedProbes)
};

// One probe per target at a time: a probe asked for while one of the same target is in
// flight shares that one's outcome instead of asking the chassis again (a second client on
// one chassis only makes both wait, or read busy). At most kMaxWaiters wait on one probe.
class SharedProbes {
 public:
  static constexpr int kMaxWaiters = 32;
  enum class Kind { Ran, Shared, TooMany, TimedOut };
  struct Answer {
    Kind kind = Kind::Ran;
    ProbeOutcome outcome;
  };
  // The outcome of target's probe: run here by run() when none is in flight, else the one in
  // flight's, waited for at most wait.
  template <typename Run>
  Answer probeOnce(const std::string& target, std::chrono::milliseconds wait, Run run);

 private:
  struct InFlight {
    std::shared_future<ProbeOutcome> outcome;
    int waiters = 0;
  };
  std::mutex lock_;
  std::map<std::string, InFlight> inFlight_;
};

template <typename Run>
SharedProbes::Answer SharedProbes::probeOnce(const std::string& target, std::chrono::milliseconds wait, Run run) {
  std::unique_lock guard(lock_);
  if (auto it = inFlight_.find(target); it != inFlight_.end()) {
    if (it->second.waiters >= kMaxWaiters) return {Kind::TooMany, {}};
    ++it->second.waiters;
    std::shared_future<ProbeOutcome> theirs = it->second.outcome;
    guard.unlock();
    const bool ready = theirs.wait_for(wait) == std::future_status::ready;
    guard.lock();
    if (auto again = inFlight_.find(target); again != inFlight_.end()) --again->second.waiters;
    if (!ready) return {Kind::TimedOut, {}};
    return {Kind::Shared, theirs.get()};
  }
  std::promise<ProbeOutcome> mine;
  inFlight_[target] = InFlight{mine.get_future().share(), 0};
  guard.unlock();
  Answer answer{Kind::Ran, run()};
  mine.set_value(answer.outcome);
  guard.lock();
  inFlight_.erase(target);
  return answer;
}

// The outcome in the Prometheus text exposition format (qvr_up, qvr_busy, qvr_card_present,
// qvr_channel_*, qvr_stream_*, qvr_link_speed_bytes_per_second, qvr_chassis_info, qvr_probe_duration_seconds).
std::string exposition(const ProbeOutcome& outcome);

}  // namespace exporter
