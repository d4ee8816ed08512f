// The emulated chassis streams: captures of what a channel sends, looked at with ffprobe (its
// JSON parsed) and with a check of our own over libdvbpsi, after the tool set the channel up.
#include <gtest/gtest.h>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pmt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/pcap_writer.h"
#include "support.h"
#include "streaming/ts_packets.h"

namespace {

using nlohmann::json;
using qvrtest::runTool;
using Clock = std::chrono::steady_clock;

struct Datagram {
  std::vector<std::uint8_t> bytes;
  Clock::time_point at;
  std::string from;
  std::uint16_t fromPort = 0;
};

// A socket that receives what is sent to ip:port, the group joined on lo when ip is multicast.
int openReceiver(const std::string& ip, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1, buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << ip << ":" << port;
  if ((ntohl(a.sin_addr.s_addr) >> 28) == 0xE) {
    ip_mreq m{};
    m.imr_multiaddr = a.sin_addr;
    m.imr_interface.s_addr = inet_addr("127.0.0.1");
    setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
  }
  return fd;
}

// What arrives on fd while more() holds, each datagram with its arrival and its sender; fd is
// closed after.
std::vector<Datagram> receiveWhile(int fd, const std::function<bool()>& more) {
  std::vector<Datagram> got;
  std::vector<std::uint8_t> buf(2048);
  while (more()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n > 0) got.push_back({{buf.begin(), buf.begin() + n}, Clock::now(), inet_ntoa(from.sin_addr), ntohs(from.sin_port)});
  }
  close(fd);
  return got;
}

// Everything that arrives at ip:port for seconds, counted from the first datagram when
// firstWithin is given (how long to wait for it: the loops of new settings are encoded
// first, which takes as long as the machine needs).
std::vector<Datagram> capture(const std::string& ip, int port, double seconds,
                              std::chrono::seconds firstWithin = std::chrono::seconds(0)) {
  const int fd = openReceiver(ip, port);
  if (firstWithin.count() > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(firstWithin.count() * 1000)) != 1) {
      close(fd);
      return {};
    }
  }
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  return receiveWhile(fd, [end] { return Clock::now() < end; });
}

// Everything that arrives at ip:port until stop is set (the socket is open when ready is).
std::vector<Datagram> captureUntil(const std::string& ip, int port, const std::atomic<bool>& stop,
                                   std::atomic<bool>& ready) {
  const int fd = openReceiver(ip, port);
  ready = true;
  return receiveWhile(fd, [&stop] { return !stop; });
}

// A channel's stream for seconds from its first datagram.
std::vector<Datagram> captureStream(const std::string& ip, int port, double seconds) {
  return capture(ip, port, seconds, std::chrono::seconds(60));
}

std::vector<emu::ts::Packet> packetsOf(const std::vector<Datagram>& datagrams, bool rtp) {
  std::vector<emu::ts::Packet> packets;
  for (const Datagram& d : datagrams) {
    const std::size_t skip = rtp ? 12 : 0;
    for (std::size_t at = skip; at + 188 <= d.bytes.size(); at += 188) {
      emu::ts::Packet p;
      std::copy_n(d.bytes.begin() + static_cast<std::ptrdiff_t>(at), 188, p.begin());
      packets.push_back(p);
    }
  }
  return packets;
}

// The packets as a transport stream file of their own (for the caller to remove).
std::string tsFile(const std::vector<emu::ts::Packet>& packets, const char* tag) {
  const std::string path = testing::TempDir() + "qvr-" + tag + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(&packets)) + ".ts";
  std::ofstream out(path, std::ios::binary);
  for (const auto& p : packets) out.write(reinterpret_cast<const char*>(p.data()), 188);
  return path;
}

// The PTS (90 kHz) of a packet that starts a PES with one.
std::optional<std::uint64_t> ptsOf(const emu::ts::Packet& p) {
  const std::size_t at = (p[3] & 0x20) ? 5u + p[4] : 4u;  // after the adaptation field
  if ((p[1] & 0x40) == 0 || at + 14 > 188 || p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1 || !(p[at + 7] & 0x80)) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(p[at + 9] & 0x0E) << 29) | (p[at + 10] << 22) | ((p[at + 11] & 0xFE) << 14) |
         (p[at + 12] << 7) | (p[at + 13] >> 1);
}

// Datagrams that are not what a receiver expects: every datagram holds one to seven whole
// packets, seven unless a PCR ends it early, and every PCR is the last packet of its datagram
// (so it leaves at its own slot, never held back for the packets after it).
int misshapenDatagrams(const std::vector<Datagram>& datagrams, bool rtp) {
  const std::size_t skip = rtp ? 12 : 0;
  int bad = 0;
  for (const Datagram& d : datagrams) {
    const std::size_t payload = d.bytes.size() - std::min(d.bytes.size(), skip);
    const std::size_t packets = payload / 188;
    if (d.bytes.size() < skip || payload % 188 != 0 || packets < 1 || packets > 7) {
      ++bad;
      continue;
    }
    for (std::size_t k = 0; k < packets; ++k) {
      emu::ts::Packet p;
      std::copy_n(d.bytes.begin() + static_cast<std::ptrdiff_t>(skip + 188 * k), 188, p.begin());
      const bool last = k + 1 == packets, pcr = emu::ts::pcrOf(p).has_value();
      if ((pcr && !last) || (last && packets < 7 && !pcr)) ++bad;
    }
  }
  return bad;
}

// ffprobe's programs and streams of the packets, and (with audio) the peak level of the audio.
json probe(const std::vector<emu::ts::Packet>& packets) {
  const std::string path = tsFile(packets, "stream");
  const auto run = qvrtest::runProgram("/usr/bin/ffprobe", {"-v", "error", "-show_programs", "-show_streams", "-of", "json", path});
  std::remove(path.c_str());
  return json::parse(run.out);
}

