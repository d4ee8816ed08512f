// The reports in print: as the lines the configuration tool prints, byte for byte, and as
// one JSON document per run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qvr/device.h"
#include "qvr/reports.h"

namespace qvr {
inline namespace v1 {

// Text. A report prints in parts (qvr/reports.h; the tool prints each as soon as it is read,
// so that what the link says while reading the next one follows it): the form with a part
// prints that part alone, the form without every part; a part whose values are not held
// prints nothing (the end of the streaming table: nothing unless the table is complete).
void printText(std::FILE* out, const Lamps& report);
void printText(std::FILE* out, const DeviceList& report);
void printText(std::FILE* out, const NetworkSettings& report, NetworkPart part);
void printText(std::FILE* out, const NetworkSettings& report);
void printText(std::FILE* out, const StreamingTable& report, TablePart part);
void printText(std::FILE* out, const StreamingTable& report);
void printText(std::FILE* out, const ChannelReport& report, ChannelPart part);
void printText(std::FILE* out, const ChannelReport& report);

// The lines the tool prints when it refuses what it was given, before anything is sent (the
// library prints the same on a call's messages where the protocol's own check refuses).
void printChannelRefused(std::FILE* out);                          // a channel outside 0-15
void printAddressTooLong(std::FILE* out, const std::string& ip);   // more than an endpoint holds
void printNameTooLong(std::FILE* out, const std::string& name);    // a program name over the block's
void printFileFormat(std::FILE* out);                              // after a file that was not accepted

// What a run did besides its report: the action, the device ("ip:port"; empty for a
// discovery), every failed exchange or transaction, and why it stopped early.
struct RunRecord {
  std::string action;
  std::string device;
  std::vector<Failure> failures;
  std::vector<Stop> stops;
};

// One JSON document: {"action", "device", the report under its own name, "errors": [...]}.
// Numbers are numbers, addresses and MACs strings, the output mode an object by kind; only
// the values the report holds are printed.
std::string toJson(const RunRecord& run);
std::string toJson(const RunRecord& run, const Lamps& report);
std::string toJson(const RunRecord& run, const DeviceList& report);
std::string toJson(const RunRecord& run, const NetworkSettings& report);
std::string toJson(const RunRecord& run, const StreamingTable& report);
std::string toJson(const RunRecord& run, const ChannelReport& report);

}  // namespace v1
}  // namespace qvr
