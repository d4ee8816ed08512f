// One probe of one chassis: what the library read, as the Prometheus series of the chassis.
#pragma once

#include <chrono>
#include <cstdint>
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
  std::chrono::duration<double> duration{};
  qvr::ChassisHealth health;
  std::string problem;  // why it did not answer or stopped early, in the tool's words; empty when it read all
};

// Reads target's health with the library under limits.
ProbeOutcome probe(const Target& target, const ProbeLimits& limits);

// The outcome in the Prometheus text exposition format (qvr_up, qvr_busy, qvr_card_present,
// qvr_channel_*, qvr_stream_*, qvr_link_speed_mbps, qvr_chassis_info, qvr_probe_duration_seconds).
std::string exposition(const ProbeOutcome& outcome);

}  // namespace exporter
