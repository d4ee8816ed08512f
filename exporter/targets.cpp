// HTTP service discovery from the chassis's multicast discovery.
#include "targets.h"

#include <nlohmann/json.hpp>

#include "qvr/chassis.h"

namespace exporter {

namespace {

std::string endpoint(const std::string& address, int port) {
  return address.empty() ? "" : address + ":" + std::to_string(port);
}

}  // namespace

std::string TargetCache::json(bool& discovered, std::size_t& found) {
  std::lock_guard guard(lock_);
  const auto now = std::chrono::steady_clock::now();
  discovered = false;
  if (!have_ || now - at_ >= refresh_) {
    const qvr::Result<qvr::DeviceList> r = qvr::discover();
    nlohmann::json groups = nlohmann::json::array();
    for (const qvr::DiscoveredChassis& c : r.value.chassis) {
      const std::string g = endpoint(c.address1G, c.port1G), m = endpoint(c.address100M, c.port100M);
      const std::string target = g.empty() ? m : g;
      if (target.empty()) continue;
      // Meta labels: for relabelling, and dropped from the series unless a rule keeps them (the
      // probe's own qvr_chassis_info names the chassis).
      groups.push_back({{"targets", {target}},
                        {"labels",
                         {{"__meta_qvr_mac", c.mac},
                          {"__meta_qvr_model", c.model},
                          {"__meta_qvr_address_100m", m},
                          {"__meta_qvr_address_1g", g}}}});
    }
    answer_ = groups.dump();
    count_ = groups.size();
    at_ = now;
    have_ = true;
    discovered = true;
  }
  found = count_;
  return answer_;
}

}  // namespace exporter
