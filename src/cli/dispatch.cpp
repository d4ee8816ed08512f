// Dispatch: exactly one action per run, chosen by a fixed precedence.
#include <cstdio>

#include "cli/cli.h"
#include "cli/options.h"
#include "streaming/streaming.h"
#include "transport/transport.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInputError = 1;
constexpr int kExitDeviceError = 2;

int exitStatus() { return deviceFailureCount() > 0 ? kExitDeviceError : kExitOk; }

// Actions whose subsystem has not landed yet say so instead of pretending to run.
int notBuilt(const char* option) {
  std::fprintf(stderr, "QVRNetConfigurationTool: %s is not available in this build\n", option);
  return kExitInputError;
}

}  // namespace

int runCommandLine(const CommandLine& cl) {
  if (cl.v) {
    std::puts("The tool'version is V1.0.0.0.1");
    return kExitOk;
  }
  if (cl.c) return notBuilt("-c");
  if (!cl.i || !cl.p) usage();
  if (!deviceIpFits(cl.ip)) return kExitInputError;

  if (cl.R) {
    return notBuilt("-R");
  } else if (cl.r) {
    return notBuilt("-r");
  } else if (cl.d) {
    return notBuilt("-d");
  } else if (cl.C) {
    return notBuilt("-C");
  } else if (Read_Streaming_EN == 1 || Read_IP_Setting_EN == 1) {
    return notBuilt(Read_Streaming_EN == 1 ? "-T" : "-t");
  } else if (cl.U) {
    return notBuilt("-U");
  } else if (cl.u) {
    return notBuilt("-u");
  } else if (cl.Z) {
    refresh_status(cl.ip, cl.port);
  } else {
    usage();
  }
  udpClose(udpfd);
  return exitStatus();
}
