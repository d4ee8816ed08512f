// QVRNetConfigurationTool entry point: parse, run one action, close the device socket.
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "cli/cli.h"

int main(int argc, char** argv) {
#ifdef __linux__
  // The protocol's pauses are hundreds per action; with the default timer slack each one
  // oversleeps by up to 50 us. The tool asks the kernel to wake it on time (its card threads
  // inherit it); the library leaves its caller's threads as they are.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  return runArguments(argc, argv);
}