std::string streamingFile(int channel, const std::string& ip, int port, bool rtp, bool nulls, bool enable) {
  const std::string path = testing::TempDir() + "qvr-streaming-" + std::to_string(getpid()) + ".conf";
  std::ofstream(path) << "[capture]\nCapture_Num = " << channel << "\nIP = " << ip << "\nPort = " << port
                      << "\nNull_Packed = " << (nulls ? 1 : 0) << "\nNet_Protocol = " << (rtp ? 1 : 0)
                      << "\nEnable_Disanble = " << (enable ? 1 : 0) << "\n";
  return path;
}

const json& streamOf(const json& probe, const char* type) {
  for (const json& s : probe["streams"]) {
    if (s["codec_type"] == type) return s;
  }
  static const json none;
  return none;
}

int pidOf(const json& stream) { return std::stoi(stream["id"].get<std::string>(), nullptr, 16); }

class Streaming : public testing::Test {
 protected:
  void SetUp() override {
    if (!emu::Emulator::streamingBuiltIn()) GTEST_SKIP() << "built without streaming";
    chassis = std::make_unique<qvrtest::EmulatedChassis>(1, [](int, emu::ChassisSetup& c) {
      for (auto& in : c.inputs) in = emu::InputSignal{true, 640, 360, 25, false};  // cheap to encode
    });
    (*chassis)->enableStreaming();
    device = {"-i", chassis->ip(), "-p", chassis->port()};
  }
  qvrtest::ToolRun tool(std::vector<std::string> args) {
    args.insert(args.begin(), device.begin(), device.end());
    auto run = runTool(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run;
  }
  // Waits until the channel sends the stream its settings of since or later make: the stream
  // before goes on until the new one's loops are encoded, which takes as long as the machine
  // needs (a capture begun earlier holds both).
  void awaitStreamSince(int channel, Clock::time_point since) {
    for (int wait = 0; wait < 600; ++wait) {
      for (const auto& s : (*chassis)->streamStats()) {
        if (s.channel == channel && s.requested >= since && s.datagrams > 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "channel " << channel << " never sent the stream of its new settings";
  }
  std::unique_ptr<qvrtest::EmulatedChassis> chassis;
  std::vector<std::string> device;
};

TEST_F(Streaming, WhatEachSettingPutsOnTheWire) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;  // -C n ... (empty: the channel as it is)
    int channel;
    std::string ip;
    bool rtp, nulls;
    int width, height, frameRate;
    const char* profile;
    int level = 0;  // level_idc the SPS says (0: the encoder's choice, not checked)
  };
  const std::vector<Case> cases = {
      {"default channel, UDP multicast", {}, 5, "239.1.0.5", false, false, 640, 360, 25, "High"},
      // Level 1.1 holds 396 macroblocks at 3,000 a second and 192 kbit/s: 320x240 (300
      // macroblocks) at 30 frames and a video rate of 720 kbit/s ((1,200 - 300) / 1.25) needs
      // level 1.3, which the stream says.
      {"advanced mode", {"-C", "4", "-P", "1", "-L", "11", "-H", "320", "-V", "240", "-I", "1.25", "-B", "1200", "-F", "30"},
       4, "239.1.0.4", false, false, 320, 240, 30, "Main", 13},
      {"manual preset", {"-C", "6", "-M", "7"}, 6, "239.1.0.6", false, false, 480, 272, 25, "High"},
      {"RTP, unicast, null packets", {}, 8, "127.0.0.77", true, true, 640, 360, 25, "High"},
  };
  for (const Case& c : cases) {
    if (!c.settings.empty()) tool(c.settings);
    tool({"-U", streamingFile(c.channel, c.ip, 5000 + c.channel, c.rtp, c.nulls, true)});
    const auto datagrams = captureStream(c.ip, 5000 + c.channel, 2.5);
    ASSERT_GT(datagrams.size(), 20u) << c.name;
    EXPECT_EQ(datagrams.front().from, chassis->ip()) << c.name;  // from the chassis's own address
    EXPECT_EQ(misshapenDatagrams(datagrams, c.rtp), 0) << c.name;
    if (c.rtp) {
      const auto& first = datagrams.front().bytes;
      EXPECT_EQ(first[0], 0x80);
      EXPECT_EQ(first[1], 33);  // MP2T
      for (std::size_t i = 1; i < datagrams.size(); ++i) {
        const auto& a = datagrams[i - 1].bytes;
        const auto& b = datagrams[i].bytes;
        EXPECT_EQ(static_cast<std::uint16_t>((b[2] << 8 | b[3]) - (a[2] << 8 | a[3])), 1) << "RTP sequence";
        EXPECT_TRUE(std::equal(a.begin() + 8, a.begin() + 12, b.begin() + 8)) << "one SSRC";
      }
    }
    const auto packets = packetsOf(datagrams, c.rtp);
    std::size_t nulls = 0;
    for (const auto& p : packets) nulls += emu::ts::pidOf(p) == emu::ts::kNullPid;
    EXPECT_EQ(nulls > 0, c.nulls) << c.name;
    // With null packets the rate is constant in the stream's own time: as many packets between
    // PCRs a quarter second apart, wherever they are taken.
    std::vector<std::pair<std::size_t, double>> pcrs;  // packet index, seconds
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (auto pcr = emu::ts::pcrOf(packets[i])) pcrs.emplace_back(i, static_cast<double>(*pcr) / 27e6);
    }
    std::vector<double> rates;
    for (std::size_t a = 0, b = 0; a < pcrs.size(); ++a) {
      while (b < pcrs.size() && pcrs[b].second - pcrs[a].second < 0.25) ++b;
      if (b == pcrs.size()) break;
      rates.push_back(static_cast<double>(pcrs[b].first - pcrs[a].first) / (pcrs[b].second - pcrs[a].second));
    }
    ASSERT_FALSE(rates.empty()) << c.name;
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    if (c.nulls) {
      EXPECT_LT(*high / *low, 1.02) << c.name;
    } else {
      EXPECT_GT(*high / *low, 1.02) << c.name;  // what the pictures need, a GOP's IDR first
    }
    const json j = probe(packets);
    ASSERT_EQ(j["programs"].size(), 1u) << c.name << j.dump();
    const json& program = j["programs"][0];
    const int n = c.channel;
    EXPECT_EQ(program["program_num"], n + 1) << c.name;
    EXPECT_EQ(program["pmt_pid"], 262 + 10 * n) << c.name;
    EXPECT_EQ(program["pcr_pid"], 263 + 10 * n) << c.name;
    char name[16];
    std::snprintf(name, sizeof name, "HDMI0001%02x", 0x10 + n);  // from the channel's MAC
    EXPECT_EQ(program["tags"]["service_name"], name) << c.name;
    const json& video = streamOf(j, "video");
    const json& audio = streamOf(j, "audio");
    EXPECT_EQ(pidOf(video), 260 + 10 * n) << c.name;
    EXPECT_EQ(video["codec_name"], "h264") << c.name;
    EXPECT_EQ(video["profile"], c.profile) << c.name;
    if (c.level != 0) {
      EXPECT_EQ(video["level"], c.level) << c.name;
    }
    EXPECT_EQ(video["width"], c.width) << c.name;
    EXPECT_EQ(video["height"], c.height) << c.name;
    EXPECT_EQ(video["r_frame_rate"], std::to_string(c.frameRate) + "/1") << c.name;
    EXPECT_EQ(pidOf(audio), 261 + 10 * n) << c.name;
    EXPECT_EQ(audio["codec_name"], "mp2") << c.name;
    EXPECT_EQ(audio["sample_rate"], "48000") << c.name;
  }
}

// The video's access units as ffprobe reads them: presentation time and size in bytes.
std::vector<std::pair<double, long>> videoPackets(const std::vector<emu::ts::Packet>& packets) {
  const std::string path = tsFile(packets, "rate");
  const auto run = qvrtest::runProgram("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                            "packet=pts_time,size", "-of", "csv=p=0", path});
  std::remove(path.c_str());
  std::vector<std::pair<double, long>> units;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma != std::string::npos) units.emplace_back(std::stod(line.substr(0, comma)), std::stol(line.substr(comma + 1)));
  }
  std::sort(units.begin(), units.end());
  return units;
}

