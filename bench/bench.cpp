// Benchmark driver: measures each tool action against an emulated chassis on loopback and
// prints it beside its floor, the cost that the wire and the protocol's fixed pauses impose.
//   qvr_bench [runs]              (run it through scripts/bench, inside a private namespace)
//   qvr_bench streaming [runs]    the streaming rows alone
//   qvr_bench shared [rounds]     the shared-chassis and fleet rows alone
//   qvr_bench stuck               the stuck mailbox host rows alone
//   qvr_bench checkout [runs]     the checkout rows alone
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel.h"
#include "protocol/byte_order.h"
#include "protocol/channel_block.h"
#include "server/emulator.h"
#include "streaming/ts_packets.h"
#include "mailbox/mailbox.h"
#include "protocol/register_datagram.h"
#include "protocol/relay_window.h"
#include "transport/transport.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double timedMicros(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Median wall time of fn over runs, in microseconds.
double medianMicros(int runs, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(timedMicros(fn));
  return median(std::move(t));
}

// Runs a process with its standard output (and, silent, its standard error) discarded, and
// waits for it.
void spawnQuiet(std::vector<std::string> args, bool silent = false) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (silent) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  int status;
  waitpid(pid, &status, 0);
}

// One bare 64-byte register read and its reply, on a socket of the benchmark's own. A
// spinning client polls for the reply instead of sleeping until it comes.
void bareRoundTrip(int fd, const sockaddr_in& to, bool spin = false) {
  qvr::regdgram::Datagram d{};
  qvr::regdgram::putHeader(d, qvr::regdgram::kDirectionRead, 0x401C);
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (!spin) {
    recv(fd, d.data(), d.size(), 0);
    return;
  }
  const auto giveUp = Clock::now() + std::chrono::seconds(1);
  while (recv(fd, d.data(), d.size(), MSG_DONTWAIT) < 0 && errno == EAGAIN && Clock::now() < giveUp) {
  }
}

