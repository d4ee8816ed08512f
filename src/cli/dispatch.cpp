// Dispatch: exactly one action per run, chosen by a fixed precedence.
#include <cstdio>
#include <cstring>

#include "channel/channel.h"
#include "channel/channel_block.h"
#include "cli/cli.h"
#include "cli/options.h"
#include "discovery/discovery.h"
#include "mailbox/mailbox.h"
#include "maintenance/maintenance.h"
#include "network/network.h"
#include "streaming/streaming.h"
#include "transport/transport.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInputError = 1;
constexpr int kExitDeviceError = 2;

int exitStatus() { return deviceFailureCount() > 0 ? kExitDeviceError : kExitOk; }

bool channelSettingRequested() {
  const bool advanced = Profile_EN == 1 && Level_EN == 1 && H_EN == 1 && V_EN == 1 && ImageChangeRate_EN == 1 &&
                        Bitrate_EN == 1 && Frame_EN == 1;
  return Mute_EN == 1 || AutoMode == 1 || Manual_EN == 1 || advanced || Progname_EN == 1 || Prognumber_EN == 1 ||
         Pid_EN == 1 || Audio_Freq_EN == 1;
}

// A channel action runs after exclusive access was released and taken again on the main
// board and the card, and is followed by its release. An action that writes runs only when
// both processors granted exclusive access: written without it, a channel could end up with
// the settings of two users at once. The report runs in any case.
void runOnChannel(const CommandLine& cl, void (*action)(), bool writes) {
  selectIp(cl.ip, cl.port, cl.channel);
  monopolizeCpu_close();
  const ExclusiveAccess held = takeExclusiveAccess();
  if (held.both() || !writes) {
    action();
  } else {
    reportExclusiveAccessRefused();
  }
  releaseExclusiveAccess(held);
}

// -C: the report, the settings, or the defaults.
void runChannelAction(const CommandLine& cl) {
  if (cl.G) {
    runOnChannel(cl, readBuffer, false);
  } else if (channelSettingRequested()) {
    runOnChannel(cl, writeBuffer, true);
  } else if (cl.D) {
    runOnChannel(cl, LoadDefaults, true);
  }
}

constexpr int kUsage = -1;

}  // namespace

void resetProcessState() {
  udpfd = udpClose(udpfd);
  udpfd = -1;
  typeId = TYPE_NONE;
  hdex = 0;
  clearDeviceFailures();
  resetOptionState();
  std::memset(Net_Infor, 0, sizeof Net_Infor);
  device = 0;
  Net_Infor_numbor = 0;
}

int refusedBeforeTraffic(const CommandLine& cl) {
  if (cl.v || cl.c) return kExitOk;
  if (!cl.i || !cl.p) return kUsage;
  if (!deviceIpFits(cl.ip)) return kExitInputError;
  if (cl.R || cl.r || cl.d) return kExitOk;  // the resets refuse their own numbers, unsent
  if (cl.C) {
    // A channel the chassis does not have, and a name that does not fit the channel block,
    // are refused before anything is sent.
    if (cl.channel >= qvr::channel::kChannels) {
      reportInvalidChannel();
      return kExitInputError;
    }
    if (!cl.G && channelSettingRequested() && Progname_EN == 1 &&
        std::strlen(Str_Progname) > qvr::channel::kMaxNameLength) {
      std::printf("The program name \"%s\" is too long: at most %d bytes\n", Str_Progname,
                  qvr::channel::kMaxNameLength);
      return kExitInputError;
    }
    return kExitOk;
  }
  if (Read_Streaming_EN == 1 || Read_IP_Setting_EN == 1 || cl.U || cl.u || cl.Z) return kExitOk;
  return kUsage;
}

int runCommandLine(const CommandLine& cl) {
  if (cl.v) {
    std::puts("The tool'version is V1.0.0.0.1");
    return kExitOk;
  }
  if (cl.c) {
    udpMulticastClinet();
    printf_card_inf();
    return exitStatus();
  }
  const int refused = refusedBeforeTraffic(cl);
  if (refused == kUsage) usage();
  if (refused != kExitOk) return refused;

  if (cl.R) {
    restartDevice(cl.ip, cl.port);
  } else if (cl.r) {
    if (resetCaptureCard(cl.ip, cl.port, cl.card) != 0) return kExitInputError;
  } else if (cl.d) {
    if (resetChannel(cl.ip, cl.port, cl.resetChannel) != 0) return kExitInputError;
  } else if (cl.C) {
    runChannelAction(cl);
  } else if (Read_Streaming_EN == 1 || Read_IP_Setting_EN == 1) {
    Network_read(cl.ip, cl.port);
  } else if (cl.U) {
    setStreamingArg(cl.ip, cl.port);
  } else if (cl.u) {
    setLocal_IP_Port(cl.ip, cl.port);
  } else if (cl.Z) {
    refresh_status(cl.ip, cl.port);
  }
  udpClose(udpfd);
  return exitStatus();
}