// The video rate the SPS's HRD parameters signal (kbit/s), as ffmpeg's trace_headers reads
// them from the first 60 pictures (an IDR with its SPS comes every second); 0 when it finds
// none.
double hrdKbps(const std::vector<emu::ts::Packet>& packets) {
  const std::string path = tsFile(packets, "hrd");
  const auto run = qvrtest::runProgram("/usr/bin/ffmpeg", {"-v", "info", "-nostdin", "-i", path, "-map", "0:v", "-c:v",
                                                           "copy", "-bsf:v", "trace_headers", "-frames:v", "60", "-f",
                                                           "null", "-"});
  std::remove(path.c_str());
  const auto field = [&](const std::string& name) -> std::optional<long> {
    const auto at = run.err.find(" " + name + " ");
    if (at == std::string::npos) return std::nullopt;
    const auto eq = run.err.find(" = ", at);
    return std::stol(run.err.substr(eq + 3));
  };
  const auto scale = field("bit_rate_scale"), value = field("bit_rate_value_minus1[0]");
  return scale && value ? static_cast<double>((*value + 1) << (6 + *scale)) / 1000 : 0;
}

// The video carries the rate the channel was given, at the frame rate the source runs: the
// advanced average, (bitrate - 300) / ratio, within 10 % over the capture and never more than
// the maximum, bitrate - 300, in any second; a measured 59 Hz as 60000/1001; an interlaced
// input as fields, top first, at half its field rate. Judged by ffprobe.
// A preset below 1080 lines on an interlaced input is progressive, a frame per field pair
// (1080i50 to 720p25); the 1080-line presets keep the fields.
TEST_F(Streaming, InterlacedInputScaledBelow1080LinesIsProgressive) {
  const struct {
    const char* preset;
    int height;
    const char* fieldOrder;
    const char* frameRate;
  } cases[] = {{"3", 720, "progressive", "25/1"}, {"2", 1080, "tt", "25/1"}};
  for (const auto& c : cases) {
    const auto asked = Clock::now();
    (*chassis)->setInput(0, 3, emu::InputSignal{true, 1920, 1080, 50, true});
    tool({"-C", "3", "-M", c.preset});
    tool({"-U", streamingFile(3, "239.1.0.3", 5003, false, false, true)});
    awaitStreamSince(3, asked);
    const json j = probe(packetsOf(captureStream("239.1.0.3", 5003, 2.5), false));
    const json& video = streamOf(j, "video");
    EXPECT_EQ(video["height"], c.height) << c.preset;
    EXPECT_EQ(video["field_order"], c.fieldOrder) << c.preset << video.dump();
    EXPECT_EQ(video["r_frame_rate"], c.frameRate) << c.preset;
  }
}

