// Prints the streaming lamps of chassis given as ip[:port] arguments, reading all of them at
// once (one thread per chassis): each call on a chassis is a conversation of its own.
//   lamps 127.0.0.2 127.0.0.4:5442
#include <qvr/chassis.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ip[:port]...\n", argv[0]);
    return 1;
  }
  std::vector<std::future<qvr::Result<qvr::Lamps>>> reads;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto colon = arg.find(':');
    const std::string ip = arg.substr(0, colon);
    const auto port = colon == std::string::npos ? 5442 : std::stoi(arg.substr(colon + 1));
    names.push_back(ip + ":" + std::to_string(port));
    reads.push_back(std::async(std::launch::async, [ip, port] {
      qvr::Chassis chassis(ip, port);
      return chassis.lamps();
    }));
  }
  int status = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const qvr::Result<qvr::Lamps> lamps = reads[i].get();
    if (!lamps.ok()) {
      std::printf("%s: no lamps (%s)\n", names[i].c_str(),
                  lamps.failures.empty() ? "stopped" : qvr::failureKindName(lamps.failures.front().kind));
      status = 2;
      continue;
    }
    std::printf("%s: lit", names[i].c_str());
    for (int channel = 0; channel < qvr::kChannelCount; ++channel) {
      if (lamps.value.lit(channel)) std::printf(" %d", channel);
    }
    std::printf("\n");
  }
  return status;
}
