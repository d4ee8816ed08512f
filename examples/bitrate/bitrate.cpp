// Changes one channel's bitrate, keeping the rest of its advanced output format, and says what
// kept it from doing so: a chassis another client holds, one that does not answer, a channel
// that is not in the advanced mode.
//   bitrate 127.0.0.2 5 3000
#include <qvr/chassis.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ip channel kbit/s\n", argv[0]);
    return 1;
  }
  if (!qvr::parseIpv4(argv[1])) {
    std::fprintf(stderr, "%s: not an IPv4 address\n", argv[1]);
    return 1;
  }
  const int channel = std::stoi(argv[2]);
  const int bitrate = std::stoi(argv[3]);
  qvr::Chassis chassis(argv[1]);

  // What a call that could not finish says: held by another client (worth a later try), or
  // not there at all.
  auto failed = [](const char* what, const qvr::Stop* stop) {
    if (stop != nullptr && stop->kind == qvr::Stop::Kind::Busy) {
      std::fprintf(stderr, "%s: %s; try again later\n", what, qvr::to_string(*stop).c_str());
      return 3;
    }
    std::fprintf(stderr, "%s: %s\n", what, stop != nullptr ? qvr::to_string(*stop).c_str() : "an exchange failed");
    return 2;
  };

  const qvr::Result<qvr::ChannelReport> now = chassis.channel(channel);
  if (!now.ok()) return failed("read", now.stop());
  if (!now.value.output || now.value.output->kind != qvr::OutputMode::Kind::Advanced) {
    std::fprintf(stderr, "channel %d is not in the advanced output mode: it has no bitrate of its own\n", channel);
    return 1;
  }
  // The bitrate is one of the seven advanced settings, written together: the others are kept
  // as the channel holds them.
  const qvr::OutputMode& mode = *now.value.output;
  const int before = mode.bitrate;
  qvr::ChannelSettings settings;
  settings.profile = mode.profile;
  settings.level = mode.level;
  settings.width = mode.width;
  settings.height = mode.height;
  settings.ratio = mode.ratio;
  settings.frameRate = mode.frameRate;
  settings.bitrate = bitrate;

  const qvr::Result<qvr::ChannelReport> written = chassis.writeChannel(channel, settings);
  if (const qvr::Stop* stop = written.stop(); stop != nullptr && stop->kind == qvr::Stop::Kind::InputRefused) {
    std::fprintf(stderr, "refused: %s\n", stop->detail.c_str());
    return 1;
  }
  if (!written.ok()) return failed("write", written.stop());
  std::printf("channel %d bitrate: %d -> %d\n", channel, before, written.value.output->bitrate);
  return 0;
}