TEST_F(Streaming, VideoCarriesItsRateAtTheSourcesFrameRate) {
  struct Case {
    int channel;
    int bitrate;  // -B (0: the channel as it is)
    emu::InputSignal input;
    const char* frameRate;
    const char* fieldOrder;
    const char* ratio = "1.25";  // -I
  };
  const emu::InputSignal p25{true, 640, 360, 25, false};
  const Case cases[] = {
      {1, 2000, p25, "25/1", "progressive"},
      {2, 8000, p25, "25/1", "progressive"},
      {3, 15000, p25, "25/1", "progressive"},
      {4, 0, emu::InputSignal{true, 640, 360, 59, false}, "60000/1001", "progressive"},
      {6, 0, emu::InputSignal{true, 640, 360, 50, true}, "25/1", "tt"},
      // A ratio below 1 asks the video for more than the stream carries, and at 1 the audio,
      // the PCR and the tables take more than the 300 kbit/s left them: the stream still runs
      // at -B, the video in what is left.
      {7, 2000, p25, "25/1", "progressive", "0.5"},
      {8, 8000, p25, "25/1", "progressive", "1.0"},
  };
  std::string sections;
  for (const Case& c : cases) {
    (*chassis)->setInput(0, c.channel, c.input);
    if (c.bitrate > 0) {
      tool({"-C", std::to_string(c.channel), "-P", "0", "-L", "40", "-H", "640", "-V", "360", "-I", c.ratio, "-B",
            std::to_string(c.bitrate), "-F", "25"});
    }
    sections += "[capture]\nCapture_Num = " + std::to_string(c.channel) + "\nIP = 239.1.2." +
                std::to_string(c.channel) + "\nPort = 6000\nNull_Packed = 1\nNet_Protocol = 0\nEnable_Disanble = 1\n";
  }
  const std::string path = testing::TempDir() + "qvr-rates-" + std::to_string(getpid()) + ".conf";
  std::ofstream(path) << sections;
  tool({"-U", path});
  std::remove(path.c_str());
  std::vector<std::vector<Datagram>> got(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] { got[i] = captureStream("239.1.2." + std::to_string(cases[i].channel), 6000, 4.0); });
  }
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto packets = packetsOf(got[i], false);
    const json video = streamOf(probe(packets), "video");
    EXPECT_EQ(video["r_frame_rate"], c.frameRate) << c.channel;
    EXPECT_EQ(video["field_order"], c.fieldOrder) << c.channel;
    if (c.bitrate == 0) continue;
    // Null packets fill the system rate -B: the remainder, not most of the stream.
    const auto nulls = std::count_if(packets.begin(), packets.end(),
                                     [](const auto& p) { return emu::ts::pidOf(p) == emu::ts::kNullPid; });
    EXPECT_LT(static_cast<double>(nulls), 0.35 * static_cast<double>(packets.size())) << c.channel;
    // ... and fill it exactly: the whole stream runs at -B in its own time (packets between its
    // first and last PCR over the time those carry).
    std::optional<std::pair<std::size_t, std::uint64_t>> firstPcr, lastPcr;
    for (std::size_t k = 0; k < packets.size(); ++k) {
      if (const auto pcr = emu::ts::pcrOf(packets[k])) (firstPcr ? lastPcr : firstPcr) = std::make_pair(k, *pcr);
    }
    ASSERT_TRUE(firstPcr && lastPcr) << c.channel;
    const double seconds = static_cast<double>(lastPcr->second - firstPcr->second) / 27e6;
    const double muxKbps = static_cast<double>(lastPcr->first - firstPcr->first) * 188 * 8 / seconds / 1000;
    EXPECT_NEAR(muxKbps, c.bitrate, c.bitrate * 0.01) << c.channel;
    const auto units = videoPackets(packets);
    ASSERT_GT(units.size(), 50u) << c.channel;
    long bytes = 0;
    for (std::size_t u = 0; u + 1 < units.size(); ++u) bytes += units[u].second;
    const double kbps = static_cast<double>(bytes) * 8 / (units.back().first - units.front().first) / 1000;
    // The SPS's HRD says the rate the video carries, filler included: a receiver's buffer model
    // neither fills nor drains over the stream.
    const double hrd = hrdKbps(packets);
    EXPECT_NEAR(kbps, hrd, kbps * 0.01) << c.channel;
    std::printf("-B %d -I %s: stream %.0f kbit/s, video %.0f kbit/s, HRD %.0f kbit/s\n", c.bitrate, c.ratio, muxKbps,
                kbps, hrd);
    const double maximum = c.bitrate - 300, average = std::min(maximum, (c.bitrate - 300) / std::stod(c.ratio));
    if (std::stod(c.ratio) > 1.0) {
      EXPECT_NEAR(kbps, average, average * 0.10) << c.channel;
    } else {  // what is left of -B: less than -B - 300, and most of it
      EXPECT_LT(kbps, maximum) << c.channel;
      EXPECT_GT(kbps, 0.85 * maximum) << c.channel;
    }
    for (std::size_t a = 0, b = 0; a < units.size(); ++a) {  // every second of pictures
      long second = 0;
      for (b = a; b < units.size() && units[b].first < units[a].first + 1.0; ++b) second += units[b].second;
      if (b == units.size()) break;
      EXPECT_LE(static_cast<double>(second) * 8 / 1000, maximum) << c.channel << " at " << units[a].first;
    }
  }
}

// The datagrams as a capture file, with the times they arrived: UDP from their source to
// ip:port.
void writePcap(const std::string& path, const std::vector<Datagram>& datagrams, const std::string& ip, int port) {
  emu::PcapWriter out(path);
  const auto steadyNow = Clock::now();
  const auto wallNow = std::chrono::system_clock::now();
  for (const Datagram& d : datagrams) {
    const auto at = wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(steadyNow - d.at);
    out.write(d.from + ":" + std::to_string(d.fromPort), ip + ":" + std::to_string(port), d.bytes, at);
  }
}

bool installed(const char* path) { return access(path, X_OK) == 0; }

