// Interrupts (SIGINT, SIGTERM, SIGHUP) during an action: the first is noted and acted on at
// the next safe point, where no memory write is under way, so the action can release the
// exclusive access it holds and say what it wrote; a second one ends the process at once.
#pragma once

#include <string>

// Thrown at a safe point once a signal came: what was interrupted, what was written and what
// was not (empty for a report, which writes nothing).
struct Interrupted {
  int signal;
  std::string what;
};

// Installs the handlers; the tool's front end calls it once, harnesses never do.
void takeInterrupts();
// The signal that came, or 0.
int interruptSignal();
// Throws Interrupted (with what) when a signal came.
void stopIfInterrupted(std::string what = {});
// Forgets a signal that came, for drivers that run more than one action.
void clearInterrupt();
