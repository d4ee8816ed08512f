// Interrupts (SIGINT, SIGTERM, SIGHUP) during an action: the first is noted and acted on at
// the next safe point, where no memory write is under way, so the action can release the
// exclusive access it holds and say what it wrote; a second one ends the process at once.
#pragma once

#include <string>

// Thrown at a safe point once a signal came: what was interrupted, what was written and what
// was not (empty for a report, which writes nothing).
// The same ends a library call whose caller cancelled it or whose time ran out (signal 0).
struct Interrupted {
  enum class Cause { Signal, Cancelled, TimedOut };
  int signal;
  std::string what;
  Cause cause = Cause::Signal;
};

// Installs the handlers; the tool's front end calls it once, harnesses never do.
void takeInterrupts();
// The signal that came, or 0.
int interruptSignal();
// Throws Interrupted (with what) when a signal came.
void stopIfInterrupted(std::string what = {});
// Forgets a signal that came, for drivers that run more than one action.
void clearInterrupt();
