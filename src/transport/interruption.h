// Interrupts and the library's stops during an action: the first signal (noted by the tool's
// handler in the link's flag), a caller's cancellation or a call's deadline is acted on at the
// next safe point, where no memory write is under way, so the action can release the
// exclusive access it holds and say what it wrote.
#pragma once

#include <string>

namespace qvr::detail {

// Thrown at a safe point once a signal came: what was interrupted, what was written and what
// was not (empty for a report, which writes nothing).
// The same ends a library call whose caller cancelled it or whose time ran out (signal 0).
struct Interrupted {
  enum class Cause { Signal, Cancelled, TimedOut };
  int signal;
  std::string what;
  Cause cause = Cause::Signal;
};

}  // namespace qvr::detail