// A receiver that joined before a restart follows the stream through it: the apply byte of a
// channel write (mute) restarts the channel's stream, and its continuity counters, stream
// clock (PCR and PTS), RTP sequence and timestamps run on under the same SSRC; the tables
// keep their versions (their content is the same), and ffmpeg decodes the whole capture
// without a warning.
TEST_F(Streaming, ARestartKeepsCountersClocksAndSequence) {
  tool({"-U", streamingFile(11, "239.1.0.11", 5011, true, false, true)});
  ASSERT_GT(captureStream("239.1.0.11", 5011, 0.2).size(), 2u);  // streaming (its loops encoded)
  std::vector<Datagram> datagrams;
  std::thread receiver([&] { datagrams = capture("239.1.0.11", 5011, 4.0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  tool({"-C", "11", "-m", "1"});
  receiver.join();
  ASSERT_GT(datagrams.size(), 100u);
  // The stream restarted within the capture: the one running now began in it.
  const auto stats = (*chassis)->streamStats();
  const auto restarted = std::find_if(stats.begin(), stats.end(), [](const auto& s) { return s.channel == 11; });
  ASSERT_NE(restarted, stats.end());
  EXPECT_GT(restarted->firstDatagram, datagrams.front().at);
  EXPECT_LT(restarted->firstDatagram, datagrams.back().at);
  std::map<int, int> lastCounter;
  int continuityErrors = 0;
  std::map<int, std::uint64_t> lastTime;  // PCR (27 MHz) and each PID's PTS (90 kHz)
  int backwards = 0;
  std::set<int> patVersions;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    const auto& b = datagrams[i].bytes;
    if (i > 0) {
      const auto& a = datagrams[i - 1].bytes;
      EXPECT_EQ(static_cast<std::uint16_t>((b[2] << 8 | b[3]) - (a[2] << 8 | a[3])), 1) << "RTP sequence at " << i;
      const auto stamp = [](const std::vector<std::uint8_t>& d) {
        return static_cast<std::uint32_t>(d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7]);
      };
      EXPECT_LT(static_cast<std::int32_t>(stamp(a) - stamp(b)), 1) << "RTP timestamp at " << i;
      EXPECT_TRUE(std::equal(a.begin() + 8, a.begin() + 12, b.begin() + 8)) << "one SSRC";
    }
    for (const auto& p : packetsOf({datagrams[i]}, true)) {
      const int pid = emu::ts::pidOf(p);
      const bool payload = (p[3] & 0x10) != 0;
      if (auto last = lastCounter.find(pid); last != lastCounter.end()) {
        continuityErrors += (p[3] & 0x0F) != (payload ? (last->second + 1) & 0x0F : last->second);
      }
      lastCounter[pid] = p[3] & 0x0F;
      if (auto pcr = emu::ts::pcrOf(p)) {
        backwards += lastTime.count(-1) && *pcr < lastTime[-1];
        lastTime[-1] = *pcr;
      }
      if (pid == 0 && (p[1] & 0x40) != 0) patVersions.insert((p[5 + p[4]] >> 1) & 0x1F);
      if (const auto pts = ptsOf(p)) {
        backwards += lastTime.count(pid) && *pts <= lastTime[pid];
        lastTime[pid] = *pts;
      }
    }
  }
  EXPECT_EQ(continuityErrors, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(patVersions.size(), 1u);
  // From the first IDR after the first PMT, as a receiver that joined then would decode.
  auto packets = packetsOf(datagrams, true);
  const int videoPid = 260 + 10 * 11, pmtPid = 262 + 10 * 11;
  const auto pmt = std::find_if(packets.begin(), packets.end(), [&](const auto& p) { return emu::ts::pidOf(p) == pmtPid; });
  const auto idr = std::find_if(pmt, packets.end(), [&](const auto& p) {
    return emu::ts::pidOf(p) == videoPid && (p[3] & 0x20) != 0 && p[4] > 0 && (p[5] & 0x40) != 0;
  });
  ASSERT_NE(idr, packets.end());
  packets.erase(std::remove_if(packets.begin(), idr, [&](const auto& p) { return emu::ts::pidOf(p) == videoPid; }), idr);
  // And each PID from its first packet that starts a PES or section to the last (the capture
  // begins and ends within one).
  std::map<int, std::size_t> first, last;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if ((packets[i][1] & 0x40) == 0) continue;
    first.try_emplace(emu::ts::pidOf(packets[i]), i);
    last[emu::ts::pidOf(packets[i])] = i;
  }
  std::vector<emu::ts::Packet> whole;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const int pid = emu::ts::pidOf(packets[i]);
    if (first.count(pid) && i >= first[pid] && i < last[pid]) whole.push_back(packets[i]);
  }
  packets = whole;
  const std::string path = tsFile(packets, "restart");
  const auto decode = qvrtest::runProgram("/usr/bin/ffmpeg", {"-v", "warning", "-nostdin", "-i", path, "-f", "null", "-"});
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.err, "");
  // tsreport: PCRs always forward, no gap over 0.1 s, no continuity counter discontinuity.
  if (installed("/usr/bin/tsreport")) {
    for (const char* report : {"-timing", "-buffering"}) {
      const auto ts = qvrtest::runProgram("/usr/bin/tsreport", {report, path});
      EXPECT_EQ(ts.status, 0) << report;
      EXPECT_EQ(ts.out.find("!!!"), std::string::npos) << report << "\n" << ts.out;
      EXPECT_EQ(ts.out.find("###"), std::string::npos) << report << "\n" << ts.out;
    }
  } else {
    std::printf("tsreport is not installed (Debian tstools): its check is left out\n");
  }
  std::remove(path.c_str());
  // tshark: one RTP stream from start to end, nothing lost, and no continuity counter drop in
  // the transport stream it carries.
  if (installed("/usr/bin/tshark")) {
    const std::string pcap = testing::TempDir() + "qvr-restart-" + std::to_string(getpid()) + ".pcap";
    writePcap(pcap, datagrams, "239.1.0.11", 5011);
    const auto drops = qvrtest::runProgram(
        "/usr/bin/tshark", {"-r", pcap, "-d", "udp.port==5011,rtp", "-Y", "mp2t.cc.drop", "-T", "fields", "-e", "frame.number"});
    EXPECT_EQ(drops.status, 0) << drops.err;
    EXPECT_EQ(drops.out, "");
    const auto streams = qvrtest::runProgram("/usr/bin/tshark", {"-r", pcap, "-d", "udp.port==5011,rtp", "-q", "-z", "rtp,streams"});
    std::vector<std::string> rows;
    std::istringstream lines(streams.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("0x5156000B") != std::string::npos) rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 1u) << streams.out;
    EXPECT_NE(rows[0].find(" 0 (0.0%)"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[0].find(" X"), std::string::npos) << rows[0];  // tshark's mark of a problem
    std::remove(pcap.c_str());
  } else {
    std::printf("tshark is not installed: its check is left out\n");
  }
}

