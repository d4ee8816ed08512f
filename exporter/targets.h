// The chassis the multicast discovery finds, as Prometheus HTTP service discovery targets.
// A chassis stays a target once it has been found: one that stops answering discovery (dead,
// unplugged) is still listed, so that its probes say qvr_up 0 and its alert fires, until it
// has been silent for the forget time or is forgotten by hand. The list outlives the
// exporter in a state file.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace exporter {

// One chassis as discovery last saw it.
struct KnownChassis {
  std::string mac, model;
  std::string address100M, address1G;  // "IP:PORT", empty when discovery did not say
  std::int64_t lastSeen = 0;           // unix seconds of the last discovery answer
};

class TargetCache {
 public:
  // statePath: the state file ("" keeps the list in memory alone); forgetAfter: how long a
  // chassis may be silent before it leaves the list.
  TargetCache(std::chrono::milliseconds refresh, std::string statePath, std::chrono::seconds forgetAfter);
  // The targets as HTTP SD JSON: [{"targets": ["IP:PORT"], "labels": {"__meta_qvr_mac",
  // "__meta_qvr_model", "__meta_qvr_address_100m", "__meta_qvr_address_1g",
  // "__meta_qvr_last_seen"}}], one group per chassis, asked at its 1G port when discovery
  // learned it, else at its 100M port. discovered says whether this call ran a discovery;
  // answering how many chassis answered it, known how many the list holds.
  std::string json(bool& discovered, std::size_t& answering, std::size_t& known);
  // Takes target ("IP:PORT", as /sd lists it) off the list; false when it is not on it.
  bool forget(const std::string& target);
  // What loading the state file came to ("" when it was read, or there was none).
  const std::string& loadProblem() const { return loadProblem_; }

 private:
  void load();
  void save() const;
  std::string answerLocked() const;

  std::chrono::milliseconds refresh_;
  std::string statePath_;
  std::chrono::seconds forgetAfter_;
  std::mutex lock_;  // one discovery at a time; the others wait for its answer
  std::map<std::string, KnownChassis> known_;  // by target
  std::size_t answering_ = 0;
  std::chrono::steady_clock::time_point at_{};
  bool have_ = false;
  std::string loadProblem_;
};

}  // namespace exporter
