// Test support: subprocess runner, stdout capture, emulator wrapper.
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "channel/channel.h"
#include "cli/cli.h"
#include "transport/transport.h"

// The spawned program gets this process's environment, so settings made before a run, such as
// XDG_STATE_HOME in the test entry point, reach it.
extern char** environ;

namespace qvrtest {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// mkstemp swaps the X's for a unique suffix and creates the file, which is empty. The descriptor
// is closed at once, so callers get only a path to reopen.
std::string tempPath(const std::string& tag) {
  std::string path = std::string("/tmp/qvr-") + tag + "-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return path;
}

std::string written(const std::string& tag, const std::string& text) {
  const std::string path = tempPath(tag);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is returned.
  std::ofstream(path) << text;
  return path;
}

std::string readAll(const std::string& path) { return slurp(path); }

ToolRun runTool(const std::vector<std::string>& args) { return runProgram(QVR_TOOL_PATH, args); }

ToolRun runEmulator(const std::vector<std::string>& args) { return runProgram(QVR_EMULATOR_PATH, args); }

ToolRun runProgram(const std::string& path, const std::vector<std::string>& args) {
  return runInterrupted(path, args, {});
}

ToolRun runInterrupted(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::pair<double, int>>& signals) {
  return runInterruptedWhen(path, args, signals, {}, 0);
}

ToolRun runInterruptedWhen(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::pair<double, int>>& signals, const std::function<bool()>& when,
                           int whenSignal, int times) {
  // Both files already exist, so the opens below can use O_TRUNC without O_CREAT.
  const std::string outPath = tempPath("out");
  const std::string errPath = tempPath("err");
  std::vector<std::string> argvStore{path};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // argv[0] is the path as given; posix_spawn does not search PATH.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argvStore[0]);
  // Each offset counts from start, not from the previous signal. An offset listed after a later
  // one is sent straight after it. Until waitpid reaps it, the child stays a zombie, so kill never
  // reaches a reused pid.
  for (const auto& [at, sig] : signals) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(at));
    kill(pid, sig);
  }
  int status = 0;
  if (when) {
    // Polled until the tool ends: the signal goes once, the first time when() holds.
    for (;;) {
      // With WNOHANG, waitpid returns 0 while the child still runs, so the loop goes on to ask
      // when().
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (when()) {
        // With times 3, the signal goes at 0, 100 and 200 ms after when() first holds. With times
        // 0, none is sent, but the wait below still blocks until the child exits.
        for (int n = 0; n < times; ++n) {
          if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          kill(pid, whenSignal);
        }
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  } else {
    waitpid(pid, &status, 0);
  }
  ToolRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal reports -1, not a signal number.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return run;
}

StdoutCapture::StdoutCapture() {
  // Output buffered before capture starts is flushed to the real stdout, not into the file.
  std::fflush(stdout);
  char path[] = "/tmp/qvr-capture-XXXXXX";
  file_ = mkstemp(path);
  // Unlinking leaves the file reachable only through file_, so it disappears when take() closes
  // it.
  unlink(path);
  saved_ = dup(1);
  dup2(file_, 1);
}

std::string StdoutCapture::take() {
  // A second take(), including the one from the destructor, returns empty and leaves descriptors
  // alone.
  if (taken_) return {};
  taken_ = true;
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  std::string text;
  char buf[4096];
  // Writes left the offset at the end, so it is rewound before reading back.
  lseek(file_, 0, SEEK_SET);
  for (ssize_t n; (n = read(file_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(file_);
  return text;
}

StdoutCapture::~StdoutCapture() { take(); }

Bytes datagram(std::initializer_list<std::uint8_t> head) {
  Bytes d(head);
  // A head of {0xC0, 0x00, 0x40, 0x00} becomes those 4 bytes and then 60 zeros. A head longer than
  // 64 bytes would be cut.
  d.resize(64, 0);
  return d;
}

std::string hexText(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A buffer of 4 holds " XX" plus its terminator. {0x0A, 0xFF} gives "0A FF".
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

EmulatedChassis::EmulatedChassis(int count) : EmulatedChassis(count, [](int, emu::ChassisSetup&) {}) {}

emu::ChassisSetup EmulatedChassis::ephemeral(int n) {
  emu::ChassisSetup c = emu::defaultChassis(n);
  // Port 0 lets the system pick a free port, so tests running at once do not collide.
  c.ports[0].port = 0;
  c.ports[1].port = 0;
  return c;
}

void EmulatedChassis::start(const std::vector<emu::ChassisSetup>& configs) {
  emulator_ = std::make_unique<emu::Emulator>(configs);
  emulator_->start();
}

std::string EmulatedChassis::ip(int chassis, emu::Link link) const {
  return emulator_->address(chassis, link).ip;
}

std::string EmulatedChassis::port(int chassis, emu::Link link) const {
  return std::to_string(emulator_->address(chassis, link).port);
}

ToolRun EmulatedChassis::tool(std::vector<std::string> args, int n) const {
  args.insert(args.begin(), {"-i", ip(n), "-p", port(n)});
  return runTool(args);
}

// Each thread writes only runs[n], and runs is sized before the threads start, so no lock is
// needed. Run n targets chassis n, so args cannot hold more entries than there are chassis.
std::vector<ToolRun> runEachAtOnce(const EmulatedChassis& chassis, const std::vector<std::vector<std::string>>& args) {
  std::vector<ToolRun> runs(args.size());
  std::vector<std::thread> threads;
  for (std::size_t n = 0; n < args.size(); ++n) {
    threads.emplace_back([&, n] {
      runs[n] = chassis.tool(args[n], static_cast<int>(n));
    });
  }
  for (std::thread& t : threads) t.join();
  return runs;
}

void resetToolState() { resetProcessState(); }

void DeviceTest::SetUp() {
  // The tool's state is reset before a new link is made, so nothing from an earlier test carries
  // over.
  resetToolState();
  storeDeviceEndpoint(link, chassis.ip().c_str(), std::stoi(chassis.port()));
  link.udpfd = udpOpen(link, link.ipaddr, link.ipport);
  // Requiring at least 3 confirms that the socket did not land on a standard stream descriptor.
  ASSERT_GE(link.udpfd, 3);
}

}  // namespace qvrtest