TEST_F(Streaming, ChangesTakeEffectAtTheApplyAndUpdateBytes) {
  tool({"-U", streamingFile(9, "239.1.0.9", 5009, false, false, true)});
  ASSERT_GT(captureStream("239.1.0.9", 5009, 0.5).size(), 5u);
  // New program number, PIDs, name and audio rate: the apply byte restarts the stream with them.
  const auto asked = Clock::now();
  tool({"-C", "9", "-n", "77", "-s", "400,401,402,403", "-N", "lobby", "-f", "2"});
  awaitStreamSince(9, asked);
  const json j = probe(packetsOf(captureStream("239.1.0.9", 5009, 2.0), false));
  ASSERT_EQ(j["programs"].size(), 1u) << j.dump();
  EXPECT_EQ(j["programs"][0]["program_num"], 77);
  EXPECT_EQ(j["programs"][0]["pmt_pid"], 400);
  EXPECT_EQ(j["programs"][0]["pcr_pid"], 401);
  EXPECT_EQ(j["programs"][0]["tags"]["service_name"], "lobby");
  EXPECT_EQ(pidOf(streamOf(j, "video")), 402);
  EXPECT_EQ(pidOf(streamOf(j, "audio")), 403);
  EXPECT_EQ(streamOf(j, "audio")["sample_rate"], "32000");

  // Disabled: nothing more; enabled again: it streams again.
  tool({"-U", streamingFile(9, "239.1.0.9", 5009, false, false, false)});
  EXPECT_TRUE(capture("239.1.0.9", 5009, 0.5).empty());
  tool({"-U", streamingFile(9, "239.1.0.9", 5009, false, false, true)});
  EXPECT_GT(captureStream("239.1.0.9", 5009, 0.5).size(), 5u);
  // No signal at the input: no stream (and the report says so); a signal again: a stream.
  (*chassis)->setInput(0, 9, emu::InputSignal{false});
  EXPECT_TRUE(capture("239.1.0.9", 5009, 0.5).empty());
  EXPECT_NE(tool({"-C", "9", "-G"}).out.find("input format : No input source\n"), std::string::npos);
  (*chassis)->setInput(0, 9, emu::InputSignal{true, 640, 360, 25, false});
  EXPECT_GT(captureStream("239.1.0.9", 5009, 0.5).size(), 5u);
  // An absent card's channels send nothing.
  (*chassis)->setAbsentCards(0, 0x04);
  EXPECT_TRUE(capture("239.1.0.9", 5009, 0.5).empty());
}

TEST_F(Streaming, MutedChannelIsSilent) {
  for (const auto& [channel, mute] : std::vector<std::pair<int, const char*>>{{10, "1"}, {12, "0"}}) {
    tool({"-C", std::to_string(channel), "-m", mute});
    tool({"-U", streamingFile(channel, "239.1.0." + std::to_string(channel), 5000, false, false, true)});
    const auto packets = packetsOf(captureStream("239.1.0." + std::to_string(channel), 5000, 2.0), false);
    const std::string path = tsFile(packets, "mute");
    const auto run = qvrtest::runProgram("/usr/bin/ffmpeg", {"-v", "info", "-i", path, "-map", "0:a", "-af",
                                                             "volumedetect", "-f", "null", "-"});
    std::remove(path.c_str());
    const auto at = run.err.find("max_volume: ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const double peak = std::stod(run.err.substr(at + 12));
    if (std::string(mute) == "1") {
      EXPECT_LT(peak, -80.0) << "muted";
    } else {
      EXPECT_GT(peak, -20.0) << "a tone";
    }
  }
}

// Each packet's arrival in the stream's own time: the PCR, and between two PCRs their values
// in proportion to the packets between them (a receiver's clock of a constant-rate stream).
// Packets after the last PCR have none.
std::vector<std::optional<double>> arrivalSeconds(const std::vector<emu::ts::Packet>& packets) {
  std::vector<std::optional<double>> at(packets.size());
  std::optional<std::pair<std::size_t, std::uint64_t>> before;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    const auto pcr = emu::ts::pcrOf(packets[k]);
    if (!pcr) continue;
    if (before) {
      const double from = static_cast<double>(before->second), span = static_cast<double>(*pcr) - from;
      for (std::size_t j = before->first; j < k; ++j) {
        at[j] = (from + span * static_cast<double>(j - before->first) / static_cast<double>(k - before->first)) / 27e6;
      }
    }
    before = std::make_pair(k, *pcr);
  }
  return at;
}

// Every picture and every audio frame is in the receiver's buffer before its decode time (its
// PTS: no B pictures), read from the stream's own clock: at one frame a second a picture is a
// second of the channel's bits and takes most of a second to arrive, and the one after waits
// behind it. The narrowest margin is printed for the record.
TEST_F(Streaming, EveryUnitArrivesBeforeItsDecodeTime) {
  for (const auto& [channel, fps] : std::vector<std::pair<int, const char*>>{{13, "1"}, {14, "25"}}) {
    tool({"-C", std::to_string(channel), "-P", "0", "-L", "40", "-H", "640", "-V", "360", "-I", "1.25", "-B", "2000",
          "-F", fps});
    const std::string ip = "239.1.3." + std::to_string(channel);
    tool({"-U", streamingFile(channel, ip, 5000, false, true, true)});
    const auto packets = packetsOf(captureStream(ip, 5000, 6.0), false);
    const auto arrival = arrivalSeconds(packets);
    std::map<int, std::pair<double, std::size_t>> open;  // PID: the PES begun, its PTS and last packet
    double margin = 1e9;
    int units = 0;
    for (std::size_t k = 0; k < packets.size(); ++k) {
      const int pid = emu::ts::pidOf(packets[k]);
      if (pid != 260 + 10 * channel && pid != 261 + 10 * channel) continue;
      if (const auto pts = ptsOf(packets[k])) {
        if (auto done = open.find(pid); done != open.end() && arrival[done->second.second]) {
          margin = std::min(margin, done->second.first - *arrival[done->second.second]);
          ++units;
        }
        open[pid] = {static_cast<double>(*pts) / 90000.0, k};
      } else if (open.count(pid)) {
        open[pid].second = k;
      }
    }
    EXPECT_GT(units, 10) << fps;
    EXPECT_GT(margin, 0.0) << "-F " << fps << ": a unit arrived after its decode time";
    std::printf("-F %s: %d units, the last packet of each at least %.0f ms before its decode time\n", fps, units,
                margin * 1000);
  }
}

