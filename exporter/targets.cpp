// HTTP service discovery from the chassis's multicast discovery, kept across discoveries and
// restarts.
#include "targets.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qvr/chassis.h"

namespace exporter {

namespace {

// An empty address gives an empty endpoint, whatever the port, so the caller can tell that
// discovery reported no address for that interface.
std::string endpoint(const std::string& address, int port) {
  return address.empty() ? "" : address + ":" + std::to_string(port);
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TargetCache::TargetCache(std::chrono::milliseconds refresh, std::string statePath, std::chrono::seconds forgetAfter)
    : refresh_(refresh), statePath_(std::move(statePath)), forgetAfter_(forgetAfter) {
  load();
}

void TargetCache::load() {
  if (statePath_.empty()) return;
  std::ifstream in(statePath_);
  // A missing file leaves the list empty without recording a problem.
  if (!in) return;  // none yet
  try {
    const nlohmann::json j = nlohmann::json::parse(in);
    for (const auto& c : j.at("chassis")) {
      KnownChassis k{c.at("mac").get<std::string>(), c.at("model").get<std::string>(),
                     c.at("address100M").get<std::string>(), c.at("address1G").get<std::string>(),
                     c.at("lastSeen").get<std::int64_t>()};
      known_[c.at("target").get<std::string>()] = std::move(k);
    }
  } catch (const std::exception& e) {
    // Any parse error or missing key drops every entry read so far, so a damaged file never yields
    // a partial list.
    known_.clear();
    loadProblem_ = statePath_ + ": " + e.what();
  }
}

// Written whole to a new file and renamed over the old one: a crash leaves one or the other.
void TargetCache::save() const {
  if (statePath_.empty()) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [target, k] : known_) {
    list.push_back({{"target", target}, {"mac", k.mac}, {"model", k.model}, {"address100M", k.address100M},
                    {"address1G", k.address1G}, {"lastSeen", k.lastSeen}});
  }
  const std::string fresh = statePath_ + ".new";
  {
    std::ofstream out(fresh, std::ios::trunc);
    out << nlohmann::json{{"chassis", list}}.dump(1) << "\n";
    // If the write fails, the function returns before the rename, so the old state file stays as
    // it was.
    if (!out) return;
  }
  std::rename(fresh.c_str(), statePath_.c_str());
}

std::string TargetCache::answerLocked() const {
  nlohmann::json groups = nlohmann::json::array();
  for (const auto& [target, k] : known_) {
    // Meta labels: for relabelling, and dropped from the series unless a rule keeps them (the
    // probe's own qvr_chassis_info names the chassis).
    groups.push_back({{"targets", {target}},
                      {"labels",
                       {{"__meta_qvr_mac", k.mac},
                        {"__meta_qvr_model", k.model},
                        {"__meta_qvr_address_100m", k.address100M},
                        {"__meta_qvr_address_1g", k.address1G},
                        {"__meta_qvr_last_seen", std::to_string(k.lastSeen)}}}});
  }
  return groups.dump();
}

std::string TargetCache::json(bool& discovered, std::size_t& answering, std::size_t& known) {
  std::lock_guard guard(lock_);
  const auto now = std::chrono::steady_clock::now();
  discovered = false;
  // Discovery runs on the first call and then once refresh_ has passed. Calls in between answer
  // from known_, along with the answering_ count from the last discovery.
  if (!have_ || now - at_ >= refresh_) {
    const qvr::Result<qvr::DeviceList> r = qvr::discover();
    const std::int64_t seen = unixNow();
    answering_ = 0;
    for (const qvr::DiscoveredChassis& c : r.value.chassis) {
      const std::string g = endpoint(c.address1G, c.port1G), m = endpoint(c.address100M, c.port100M);
      // The 1G endpoint is preferred. A chassis reporting neither address is skipped and not
      // counted. Because entries are keyed by target, a chassis whose preferred endpoint changes
      // gets a new entry, and the old entry stays until it ages out.
      const std::string target = g.empty() ? m : g;
      if (target.empty()) continue;
      known_[target] = KnownChassis{c.mac, c.model, m, g, seen};
      ++answering_;
    }
    for (auto it = known_.begin(); it != known_.end();) {
      // Ages are compared in unix seconds, including entries loaded from the state file. For
      // example, with forgetAfter at 86400, an entry last seen 90000 seconds ago is erased.
      it = seen - it->second.lastSeen > forgetAfter_.count() ? known_.erase(it) : std::next(it);
    }
    save();
    at_ = now;
    have_ = true;
    discovered = true;
  }
  answering = answering_;
  known = known_.size();
  return answerLocked();
}

bool TargetCache::forget(const std::string& target) {
  std::lock_guard guard(lock_);
  // The state file is rewritten only when an entry was removed. A forgotten chassis that still
  // answers is added back at the next discovery.
  if (known_.erase(target) == 0) return false;
  save();
  return true;
}

}  // namespace exporter
