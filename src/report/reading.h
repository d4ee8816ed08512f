// A report being read: the value so far, and who is told as each part arrives (the tool's
// text mode prints it at once, where the link's messages about the next part follow it).
#pragma once

#include <functional>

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

}  // namespace qvr
