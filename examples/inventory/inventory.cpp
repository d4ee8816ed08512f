// Lists the chassis that answer discovery and, for each, what is at every channel's input.
//   inventory
#include <qvr/chassis.h>

#include <cstdio>

int main() {
  const qvr::Result<qvr::DeviceList> found = qvr::discover();
  if (!found.ok()) std::fprintf(stderr, "discovery: %s\n", found.message().c_str());
  int status = found.ok() ? 0 : 2;
  for (const qvr::DiscoveredChassis& c : found.value.chassis) {
    // A chassis answers discovery from both ports: ask it where it said its 100M port is.
    const std::string& ip = c.address100M.empty() ? c.address1G : c.address100M;
    const int port = c.address100M.empty() ? c.port1G : c.port100M;
    std::printf("%s %s:%d\n", c.mac.c_str(), ip.c_str(), port);
    // health() reads every present channel under one hold, the four cards at once.
    qvr::Chassis chassis(ip, port);
    const qvr::Result<qvr::ChassisHealth> health = chassis.health();
    if (!health.ok()) {
      std::printf("  not read: %s\n", health.message().c_str());
      status = 2;
    }
    for (const qvr::ChannelReport& channel : health.value.channels) {
      if (!channel.input) {
        std::printf("  channel %d: not read\n", channel.channel);
      } else if (!channel.input->present) {
        std::printf("  channel %d: no input\n", channel.channel);
      } else {
        const qvr::InputFormat& in = *channel.input;
        std::printf("  channel %d: %dx%d%c%d\n", channel.channel, in.width, in.height, in.interlaced ? 'i' : 'p',
                    in.frameRate);
      }
    }
  }
  return status;
}
