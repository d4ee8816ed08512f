// The cheapest process that does what every tool run does at least once: one register read
// to the chassis and its reply, on a socket of its own. Built and linked like the tool, it is
// the benchmark's floor for starting a run, meeting an idle chassis, and ending.
//   qvr_one_exchange_process IP PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "protocol/register_datagram.h"

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const timeval oneSecond{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &oneSecond, sizeof oneSecond);
  qvr::regdgram::Datagram d{};
  qvr::regdgram::putHeader(d, qvr::regdgram::kDirectionRead, 0x401C);
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const bool answered = recv(fd, d.data(), d.size(), 0) == static_cast<ssize_t>(d.size());
  close(fd);
  return answered ? 0 : 2;
}
