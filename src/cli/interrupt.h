// The tool's interrupts (SIGINT, SIGTERM, SIGHUP): the first is noted in a flag the run's
// link looks at (DeviceLink::signal) at its safe points; a second one ends the process at
// once. Process-wide, as signals are: the tool's front end alone installs them.
#pragma once

#include <csignal>

// Installs the handlers; the tool's front end calls it once, harnesses never do.
void takeInterrupts();
// The flag the handler sets to the signal that came (0: none), for the run's link.
const volatile std::sig_atomic_t* interruptFlag();
// Forgets a signal that came, for drivers that run more than one action.
void clearInterrupt();
