// What a --json run prints: one JSON document, {"action", "device", the report under its own
// name, "errors": [...]}, with what a diff or a commit found added to it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "qvr/device.h"
#include "qvr/document.h"
#include "qvr/reports.h"

namespace cli {

// What a run did besides its report: the action, the device ("ip:port"; empty for a
// discovery), every failed exchange or transaction, and why it stopped early.
struct RunRecord {
  std::string action;
  std::string device;
  std::vector<qvr::Failure> failures;
  std::vector<qvr::Stop> stops;
};

// Numbers are numbers, addresses and MACs strings, the output mode an object by kind; only
// the values the report holds are printed.
// "02:5a:7e:00:01:10".
std::string macText(const std::array<std::uint8_t, 6>& mac);
// A section's kind as the reports name it: "network", "channel", "stream".
const char* sectionWord(qvr::doc::Section section);

std::string toJson(const RunRecord& run);
// --keys: the document's table of keys (section, key, JSON type, the range a commit writes
// and the one a chassis holds, the choices, what a channel's defaults write) as the
// collection and other programs read it.
std::string keysJson(const RunRecord& run);
std::string toJson(const RunRecord& run, const qvr::Lamps& report);
// --health: {"health": {model, mac, cards: [{card, present}], channels: [{channel,
// card_present, input ({width, height, scan, frame_rate}, null: none or not read), mac,
// lamp_lit}]}}, every channel listed.
std::string toJson(const RunRecord& run, const qvr::ChassisHealth& report);
std::string toJson(const RunRecord& run, const qvr::DeviceList& report);
std::string toJson(const RunRecord& run, const qvr::NetworkSettings& report);
std::string toJson(const RunRecord& run, const qvr::StreamingTable& report);
std::string toJson(const RunRecord& run, const qvr::ChannelReport& report);

// The run's document with a list of differences under name, each {"key", "chassis", "file"}.
std::string toJson(const RunRecord& run, const char* name, const std::vector<qvr::doc::Difference>& list);
// The run's document with what a commit did: "changes" (each with its "status"),
// "notApplied", "notRead", whether it was a dry run, whether writing began, whether the
// network was left out, and whether the board reset was pulsed.
std::string toJson(const RunRecord& run, const qvr::doc::CommitResult& result, bool dryRun);

}  // namespace cli
