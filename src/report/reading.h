// A report being read: the value so far, and who is told as each part arrives (the tool's
// text mode prints it at once, where the link's messages about the next part follow it).
#pragma once

#include <functional>

#include "qvr/reports.h"

namespace qvr {

template <typename Report>
struct Reading {
  Report report;
  int parts = 0;  // read so far
  std::function<void(const Report&, int part)> onPart;

  // The reader has filled one more part of the report. It is told as it was read (the tool
  // prints what the chassis gave, as it always has); then, when one of its exchanges failed,
  // forget empties its values, so that the report holds only what was read.
  void partRead(bool failed = false, const std::function<void(Report&)>& forget = {}) {
    ++parts;
    if (onPart) onPart(report, parts - 1);
    if (failed && forget) forget(report);
  }
};

namespace detail {

// The part a reader's count names: the readers fill a report's parts in the order
// qvr/reports.h lists them (the streaming table: each section's heading, then its rows).
inline ChannelPart partAt(const ChannelReport&, int index) { return static_cast<ChannelPart>(index); }
inline NetworkPart partAt(const NetworkSettings&, int index) { return static_cast<NetworkPart>(index); }
inline TablePart partAt(const StreamingTable& table, int index) {
  for (int s = 0; s < static_cast<int>(table.sections.size()); ++s) {
    if (index-- == 0) return {TablePart::Kind::Heading, s, 0};
    const int rows = static_cast<int>(table.sections[static_cast<std::size_t>(s)].rows.size());
    if (index < rows) return {TablePart::Kind::Row, s, index};
    index -= rows;
  }
  return {};
}

}  // namespace detail
}  // namespace qvr
