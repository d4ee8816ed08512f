// Test entry point: moves the process into a private network namespace with only loopback
// (up, multicast on, 224.0.0.0/4 routed to lo) before any test runs, and refuses to run
// where that is impossible and other interfaces are in sight. The tool's intent journal, of
// this process and of the tools it runs, lives in a folder of the process's own
// (XDG_STATE_HOME), so that tests on chassis with the same MAC never see each other's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

bool loopbackOnly() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  bool only = true;
  for (const struct if_nameindex* n = names; n->if_index != 0; ++n) only = only && std::strcmp(n->if_name, "lo") == 0;
  if_freenameindex(names);
  return only;
}

void setUpLoopback() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST);
    ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  rtentry route{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  dst->sin_family = mask->sin_family = AF_INET;
  dst->sin_addr.s_addr = inet_addr("224.0.0.0");
  mask->sin_addr.s_addr = inet_addr("240.0.0.0");
  char dev[] = "lo";
  route.rt_dev = dev;
  route.rt_flags = RTF_UP;
  ioctl(fd, SIOCADDRT, &route);  // EEXIST when the enclosing namespace has it already
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (unshare(CLONE_NEWNET) == 0) setUpLoopback();
  if (!loopbackOnly()) {
    std::fprintf(stderr,
                 "qvr_tests: interfaces other than lo are visible and no private network namespace\n"
                 "could be made; run the suite through scripts/test (or scripts/netns-run).\n");
    return 1;
  }
  char state[] = "/tmp/qvr-state-XXXXXX";
  if (mkdtemp(state) == nullptr || setenv("XDG_STATE_HOME", state, 1) != 0) {
    std::perror("qvr_tests: state folder");
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
  return status;
}