// The emulator alone: clients each send register reads back to back for a second; the
// exchanges per second of all of them and the 99th-percentile reply latency. A single
// client spins for its replies so that what is measured is the emulator, not how long this
// machine takes to wake a sleeping thread; eight clients on two cores would starve the
// emulator by spinning, so they sleep.
void emulatorThroughput(const sockaddr_in& to, int clients) {
  const bool spin = clients == 1;
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::seconds(1);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      const timeval oneSecond{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &oneSecond, sizeof oneSecond);
      auto& mine = latencies[static_cast<std::size_t>(c)];
      while (Clock::now() < end) {
        const auto start = Clock::now();
        bareRoundTrip(fd, to, spin);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const double p99 = all.empty() ? 0 : all[all.size() * 99 / 100];
  std::printf("emulator, %d client%s %15.0f exchanges/s   p99 reply latency %8.1f us\n",
              clients, spin ? ", spinning" : "s, sleeping", static_cast<double>(all.size()), p99);
}

// The drain before every request, on an empty socket: what a healthy exchange pays for it.
void drainCost(int fd, double rtt) {
  constexpr int kDrains = 1000000;
  const double total = timedMicros([&] {
    for (int i = 0; i < kDrains; ++i) drainDatagrams(fd);
  });
  std::printf("%-34s %10.3f us   (%.1f%% of a bare round trip)\n", "drain before a request", total / kDrains,
              100 * total / kDrains / rtt);
}

long residentKiB(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// The emulator executable's resident size as a million exchanges go through it: it keeps
// nothing per datagram, so the figure stays where it started.
void emulatorSoak() {
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<std::string> args{QVR_EMULATOR_PATH, "--port100m", "127.0.0.40:5442", "--port1g", "127.0.0.41:5442"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) return;
  std::FILE* lines = fdopen(out[0], "r");
  char line[256];
  while (std::fgets(line, sizeof line, lines) != nullptr && std::string(line) != "ready\n") {
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5442);
  inet_pton(AF_INET, "127.0.0.40", &to.sin_addr);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  std::printf("emulator executable, resident size: %ld KiB at start", residentKiB(pid));
  for (long i = 1; i <= 1000000; ++i) {
    bareRoundTrip(fd, to);
    if (i == 100000 || i == 1000000) std::printf(", %ld KiB after %ld exchanges", residentKiB(pid), i);
  }
  std::printf("\n");
  close(fd);
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  std::fclose(lines);
}

void report(const char* what, double micros, double floorMicros, const char* floorWhat) {
  std::printf("%-34s %10.1f us   floor %10.1f us (%s)   ratio %.2f\n", what, micros, floorMicros, floorWhat,
              micros / floorMicros);
}

// Median wall time of a whole tool run and its floor from the traffic the run produced: a
// process that starts, does one bare exchange and ends (run alternately with the tool, so
// that both meet the same machine), one round trip per further datagram, 2 ms per relay
// poll, 1 ms per one-time transaction, and the second of silence when the action runs
// discovery.
struct Floors {
  std::vector<std::string> oneExchangeProcess;
  double rtt;  // every further exchange
};

void reportAction(const char* what, const std::vector<std::string>& args, emu::Emulator& emulator, int runs,
                  const Floors& f, bool discovery) {
  emulator.clearEvents();
  spawnQuiet(args);
  std::size_t datagrams = 0, relayPolls = 0, oneTime = 0;
  for (const emu::Event& e : emulator.events()) {
    if (e.kind == emu::EventKind::Received) {
      ++datagrams;
      if (e.bytes.size() == 64 && e.bytes[0] == 0xC0 && (e.bytes[2] & 0xF3) == 0x10 && e.bytes[3] == 0x00) ++relayPolls;
    }
    if (e.kind == emu::EventKind::Mailbox && e.text.find("monopolize") == std::string::npos) ++oneTime;
  }
  std::vector<double> tool, process;
  for (int i = 0; i < runs; ++i) {
    tool.push_back(timedMicros([&] { spawnQuiet(args); }));
    process.push_back(timedMicros([&] { spawnQuiet(f.oneExchangeProcess); }));
  }
  const double further = datagrams == 0 ? 0 : static_cast<double>(datagrams - 1) * f.rtt;
  const double floor = median(process) + (discovery ? 1e6 : 0) + further + static_cast<double>(relayPolls) * 2000 +
                       static_cast<double>(oneTime) * 1000;
  char basis[96];
  std::snprintf(basis, sizeof basis, "1-exchange process%s + %zu RTT + %zu polls + %zu txns", discovery ? " + 1 s" : "",
                datagrams == 0 ? 0 : datagrams - 1, relayPolls, oneTime);
  report(what, median(tool), floor, basis);
}

// PCRs against their arrival on sixteen groups (239.x.y.0-15, port 6000) for some seconds,
// stamped by the kernel as each datagram arrives (SO_TIMESTAMPNS), so the figure is the
// sender's and the network's, not how soon this process got to read. For each channel: the
// longest gap between PCR arrivals, and each PCR's lateness, its arrival minus its PCR less
// the least such difference of the channel (a PCR that left at its slot is 0 late).
void pcrArrivals(const std::string& prefix, double seconds, const char* what) {
  std::vector<int> fds;
  for (int c = 0; c < 16; ++c) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1, buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(6000);
    inet_pton(AF_INET, (prefix + std::to_string(c)).c_str(), &group.sin_addr);
    bind(fd, reinterpret_cast<const sockaddr*>(&group), sizeof group);
    ip_mreq m{};
    m.imr_multiaddr = group.sin_addr;
    m.imr_interface.s_addr = inet_addr("127.0.0.1");
    setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    fds.push_back(fd);
  }
  std::vector<std::vector<std::pair<double, double>>> pcrs(16);  // arrival, PCR (seconds)
  std::vector<std::uint8_t> d(2048);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), 20) <= 0) continue;
    for (std::size_t c = 0; c < 16; ++c) {
      if ((polls[c].revents & POLLIN) == 0) continue;
      iovec iov{d.data(), d.size()};
      alignas(cmsghdr) char control[64];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fds[c], &msg, 0);
      double arrival = 0;
      for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h != nullptr; h = CMSG_NXTHDR(&msg, h)) {
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_TIMESTAMPNS) {
          timespec t{};
          std::memcpy(&t, CMSG_DATA(h), sizeof t);
          arrival = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        }
      }
      for (ssize_t at = 0; at + 188 <= n; at += 188) {
        emu::ts::Packet p;
        std::copy_n(d.begin() + at, 188, p.begin());
        if (auto pcr = emu::ts::pcrOf(p)) pcrs[c].emplace_back(arrival, static_cast<double>(*pcr) / 27e6);
      }
    }
  }
  for (int fd : fds) close(fd);
  double longestGap = 0;
  std::vector<double> lateness;
  std::size_t count = 0;
  for (const auto& channel : pcrs) {
    if (channel.empty()) continue;
    count += channel.size();
    double least = channel.front().first - channel.front().second;
    for (const auto& [arrival, pcr] : channel) least = std::min(least, arrival - pcr);
    for (std::size_t i = 0; i < channel.size(); ++i) {
      lateness.push_back(channel[i].first - channel[i].second - least);
      if (i > 0) longestGap = std::max(longestGap, channel[i].first - channel[i - 1].first);
    }
  }
  if (lateness.empty()) {
    std::printf("PCR arrivals, %s: no PCR arrived\n", what);
    return;
  }
  std::sort(lateness.begin(), lateness.end());
  std::printf("PCR arrivals, %s: longest gap %.1f ms; lateness median %.2f ms, p99 %.2f ms, max %.2f ms "
              "(%zu PCRs)\n",
              what, 1000 * longestGap, 1000 * lateness[lateness.size() / 2], 1000 * lateness[lateness.size() * 99 / 100],
              1000 * lateness.back(), count);
}