// Ten changes that each restart the stream (new PIDs, no new encode): the PCR keeps its phase
// against the arrivals (a receiver locked to it sees no step), never leaves 40 ms between two
// PCRs, and never comes on a PID before the PMT that names it.
TEST_F(Streaming, TenChangesKeepThePcrPhaseAndTheTablesFirst) {
  tool({"-U", streamingFile(15, "239.1.0.15", 5015, false, true, true)});
  ASSERT_GT(captureStream("239.1.0.15", 5015, 0.3).size(), 5u);  // streaming (its loops encoded)
  std::atomic<bool> stop{false}, ready{false};
  std::vector<Datagram> datagrams;
  std::thread receiver([&] { datagrams = captureUntil("239.1.0.15", 5015, stop, ready); });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  for (int change = 1; change <= 10; ++change) {
    const int base = 600 + 10 * change;  // PMT, PCR, video, audio
    tool({"-C", "15", "-s",
          std::to_string(base) + "," + std::to_string(base + 1) + "," + std::to_string(base + 2) + "," +
              std::to_string(base + 3)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  stop = true;
  receiver.join();
  ASSERT_GT(datagrams.size(), 100u);

  // Each PCR against the arrival of its datagram; a PCR only on the PID of the last PMT seen.
  std::vector<std::pair<double, double>> pcrs;  // arrival (s, steady clock), PCR (s)
  int pcrPidNamed = -1, strangers = 0;
  std::set<int> pcrPids;
  double longestGap = 0;
  for (const Datagram& d : datagrams) {
    for (const auto& p : packetsOf({d}, false)) {
      const int pid = emu::ts::pidOf(p);
      const std::size_t at = (p[3] & 0x20) ? 5u + p[4] : 4u;
      if ((p[1] & 0x40) != 0 && at + 1 + p[at] + 10 <= 188 && p[at + 1 + p[at]] == 0x02) {  // a PMT section
        const std::uint8_t* section = &p[at + 1 + p[at]];
        pcrPidNamed = (section[8] & 0x1F) << 8 | section[9];
      }
      const auto pcr = emu::ts::pcrOf(p);
      if (!pcr) continue;
      strangers += pcrPidNamed >= 0 && pid != pcrPidNamed;  // from the first PMT the capture holds
      pcrPids.insert(pid);
      const double seconds = static_cast<double>(*pcr) / 27e6;
      if (!pcrs.empty()) longestGap = std::max(longestGap, seconds - pcrs.back().second);
      pcrs.emplace_back(std::chrono::duration<double>(d.at.time_since_epoch()).count(), seconds);
    }
  }
  EXPECT_EQ(pcrPids.size(), 11u) << "a stream on each of the eleven PCR PIDs";
  EXPECT_EQ(strangers, 0) << "PCRs on a PID before a PMT named it";
  EXPECT_LE(longestGap, 0.040);
  // The phase: arrival less PCR, at its smallest over the first second and over the last
  // (the smallest, as the scheduler only ever makes a datagram late).
  const auto phase = [&](double from, double to) {
    double least = 1e9;
    for (const auto& [arrival, pcr] : pcrs) {
      if (arrival >= from && arrival < to) least = std::min(least, arrival - pcr);
    }
    return least;
  };
  const double first = pcrs.front().first, last = pcrs.back().first;
  const double step = phase(last - 0.8, last + 1) - phase(first, first + 0.8);
  std::printf("PCR phase after ten changes: %+.2f ms\n", step * 1000);
  EXPECT_LT(std::abs(step), 0.010) << "the PCR moved against the arrivals by " << step * 1000 << " ms";
}

// What a channel's packets show: continuity errors, the longest gaps between PCRs and between
// PAT, PMT and SDT sections (in the stream's own time, from the PCRs), and the PAT and PMT as
// libdvbpsi decodes them. Arrival times are the benchmark's: the host's scheduler moves them.
struct StreamCheck {
  int continuityErrors = 0;
  double longestPcrGap = 0, longestPatGap = 0, longestPmtGap = 0, longestSdtGap = 0;
  int program = -1, pmtPid = -1, pcrPid = -1;
  std::vector<std::pair<int, int>> streams;  // type, PID
};

struct Decoders {
  dvbpsi_t* pat = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_t* pmt = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  bool pmtAttached = false;
  StreamCheck* check;
  ~Decoders() {
    dvbpsi_pat_detach(pat);
    dvbpsi_delete(pat);
    if (pmtAttached) dvbpsi_pmt_detach(pmt);
    dvbpsi_delete(pmt);
  }
};

StreamCheck checkStream(const std::vector<Datagram>& datagrams) {
  StreamCheck check;
  Decoders d;
  d.check = &check;
  dvbpsi_pat_attach(d.pat, [](void* data, dvbpsi_pat_t* pat) {
    auto* self = static_cast<Decoders*>(data);
    if (pat->p_first_program != nullptr && self->check->program < 0) {
      self->check->program = pat->p_first_program->i_number;
      self->check->pmtPid = pat->p_first_program->i_pid;
      self->pmtAttached = dvbpsi_pmt_attach(self->pmt, pat->p_first_program->i_number, [](void* inner, dvbpsi_pmt_t* pmt) {
        auto* c = static_cast<StreamCheck*>(inner);
        c->pcrPid = pmt->i_pcr_pid;
        for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next) c->streams.emplace_back(es->i_type, es->i_pid);
        dvbpsi_pmt_delete(pmt);
      }, self->check);
    }
    dvbpsi_pat_delete(pat);
  }, &d);

  std::map<int, int> lastCounter;
  std::vector<std::pair<std::size_t, double>> pcrs;  // packet index, seconds
  std::vector<std::pair<std::size_t, int>> sections;  // packet index, PID of a section start
  std::size_t index = 0;
  for (const Datagram& dg : datagrams) {
    for (std::size_t at = 0; at + 188 <= dg.bytes.size(); at += 188, ++index) {
      emu::ts::Packet p;
      std::copy_n(dg.bytes.begin() + static_cast<std::ptrdiff_t>(at), 188, p.begin());
      const int pid = emu::ts::pidOf(p);
      if (pid == emu::ts::kNullPid) continue;
      const int counter = p[3] & 0x0F;
      const bool payload = (p[3] & 0x10) != 0;
      if (auto last = lastCounter.find(pid); last != lastCounter.end()) {
        const int expected = payload ? (last->second + 1) & 0x0F : last->second;
        check.continuityErrors += counter != expected;
      }
      lastCounter[pid] = counter;
      if (auto pcr = emu::ts::pcrOf(p)) {
        const double t = static_cast<double>(*pcr) / 27e6;
        pcrs.emplace_back(index, t);
      }
      if ((p[1] & 0x40) != 0) sections.emplace_back(index, pid);
      if (pid == 0) dvbpsi_packet_push(d.pat, p.data());
      if (check.pmtPid >= 0 && pid == check.pmtPid && d.pmtAttached) dvbpsi_packet_push(d.pmt, p.data());
    }
  }
  for (std::size_t i = 1; i < pcrs.size(); ++i) check.longestPcrGap = std::max(check.longestPcrGap, pcrs[i].second - pcrs[i - 1].second);
  // The stream time of a packet, between the PCRs around it.
  auto timeOf = [&](std::size_t i) {
    auto after = std::lower_bound(pcrs.begin(), pcrs.end(), std::make_pair(i, 0.0));
    if (after == pcrs.begin()) return after->second;
    if (after == pcrs.end()) return pcrs.back().second;
    const auto before = after - 1;
    return before->second + (after->second - before->second) * static_cast<double>(i - before->first) /
                                static_cast<double>(after->first - before->first);
  };
  const std::map<int, double*> longest = {
      {0, &check.longestPatGap}, {emu::ts::kSdtPid, &check.longestSdtGap}, {check.pmtPid, &check.longestPmtGap}};
  std::map<int, double> lastStart;
  for (const auto& [i, pid] : sections) {
    const double t = timeOf(i);
    const auto gap = longest.find(pid);
    if (auto last = lastStart.find(pid); last != lastStart.end() && gap != longest.end()) {
      *gap->second = std::max(*gap->second, t - last->second);
    }
    lastStart[pid] = t;
  }
  return check;
}

// Sixteen channels at once, half with null packets, each judged over eight seconds of its own
// clock: whole datagrams with every PCR at its own slot, no continuity error, a PCR at least
// every 40 ms, PAT and PMT every 100 ms, SDT every 2 s, the tables libdvbpsi decodes naming
// each channel's program and PIDs.
TEST_F(Streaming, SixteenChannelsAtOnceKeepTheirClocksCountersAndTables) {
  std::string sections;
  for (int c = 0; c < 16; ++c) {
    sections += "[capture]\nCapture_Num = " + std::to_string(c) + "\nIP = 239.1.1." + std::to_string(c) +
                "\nPort = 6000\nNull_Packed = " + std::to_string(c % 2) + "\nNet_Protocol = 0\nEnable_Disanble = 1\n";
  }
  const std::string path = testing::TempDir() + "qvr-sixteen-" + std::to_string(getpid()) + ".conf";
  std::ofstream(path) << sections;
  tool({"-U", path});

  // One socket per group, all read at once, until every channel has sent 320 PCRs (the loops
  // are encoded first, which takes as long as the machine needs).
  constexpr std::size_t kPcrs = 320;
  std::vector<int> fds;
  for (int c = 0; c < 16; ++c) fds.push_back(openReceiver("239.1.1." + std::to_string(c), 6000));
  std::vector<std::vector<Datagram>> got(16);
  std::vector<std::size_t> pcrs(16);
  const auto giveUp = Clock::now() + std::chrono::seconds(150);
  std::vector<std::uint8_t> buf(2048);
  while (Clock::now() < giveUp && *std::min_element(pcrs.begin(), pcrs.end()) < kPcrs) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), 20) <= 0) continue;
    for (std::size_t c = 0; c < 16; ++c) {
      if ((polls[c].revents & POLLIN) == 0) continue;
      const ssize_t n = recv(fds[c], buf.data(), buf.size(), 0);
      if (n <= 0 || pcrs[c] >= kPcrs) continue;
      got[c].push_back({{buf.begin(), buf.begin() + n}, Clock::now(), ""});
      for (const auto& p : packetsOf({got[c].back()}, false)) pcrs[c] += emu::ts::pcrOf(p).has_value();
    }
  }
  for (int fd : fds) close(fd);

  for (int c = 0; c < 16; ++c) {
    const auto& datagrams = got[static_cast<std::size_t>(c)];
    ASSERT_EQ(pcrs[static_cast<std::size_t>(c)], kPcrs) << c;
    EXPECT_EQ(misshapenDatagrams(datagrams, false), 0) << c;
    const StreamCheck k = checkStream(datagrams);
    EXPECT_EQ(k.continuityErrors, 0) << c;
    EXPECT_LE(k.longestPcrGap, 0.040) << c;
    // A packet's stream time is read between the PCRs around it by its place among the
    // packets: exact at a constant rate (null packets on, odd channels); without null packets
    // the empty slots are skipped and a burst of video shifts it by up to one PCR interval.
    const double resolution = c % 2 == 1 ? 0.0 : k.longestPcrGap;
    EXPECT_LE(k.longestPatGap, 0.100 + resolution) << c;
    EXPECT_LE(k.longestPmtGap, 0.100 + resolution) << c;
    EXPECT_LE(k.longestSdtGap, 2.0) << c;
    EXPECT_GT(k.longestSdtGap, 0.0) << c;
    EXPECT_EQ(k.program, c + 1) << c;
    EXPECT_EQ(k.pmtPid, 262 + 10 * c) << c;
    EXPECT_EQ(k.pcrPid, 263 + 10 * c) << c;
    EXPECT_EQ(k.streams, (std::vector<std::pair<int, int>>{{0x1B, 260 + 10 * c}, {0x03, 261 + 10 * c}})) << c;
  }
}

}  // namespace
