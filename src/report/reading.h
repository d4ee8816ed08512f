// A report being read: the value so far, and who is told as each part arrives (the tool's
// text mode prints it at once, where the link's messages about the next part follow it).
#pragma once

#include <functional>

namespace qvr {

template <typename Report>
struct Reading {
  Report report;
  std::function<void(const Report&, int part)> onPart;

  // The reader has filled one more part of the report.
  void partRead() {
    ++report.parts;
    if (onPart) onPart(report, report.parts - 1);
  }
};

}  // namespace qvr