// Enables channels 0-15 of the emulator's chassis 0 to groups prefix0-15, port 6000, and waits
// until each has sent its first datagram.
void streamSixteen(emu::Emulator& emulator, const std::string& prefix, bool nullPackets) {
  const emu::Address where = emulator.address(0, emu::Link::M100);
  char path[] = "/tmp/qvr-bench-stream-XXXXXX";
  const int conf = mkstemp(path);
  std::string sections;
  for (int c = 0; c < 16; ++c) {
    sections += "[capture]\nCapture_Num = " + std::to_string(c) + "\nIP = " + prefix + std::to_string(c) +
                "\nPort = 6000\nNull_Packed = " + (nullPackets ? "1" : "0") + "\nNet_Protocol = 0\nEnable_Disanble = 1\n";
  }
  (void)!write(conf, sections.data(), sections.size());
  close(conf);
  spawnQuiet({QVR_TOOL_PATH, "-i", where.ip, "-p", std::to_string(where.port), "-U", path});
  std::remove(path);
  auto allStarted = [&] {
    const auto stats = emulator.streamStats();
    return stats.size() == 16 && std::all_of(stats.begin(), stats.end(), [](const auto& s) { return s.datagrams > 0; });
  };
  const auto giveUp = Clock::now() + std::chrono::seconds(300);
  while (!allStarted() && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A tool run's status and standard output (its standard error dropped).
std::pair<int, std::string> spawnCapture(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// What concurrent channel reports came to: right (status 0, the values the chassis holds),
// wrong (status 0, a value it does not hold), busy, and otherwise failed.
struct ReadTally {
  int right = 0, wrong = 0, busy = 0, failed = 0;
  void add(const ReadTally& o) { right += o.right; wrong += o.wrong; busy += o.busy; failed += o.failed; }
};

// One `-C c -G --json` run on the chassis at where, judged against chassis n's card memory:
// program number, PIDs and MAC as the channel block holds them.
ReadTally judgedReport(emu::Emulator& emulator, int n, const emu::Address& where, int c) {
  namespace ch = qvr::channel;
  const auto [status, out] = spawnCapture({QVR_TOOL_PATH, "-i", where.ip, "-p", std::to_string(where.port), "-C",
                                           std::to_string(c), "-G", "--json", "--wait", "30"});
  ReadTally t;
  if (status != 0) {
    (out.find("\"busy\"") != std::string::npos ? t.busy : t.failed) = 1;
    return t;
  }
  const auto block = emulator.memory(n, c / 4, static_cast<std::uint16_t>(ch::blockBase(c)), 128);
  char expected[160];
  std::snprintf(expected, sizeof expected, "\"programNumber\": %d,", block[ch::kProgramNumber]);
  char pids[160];
  std::snprintf(pids, sizeof pids, "\"pmt\": %d,\n      \"pcr\": %d,\n      \"video\": %d,\n      \"audio\": %d",
                qvr::getUInt16BE(&block[ch::kPids]), qvr::getUInt16BE(&block[ch::kPids + 2]),
                qvr::getUInt16BE(&block[ch::kPids + 4]), qvr::getUInt16BE(&block[ch::kPids + 6]));
  char mac[64];
  std::snprintf(mac, sizeof mac, "\"mac\": \"%02x:%02x:%02x:%02x:%02x:%02x\"", block[ch::kMac], block[ch::kMac + 1],
                block[ch::kMac + 2], block[ch::kMac + 3], block[ch::kMac + 4], block[ch::kMac + 5]);
  const bool right = out.find(expected) != std::string::npos && out.find(pids) != std::string::npos &&
                     out.find(mac) != std::string::npos;
  (right ? t.right : t.wrong) = 1;
  return t;
}

// Eight readers of eight channels at once on one chassis that ignores exclusive access,
// rounds times: what the tool can see of their interleaving ends a run with status 2; the
// rest are right or wrong.
void sharedChassisBench(int rounds) {
  emu::ChassisSetup config = emu::defaultChassis(0);
  config.ports[0].port = 0;
  config.ports[1].port = 0;
  config.faults.exclusiveEnforced = false;
  emu::Emulator emulator({config});
  emulator.start();
  const emu::Address where = emulator.address(0, emu::Link::M100);
  ReadTally all;
  for (int round = 0; round < rounds; ++round) {
    std::vector<ReadTally> tallies(8);
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
      readers.emplace_back([&, r] { tallies[static_cast<std::size_t>(r)] = judgedReport(emulator, 0, where, 4 + r); });
    }
    for (auto& t : readers) t.join();
    for (const auto& t : tallies) all.add(t);
  }
  std::printf("8 readers at once, a chassis ignoring exclusive access, %d rounds: %d right, %d wrong with status 0, "
              "%d stopped (status 2), %d busy\n",
              rounds, all.right, all.wrong, all.failed, all.busy);
  emulator.stop();
}

// A fleet: forty chassis, one process at a time per chassis reading its sixteen channels, all
// forty at once; wall time, and how the reports came out.
void fleetBench() {
  constexpr int kChassis = 40;
  std::vector<emu::ChassisSetup> configs;
  for (int n = 0; n < kChassis; ++n) {
    configs.push_back(emu::defaultChassis(n));
    configs.back().ports[0].port = 0;
    configs.back().ports[1].port = 0;
  }
  emu::Emulator emulator(configs);
  emulator.start();
  std::vector<ReadTally> tallies(kChassis);
  std::vector<std::thread> readers;
  const auto start = Clock::now();
  for (int n = 0; n < kChassis; ++n) {
    readers.emplace_back([&, n] {
      const emu::Address where = emulator.address(n, emu::Link::M100);
      for (int c = 0; c < 16; ++c) tallies[static_cast<std::size_t>(n)].add(judgedReport(emulator, n, where, c));
    });
  }
  for (auto& t : readers) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  ReadTally all;
  for (const auto& t : tallies) all.add(t);
  std::printf("fleet: 16 channels of %d chassis, %d readers at once: %.1f s; %d right, %d wrong, %d busy, %d failed\n",
              kChassis, kChassis, wall, all.right, all.wrong, all.busy, all.failed);
  emulator.stop();
}

// --checkout of the whole chassis (no discovery) beside the floor of its own traffic, with
// its four cards worked at once: the process, the main board's exchanges and transactions,
// and the busiest card's (its exchanges, 2 ms per relay poll, 1 ms per one-time
// transaction), as the cards' relays run side by side. Then sixteen -C n -G, one after the
// other, the per-channel path it replaces.
void checkoutBench(emu::Emulator& emulator, int runs, const Floors& f, const std::vector<std::string>& device) {
  std::vector<std::string> args = device;
  for (const char* a : {"--no-discovery", "--checkout", "/dev/null"}) args.push_back(a);
  emulator.clearEvents();
  spawnQuiet(args);
  std::array<std::size_t, 5> exchanges{}, polls{}, oneTime{};  // cards 0-3, then the main board
  for (const emu::Event& e : emulator.events()) {
    if (e.kind == emu::EventKind::Received && e.bytes.size() == 64) {
      const int reg = static_cast<int>(qvr::regdgram::headerAddress(e.bytes.data()));
      int who = 4;
      for (int card = 0; card < 4; ++card) {
        if (reg == qvr::relay::commandRegister(card) || reg == qvr::relay::dataRegister(card)) who = card;
      }
      ++exchanges[static_cast<std::size_t>(who)];
      if (who < 4 && reg == qvr::relay::commandRegister(who) && e.bytes[0] == qvr::regdgram::kDirectionRead) {
        ++polls[static_cast<std::size_t>(who)];
      }
    }
    if (e.kind == emu::EventKind::Mailbox && e.text.find("monopolize") == std::string::npos) {
      const std::size_t who = e.text.rfind("card ", 0) == 0 ? static_cast<std::size_t>(e.text[5] - '0') : 4;
      if (who <= 4) ++oneTime[who];
    }
  }
  double busiest = 0;
  std::size_t busiestCard = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    const double t = static_cast<double>(exchanges[c]) * f.rtt + static_cast<double>(polls[c]) * 2000 +
                     static_cast<double>(oneTime[c]) * 1000;
    if (t > busiest) {
      busiest = t;
      busiestCard = c;
    }
  }
  std::vector<double> tool, process;
  for (int i = 0; i < runs; ++i) {
    tool.push_back(timedMicros([&] { spawnQuiet(args); }));
    process.push_back(timedMicros([&] { spawnQuiet(f.oneExchangeProcess); }));
  }
  const double floor = median(process) + static_cast<double>(exchanges[4]) * f.rtt +
                       static_cast<double>(oneTime[4]) * 1000 + busiest;
  char basis[128];
  std::snprintf(basis, sizeof basis, "1-exchange process + %zu main RTT + %zu txns; card %zu: %zu RTT + %zu polls + %zu txns",
                exchanges[4], oneTime[4], busiestCard, exchanges[busiestCard], polls[busiestCard], oneTime[busiestCard]);
  report("--checkout, whole chassis", median(tool), floor, basis);
  double sixteen = 0;
  for (int c = 0; c < 16; ++c) {
    std::vector<std::string> one = device;
    for (const std::string& a : {std::string("-C"), std::to_string(c), std::string("-G")}) one.push_back(a);
    sixteen += timedMicros([&] { spawnQuiet(one); });
  }
  std::printf("%-34s %10.1f us   (the per-channel path: sixteen -C n -G in turn)\n", "sixteen -C n -G", sixteen);
}

// A mailbox host stuck free, stuck active or never done, on the main board or on card 1: each
// action that reaches it, once, with the default wait for exclusive access (5 s); the slowest
// of each beside the bound every action keeps (10 s).
void stuckHostBench() {
  char network[] = "/tmp/qvr-bench-network-XXXXXX", streaming[] = "/tmp/qvr-bench-streaming-XXXXXX";
  const std::string networkText =
      "IP_100M = 127.0.0.12\nPort_100M = 5442\nNetmask_100M = 255.0.0.0\nGateway_100M = 127.0.0.1\nDHCP = 0\n"
      "IP_1G = 127.0.0.13\nPort_1G = 5443\nNetmask_1G = 255.0.0.0\nGateway_1G = 127.0.0.1\n";
  const std::string streamingText = "[capture]\nCapture_Num = 5\nIP = 239.1.1.5\nPort = 5000\nNull_Packed = 0\n"
                                    "Net_Protocol = 0\nEnable_Disanble = 1\n";
  for (auto [path, text] : {std::pair{network, &networkText}, std::pair{streaming, &streamingText}}) {
    const int fd = mkstemp(path);
    (void)!write(fd, text->data(), text->size());
    close(fd);
  }
  const std::pair<const char*, emu::HostFault> faults[] = {{"stuck free", emu::HostFault::StuckFree},
                                                           {"stuck active", emu::HostFault::StuckActive},
                                                           {"never done", emu::HostFault::NeverDone}};
  for (const int host : {emu::kMainBoard, 1}) {
    std::vector<std::vector<std::string>> actions = {{"-C", "5", "-G"}, {"-C", "5", "-N", "x"}, {"-d", "5"}};
    if (host == emu::kMainBoard) {
      actions = {{"-t"}, {"-T"}, {"-C", "5", "-G"}, {"-C", "5", "-N", "x"}, {"-U", streaming}, {"-u", network}, {"-r", "1"}};
    }
    for (const auto& [name, fault] : faults) {
      emu::ChassisSetup config = emu::defaultChassis(0);
      config.ports[0].port = 0;
      config.ports[1].port = 0;
      config.faults.hostFault = fault;
      config.faults.faultyHost = host;
      emu::Emulator emulator({config});
      emulator.start();
      const emu::Address where = emulator.address(0, emu::Link::M100);
      double slowest = 0;
      std::string which;
      for (const auto& action : actions) {
        std::vector<std::string> args{QVR_TOOL_PATH, "-i", where.ip, "-p", std::to_string(where.port)};
        args.insert(args.end(), action.begin(), action.end());
        const double seconds = timedMicros([&] { spawnQuiet(args, true); }) / 1e6;
        if (seconds > slowest) {
          slowest = seconds;
          which = action[0] + (action.size() > 1 && action[0] == "-C" ? " 5 " + action[2] : "");
        }
      }
      std::printf("%s host %-12s %zu actions, slowest %-8s %5.1f s   bound 10 s   ratio %.2f\n",
                  host == emu::kMainBoard ? "main board" : "card 1    ", name, actions.size(), which.c_str(), slowest,
                  slowest / 10);
      emulator.stop();
    }
  }
  std::remove(network);
  std::remove(streaming);
}

}  // namespace

