// The chassis the multicast discovery finds, as Prometheus HTTP service discovery targets:
// one discovery at most every refresh interval, its answer kept for the scrapes between.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace exporter {

class TargetCache {
 public:
  explicit TargetCache(std::chrono::milliseconds refresh) : refresh_(refresh) {}
  // The targets as HTTP SD JSON: [{"targets": ["IP:PORT"], "labels": {"__meta_qvr_mac",
  // "__meta_qvr_model", "__meta_qvr_address_100m", "__meta_qvr_address_1g"}}], one group per chassis, each asked at its 1G port when
  // discovery learned it, else at its 100M port. discovered says whether this call ran a
  // discovery; found how many chassis the answer lists.
  std::string json(bool& discovered, std::size_t& found);

 private:
  std::chrono::milliseconds refresh_;
  std::mutex lock_;  // one discovery at a time; the others wait for its answer
  std::string answer_;
  std::size_t count_ = 0;
  std::chrono::steady_clock::time_point at_{};
  bool have_ = false;
};

}  // namespace exporter
