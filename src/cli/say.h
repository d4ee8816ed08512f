// What a run says: its lines on standard error, a report's parts as they are read, what a
// diff or a commit found, refused files, and the JSON document at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/choose.h"
#include "cli/run_json.h"
#include "qvr/chassis.h"
#include "qvr/document.h"
#include "qvr/reports.h"

namespace cli {

inline constexpr const char* kTool = "QVRNetConfigurationTool";

// Text from a file or a chassis, fit for a terminal: control bytes as \xNN.
std::string printable(const std::string& text);

// The protocol's messages printed on out, as they come.
qvr::MessageSink messagesTo(std::FILE* out);

// One line on standard error, after what standard output holds.
void say(const std::string& line);
// What a call found odd and went on with, a line each on standard error.
void sayWarnings(const std::vector<std::string>& warnings);

// Text mode prints each part of a report as soon as it is read, so that what the protocol
// says while the next part is read follows it, as on a terminal.
class PrintAsRead : public qvr::Progress {
 public:
  void part(const qvr::Lamps& r) override { qvr::printText(stdout, r); }
  void part(const qvr::NetworkSettings& r, qvr::NetworkPart part) override { qvr::printText(stdout, r, part); }
  void part(const qvr::StreamingTable& r, qvr::TablePart part) override { qvr::printText(stdout, r, part); }
  void part(const qvr::ChannelReport& r, qvr::ChannelPart part) override { qvr::printText(stdout, r, part); }
};

// The reports a run may read, for its JSON document at the end.
struct RunReports {
  qvr::DeviceList devices;
  qvr::Lamps lamps;
  qvr::ChassisHealth health;
  qvr::NetworkSettings network;
  qvr::StreamingTable streaming;
  qvr::ChannelReport channel;
  std::vector<qvr::doc::Difference> differences;  // --diff
  qvr::doc::CommitResult commit;                   // --commit: what it found and did, so far
};

// The JSON document of a run: its report under the report's name, when the action has one.
std::string jsonDocument(Action action, const CommandLine& cl, const RunReports& reports, const RunRecord& run);

// --diff: one line per key that differs.
void printDifferences(const std::vector<qvr::doc::Difference>& differences);
// --health: "card 0: present", then "channel 0: input 1920x1080p60, MAC ..., lamp lit".
void printHealth(const qvr::ChassisHealth& health);
// --keys: "channel program_number: 1-255 (program number)", one line a key.
void printKeys();
// --commit: what was written (or, a dry run, would be).
void printCommit(const qvr::doc::CommitResult& result, bool dryRun);

// A -u or -U file that was not accepted: its lines on standard error, and the format message
// once it was read.
void reportRefusedFile(const qvr::Stop& stop, std::FILE* messages);
// A document that was not accepted.
void reportRefusedDocument(const qvr::Stop& stop);

}  // namespace cli