// The emulator streaming: sixteen channels of the default inputs (every port with a signal)
// enabled at once with null packets; how long until each sends its first datagram (its loops
// encoded on first use), the CPU the streams take, the emulator's register service meanwhile,
// the first datagram after an apply whose loops are cached, and the PCRs' arrival; then the
// PCRs' arrival of sixteen light channels without null packets.
void streamingBench(int runs) {
  if (!emu::Emulator::streamingBuiltIn()) {
    std::printf("streaming: not built in\n");
    return;
  }
  emu::ChassisSetup config = emu::defaultChassis(1);
  config.ports[0].port = 0;
  config.ports[1].port = 0;
  for (int c = 3; c < 16; c += 4) config.inputs[static_cast<std::size_t>(c)] = emu::InputSignal{true, 1280, 720, 60, false};
  emu::Emulator emulator({config});
  emulator.enableStreaming();
  emulator.start();
  const emu::Address where = emulator.address(0, emu::Link::M100);
  const std::string port = std::to_string(where.port);
  streamSixteen(emulator, "239.3.0.", true);
  std::vector<double> firsts;
  double mux = 0;
  for (const auto& s : emulator.streamStats()) {
    firsts.push_back(std::chrono::duration<double>(s.firstDatagram - s.requested).count());
    mux += s.muxBitsPerSecond;
  }
  std::sort(firsts.begin(), firsts.end());
  std::printf("16 channels streaming: first datagram after the update byte, loops encoded on first use: "
              "median %.2f s, last %.2f s; %.1f Mbit/s in all\n",
              firsts.empty() ? 0 : firsts[firsts.size() / 2], firsts.empty() ? 0 : firsts.back(), mux / 1e6);

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  getrusage(RUSAGE_SELF, &after);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  std::printf("16 channels streaming: CPU %.1f%% of one core in all, %.2f%% per channel\n", 100 * cpu / wall,
              100 * cpu / wall / 16);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(where.port);
  inet_pton(AF_INET, where.ip.c_str(), &to.sin_addr);
  std::printf("with 16 channels streaming: ");
  emulatorThroughput(to, 1);
  const double report = medianMicros(runs, [&] { spawnQuiet({QVR_TOOL_PATH, "-i", where.ip, "-p", port, "-C", "5", "-G"}); });
  std::printf("%-34s %10.1f us   (the row -C 5 -G above: the same action without streams)\n",
              "-C 5 -G, 16 channels streaming", report);

  // An apply whose loops are cached: a new program number restarts channel 5 at once.
  spawnQuiet({QVR_TOOL_PATH, "-i", where.ip, "-p", port, "-C", "5", "-n", "99"});
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& s : emulator.streamStats()) {
      if (s.channel == 5 && s.datagrams > 0) {
        std::printf("first datagram after the apply byte, loops cached: %.2f ms\n",
                    std::chrono::duration<double, std::milli>(s.firstDatagram - s.requested).count());
        i = 100;
      }
    }
  }

  pcrArrivals("239.3.0.", 5, "16 channels of the default inputs with null packets");
  // The same while eight of them take new settings, each a new encode on the workers beside
  // the pacing thread: the sending must not wait for the encoding.
  std::thread changes([&] {
    for (int c = 8; c < 16; ++c) {
      spawnQuiet({QVR_TOOL_PATH, "-i", where.ip, "-p", port, "-C", std::to_string(c), "-P", "0", "-L", "40", "-H",
                  "1280", "-V", "720", "-I", "1.25", "-B", std::to_string(3000 + 100 * c), "-F", "60"});
    }
  });
  pcrArrivals("239.3.0.", 8, "16 channels while 8 of them encode new settings");
  changes.join();
  emulator.stop();

  // The test suite's inputs (640x360 at 25 Hz) without null packets: a few hundred kbit/s a
  // channel, where a PCR held for a full datagram would wait longest.
  emu::ChassisSetup light = emu::defaultChassis(1);
  light.ports[0].port = 0;
  light.ports[1].port = 0;
  for (auto& in : light.inputs) in = emu::InputSignal{true, 640, 360, 25, false};
  emu::Emulator lightEmulator({light});
  lightEmulator.enableStreaming();
  lightEmulator.start();
  streamSixteen(lightEmulator, "239.4.0.", false);
  pcrArrivals("239.4.0.", 5, "16 channels at the tests' inputs without null packets");
  lightEmulator.stop();
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "streaming") {  // the streaming rows alone
    streamingBench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "stuck") {  // the stuck-host rows alone
    stuckHostBench();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "shared") {  // the shared-chassis and fleet rows alone
    sharedChassisBench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 100);
    fleetBench();
    return 0;
  }
  const bool checkoutOnly = argc > 1 && std::string(argv[1]) == "checkout";  // the checkout rows alone
  const int runs = checkoutOnly ? (argc > 2 ? std::max(1, std::atoi(argv[2])) : 100)
                                : (argc > 1 ? std::max(1, std::atoi(argv[1])) : 200);
  emu::ChassisSetup config = emu::defaultChassis(0);
  config.ports[0].port = 0;
  config.ports[1].port = 0;
  config.lampWord = 0x8001;
  emu::Emulator emulator({config});
  emulator.start();
  const emu::Address where = emulator.address(0, emu::Link::M100);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(where.port);
  inet_pton(AF_INET, where.ip.c_str(), &to.sin_addr);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);

  std::printf("runs: %d (medians)\n", runs);
  const double rtt = medianMicros(runs * 10, [&] { bareRoundTrip(fd, to); });
  const std::string port = std::to_string(where.port);
  const Floors floors{{QVR_ONE_EXCHANGE_PATH, where.ip, port}, rtt};
  std::printf("%-34s %10.1f us\n", "bare 64-byte round trip", rtt);
  drainCost(fd, rtt);

  const std::vector<std::string> device{QVR_TOOL_PATH, "-i", where.ip, "-p", port};
  auto with = [&](std::initializer_list<const char*> args) {
    std::vector<std::string> all = device;
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  if (checkoutOnly) {
    checkoutBench(emulator, runs / 20 + 1, floors, device);
    return 0;
  }
  reportAction("-Z (whole process)", with({"-Z"}), emulator, runs, floors, false);

  // Mailbox transactions, in-process. Floors: the direct one-time write is 7 exchanges and
  // the 1 ms pause after its command; the relayed one-time read is 7 relayed accesses of
  // 3 exchanges and one 2 ms relay poll pause each, and the 1 ms pause.
  DeviceLink link;
  storeDeviceEndpoint(link, where.ip.c_str(), where.port);
  link.udpfd = udpOpen(link, link.ipaddr, link.ipport);
  std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const double directWrite =
      medianMicros(runs, [&] { ext_one_time_wt(link, Target::mainBoard(), 0x0100, bytes, 8); });
  report("one-time write, main board", directWrite, 7 * rtt + 1000, "7 round trips + 1 ms");
  const double relayedRead =
      medianMicros(runs / 4 + 1, [&] { ext_one_time_rd(link, Target::captureCard(1), 0x0100, bytes, 8); });
  report("one-time read, card 1 (relayed)", relayedRead, 21 * rtt + 7 * 2000 + 1000, "21 round trips + 15 ms");
  link.udpfd = udpClose(link.udpfd);

  // Whole tool runs, each beside the floor of the traffic it produced.
  const int slowRuns = std::max(3, runs / 50);  // the actions that wait a second for discovery

  char path[] = "/tmp/qvr-bench-XXXXXX";  // -U with sixteen sections
  const int conf = mkstemp(path);
  std::string sections;
  for (int c = 0; c < 16; ++c) {
    sections += "[capture]\nCapture_Num = " + std::to_string(c) + "\nIP = 239.2.0." + std::to_string(c) +
                "\nPort = 6000\nNull_Packed = 0\nNet_Protocol = 0\nEnable_Disanble = 1\n";
  }
  (void)!write(conf, sections.data(), sections.size());
  close(conf);

  reportAction("-C 5 -G (whole process)", with({"-C", "5", "-G"}), emulator, runs / 20 + 1, floors, false);
  reportAction("-C 5 -D (whole process)", with({"-C", "5", "-D"}), emulator, runs / 20 + 1, floors, false);
  reportAction("-c (whole process)", {QVR_TOOL_PATH, "-c"}, emulator, slowRuns, floors, true);
  reportAction("-t (whole process)", with({"-t"}), emulator, slowRuns, floors, true);
  reportAction("-T (whole process)", with({"-T"}), emulator, slowRuns, floors, true);
  reportAction("-t --no-discovery", with({"-t", "--no-discovery"}), emulator, runs / 20 + 1, floors, false);
  reportAction("-T --no-discovery", with({"-T", "--no-discovery"}), emulator, runs / 20 + 1, floors, false);
  reportAction("-U, 16 sections (whole process)", with({"-U", path}), emulator, slowRuns, floors, true);
  reportAction("-R (whole process)", with({"-R"}), emulator, runs, floors, false);
  checkoutBench(emulator, runs / 20 + 1, floors, device);
  std::remove(path);
  emulator.clearEvents();
  emulatorThroughput(to, 1);
  emulatorThroughput(to, 8);
  emulatorSoak();
  if (!link.failures.empty()) std::printf("warning: %zu exchanges failed during the run\n", link.failures.size());

  close(fd);
  emulator.stop();
  sharedChassisBench(100);
  fleetBench();
  stuckHostBench();
  streamingBench(runs / 20 + 1);
  return 0;
}
