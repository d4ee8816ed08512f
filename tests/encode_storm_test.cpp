// The emulator's encoders under a storm of new settings: one client writing a new bitrate
// and the apply byte in a loop. Encodes run on a fixed pool, an encode replaced before it
// started is dropped, and the cache of loops keeps to its bound: the thread count stays flat.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "streaming/streamer.h"

namespace {

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(EncodeStorm, ThreeThousandNewSettingsLeaveThreadsFlat) {
  const int before = threadCount();
  const long rssBefore = residentKiB();
  int peak = 0;
  {
    emu::stream::Streamer streamer;
    emu::ChannelStreams wanted;
    emu::ChannelStream s;
    s.source = "127.0.0.1";
    s.destination = "127.0.0.1";
    s.port = 9;
    s.width = 160;
    s.height = 96;
    s.frameRateNum = 25;
    s.pmtPid = 262, s.pcrPid = 263, s.videoPid = 260, s.audioPid = 261;
    // Back to back; QVR_STORM_SECONDS spreads them over that long (the figures in docs/streams.md
    // are of 20 s).
    const char* spread = std::getenv("QVR_STORM_SECONDS");
    const auto gap = std::chrono::microseconds(spread != nullptr ? std::atoi(spread) * 1000000 / 3000 : 0);
    for (int i = 0; i < 3000; ++i) {
      s.bitrateKbps = 1000 + i;  // a setting never seen before, each time
      wanted[0] = s;
      streamer.update(0, wanted);
      peak = std::max(peak, threadCount());
      if (i % 500 == 499) std::printf("after %d: %d threads, %ld KiB resident\n", i + 1, threadCount(), residentKiB());
      if (gap.count() > 0) {
        std::this_thread::sleep_for(gap);
      } else if (i % 10 == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // The last setting is encoded and streams; all before it were dropped or finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto stats = streamer.stats();
      if (!stats.empty() && stats[0].datagrams > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(streamer.stats().empty());
    EXPECT_GT(streamer.stats()[0].datagrams, 0u);
    EXPECT_TRUE(streamer.takeNotes().empty());
  }
  std::printf("threads: %d before, %d at the peak; resident: %ld KiB before, %ld after\n", before, peak, rssBefore,
              residentKiB());
  // The streamer's thread, two encoder workers and the encoders' own threads: a few dozen at
  // most, where a thread per setting made thousands.
  EXPECT_LT(peak, before + 40);
  EXPECT_EQ(threadCount(), before);  // all of them gone with the streamer
}

}  // namespace
