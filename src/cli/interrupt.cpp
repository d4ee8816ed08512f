// Interrupt handling: a flag set by the handler and looked at by the actions at safe points.
#include "cli/interrupt.h"

#include <unistd.h>

#include <initializer_list>


namespace {

// Set by the signal handler: the one mutable namespace-scope variable a handler needs.
volatile std::sig_atomic_t pendingSignal = 0;

extern "C" void onInterrupt(int sig) {
  if (pendingSignal != 0) _exit(128 + sig);  // the second one: at once
  pendingSignal = sig;
}

}  // namespace

void takeInterrupts() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a wait in poll or usleep returns, and looks at the flag
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

const volatile std::sig_atomic_t* interruptFlag() { return &pendingSignal; }

void clearInterrupt() { pendingSignal = 0; }
