// The streams: for each, a multiplexer that fills packet slots at its rate (tables when due,
// a PCR when due, then the elementary streams' packets in the order they fall due, else a
// null packet or, without null packets, nothing), seven packets a datagram, each datagram sent
// when the stream's clock reaches its last packet.
#include "streaming/streamer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <utility>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "chassis/mux_budget.h"
#include "streaming/psi_tables.h"
#include "streaming/stream_clock.h"
#include "streaming/stream_encoder.h"
#include "streaming/ts_packets.h"

namespace emu::stream {

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::int64_t;

constexpr int kPacketsPerDatagram = 7;
constexpr std::size_t kRtpHeaderSize = 12;
constexpr std::uint8_t kRtpPayloadMp2t = 33;
constexpr Nanos kMs = 1000000;
constexpr Nanos kTablesEvery = kTablesEveryMs * kMs;
constexpr Nanos kSdtEvery = kSdtEveryMs * kMs;
constexpr Nanos kPcrEvery = kPcrEveryMs * kMs;
constexpr Nanos kDecodeDelay = 500 * kMs;    // from an access unit's start to its decoding, at least
constexpr Nanos kDelayMargin = 100 * kMs;    // beyond the last packet of the slowest unit to arrive

// A channel's socket, bound to the chassis's address: kept across the stream's restarts (one
// source port, so that a receiver sees one stream), and shared with the datagrams on their
// way out (sent without the streamer's lock, they may outlive the stream that built them).
struct Socket {
  int fd = -1;
  std::string source;
  std::string name;                 // for the notes
  std::atomic<bool> failed{false};  // a send failed: said once
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// What a channel's stream keeps across its restarts (new settings, an apply byte, a card
// reset, disabled and enabled again), so that a receiver that joined before follows it: the
// stream clock runs on from the channel's first start (PCR and PTS only go forward), the
// continuity counters and the RTP sequence go on, and a table's version changes only when
// its content does.
struct Carried {
  std::shared_ptr<Socket> socket;
  Clock::time_point clockZero = Clock::now();
  Nanos end = 0;  // on the stream clock: where the last access unit queued ends
  Nanos presented = 0;  // and where its presentation ends (its end plus its stream's PTS delay)
  ts::Continuity cc;
  std::uint16_t rtpSequence = 0;
  struct Table {
    std::vector<psi::Section> sections;
    std::uint8_t version = 0;
  };
  Table pat, pmt, sdt;
};

// The sections of a table at the version it had, or at the next one when their content changed.
std::vector<psi::Section> versioned(Carried::Table& table, psi::Program p, std::vector<psi::Section> (*make)(const psi::Program&)) {
  p.version = table.version;
  std::vector<psi::Section> sections = make(p);
  if (!table.sections.empty() && sections != table.sections) {
    table.version = static_cast<std::uint8_t>((table.version + 1) & 0x1F);
    p.version = table.version;
    sections = make(p);
  }
  table.sections = sections;
  return sections;
}

struct Outgoing {
  std::shared_ptr<Socket> socket;
  sockaddr_in to;
  std::vector<std::uint8_t> bytes;
};

struct Running {
  ChannelStream wanted;  // what the channel's settings ask for
  std::shared_ptr<Socket> socket;
  sockaddr_in to{};
  LoopTicket videoLoop, audioLoop;
  std::shared_ptr<const Loop> video, audio;
  Carried* carried = nullptr;  // the channel's, owned by the streamer
  bool started = false;
  Clock::time_point origin;
  Nanos clock = 0;  // the stream clock at origin: the time since the channel first started
  // How long after origin the first access unit starts: what the stream before it had queued
  // beyond origin still plays, and this one's pictures follow it.
  Nanos lead = 0;
  Nanos decodeDelay = kDecodeDelay;  // from a unit's start to its decoding (its PTS)
  // The PCR PID of the stream before, on which the clock goes on until this one's PAT and PMT
  // are out (-1: none); a receiver then never meets a PCR on a PID no PMT named.
  int pcrPidBefore = -1;
  bool tablesOut = false;
  bool variableRate = false;
  double slotNanos = 0;
  std::uint64_t slot = 0;
  ts::Continuity scratch;  // for cutting packets only: their counters are stamped as they leave
  struct Queued {
    Nanos ready;
    ts::Packet packet;
  };
  std::deque<Queued> videoQueue, audioQueue;
  // The end of what the stream before a restart had begun: its packets not yet sent, up to
  // the next PES, so that no PES is cut short. Sent first.
  std::deque<ts::Packet> leftover;
  std::uint64_t nextVideo = 0, nextAudio = 0;
  Nanos nextTables = 0, nextSdt = 0, nextPcr = 0;
  std::deque<ts::Packet> tables;
  std::vector<psi::Section> pat, pmt, sdt;
  std::uint32_t ssrc = 0;
  std::vector<std::uint8_t> datagram;
  int packets = 0;  // in the datagram
  Clock::time_point due;
  StreamStats stats;
};

Nanos unitStart(const Loop& loop, std::uint64_t k) {
  // k units of num / div 90 kHz ticks, in nanoseconds, without overflowing 64 bits.
  const std::uint64_t ticks = k * loop.unitDuration90k;
  const std::uint64_t per = loop.unitDurationDivisor * ts::kPtsHz;
  return static_cast<Nanos>(ticks / per * 1000000000ull + ticks % per * 1000000000ull / per);
}

// Moves the access units due by t into their queue, as PES packets cut into TS packets.
void queueDue(const Loop& loop, std::uint64_t& next, int pid, std::uint8_t streamId, Nanos t, Running& r,
              std::deque<Running::Queued>& queue) {
  std::vector<ts::Packet> packets;
  while (r.lead + unitStart(loop, next) <= t) {
    const std::size_t i = static_cast<std::size_t>(next % loop.units.size());
    const Nanos ready = r.lead + unitStart(loop, next);
    const auto& unit = loop.units[i];
    packets.clear();
    ts::packetize(ts::pesPacket(streamId, pts90k(r.clock + ready + r.decodeDelay), std::nullopt, unit.data(), unit.size()),
                  pid, false, loop.randomAccess[i], r.scratch, packets);
    for (const ts::Packet& p : packets) queue.push_back({ready, p});
    ++next;
    r.carried->end = std::max(r.carried->end, r.clock + r.lead + unitStart(loop, next));
    r.carried->presented = std::max(r.carried->presented, r.carried->end + r.decodeDelay);
  }
}

// The packets one access unit takes: its PES packet cut into transport packets.
double packetsOf(const std::vector<std::uint8_t>& unit) {
  return std::ceil((static_cast<double>(unit.size()) + kPesHeaderBytes) / kPayloadBytes);
}

// The packets a second a loop takes.
double packetsPerSecond(const Loop& loop) {
  double packets = 0;
  for (const auto& unit : loop.units) packets += packetsOf(unit);
  const double seconds = static_cast<double>(unitStart(loop, loop.units.size())) / 1e9;
  return seconds > 0 ? packets / seconds : 0;
}

// The longest a unit of either loop waits from its start until its last packet is out, when
// the elementary streams share packetsPerSecond in the multiplexer's order (by start, video
// first): two turns of both loops, so that a large unit's backlog shows in the ones after it.
Nanos slowestArrival(const Loop& video, const Loop& audio, double packetsPerSecond) {
  if (packetsPerSecond <= 0) return 0;
  std::uint64_t v = 0, a = 0;
  const std::uint64_t units = 2 * (video.units.size() + audio.units.size());
  double free = 0, slowest = 0;  // seconds
  for (std::uint64_t n = 0; n < units; ++n) {
    const bool videoFirst = unitStart(video, v) <= unitStart(audio, a);
    const Loop& loop = videoFirst ? video : audio;
    std::uint64_t& k = videoFirst ? v : a;
    const double start = static_cast<double>(unitStart(loop, k)) / 1e9;
    const auto& unit = loop.units[static_cast<std::size_t>(k % loop.units.size())];
    free = std::max(free, start) + packetsOf(unit) / packetsPerSecond;
    slowest = std::max(slowest, free - start);
    ++k;
  }
  return static_cast<Nanos>(slowest * 1e9);
}

void queueTables(Running& r, const std::vector<psi::Section>& sections, int pid) {
  std::vector<ts::Packet> packets;
  for (const auto& s : sections) ts::packetize(s, pid, true, false, r.scratch, packets);
  r.tables.insert(r.tables.end(), packets.begin(), packets.end());
}

// Starts a stream whose loops are encoded: its rate, its tables, its clock.
void begin(Running& r) {
  r.variableRate = !r.wanted.nullPackets;
  // With null packets, the stream runs at the channel's system bitrate (the chassis sized the
  // video to fit it), null packets filling the rest; only loops that need more (a system
  // bitrate below what the audio and the signalling take) raise it. Without, its slots run at
  // three times what the loops need, and the empty ones are skipped.
  const double needed = (packetsPerSecond(*r.video) + packetsPerSecond(*r.audio) + kFixedPacketsPerSecond) *
                        kPacketBits * 1.01;
  const double rate = r.variableRate ? needed : std::max(needed, r.wanted.systemKbps * 1000.0);
  r.slotNanos = kPacketBits * 1e9 / (r.variableRate ? 3 * rate : rate);
  r.stats.muxBitsPerSecond = rate;
  // Every access unit is in before it is decoded: at a low frame rate a picture takes most of
  // a second to send, and waits behind the one before; the delay then grows past 500 ms.
  const double esPackets = 1e9 / r.slotNanos - kFixedPacketsPerSecond;
  r.decodeDelay = std::max(kDecodeDelay, slowestArrival(*r.video, *r.audio, esPackets) + kDelayMargin);
  psi::Program p;
  p.number = r.wanted.programNumber;
  p.pmtPid = r.wanted.pmtPid;
  p.pcrPid = r.wanted.pcrPid;
  p.videoPid = r.wanted.videoPid;
  p.audioPid = r.wanted.audioPid;
  p.serviceName = r.wanted.serviceName;
  p.highDefinition = r.wanted.height >= 720;
  r.pat = versioned(r.carried->pat, p, psi::pat);
  r.pmt = versioned(r.carried->pmt, p, psi::pmt);
  r.sdt = versioned(r.carried->sdt, p, psi::sdt);
  // One source per channel, whatever its settings: one SSRC, whose sequence and timestamps
  // run on across restarts.
  r.ssrc = 0x51560000u | static_cast<std::uint32_t>((r.wanted.chassis & 0xFF) << 8) |
           static_cast<std::uint32_t>(r.wanted.channel);
  r.origin = Clock::now();
  // The clock is real time since the channel first started, so the PCR keeps its phase
  // against the sending across restarts; the first picture waits for the end of the last one
  // the stream before had queued, and is presented after the last one it presented (a stream
  // before with a longer PTS delay, at a lower frame rate, presents further ahead).
  r.clock = std::chrono::duration_cast<std::chrono::nanoseconds>(r.origin - r.carried->clockZero).count();
  r.lead = std::max({Nanos{0}, r.carried->end - r.clock, r.carried->presented - r.decodeDelay - r.clock});
  // PAT and PMT first, then the clock on the PCR PID they name.
  queueTables(r, r.pat, ts::kPatPid);
  queueTables(r, r.pmt, r.wanted.pmtPid);
  r.nextTables = kTablesEvery;
  r.started = true;
}

// The next packet of slot t, or nothing for an empty slot of a variable-rate stream.
std::optional<ts::Packet> nextPacket(Running& r, Nanos t) {
  // The clock first: a PCR is never held back by a table. Until this stream's first PAT and
  // PMT are out it goes on the PCR PID of the stream before (none at a first start).
  const int pcrPid = r.tablesOut ? r.wanted.pcrPid : r.pcrPidBefore;
  if (t >= r.nextPcr && pcrPid >= 0) {
    r.nextPcr = t + kPcrEvery;
    return ts::pcrPacket(pcrPid, pcr27M(r.clock + t), 0);
  }
  if (r.tables.empty() && t >= r.nextTables) {
    queueTables(r, r.pat, ts::kPatPid);
    queueTables(r, r.pmt, r.wanted.pmtPid);
    r.nextTables += kTablesEvery;
  }
  if (r.tables.empty() && t >= r.nextSdt) {
    queueTables(r, r.sdt, ts::kSdtPid);
    r.nextSdt += kSdtEvery;
  }
  if (!r.leftover.empty()) {
    const ts::Packet p = r.leftover.front();
    r.leftover.pop_front();
    return p;
  }
  if (!r.tables.empty()) {
    const ts::Packet p = r.tables.front();
    r.tables.pop_front();
    r.tablesOut = r.tablesOut || r.tables.empty();
    return p;
  }
  queueDue(*r.video, r.nextVideo, r.wanted.videoPid, ts::kVideoStreamId, t, r, r.videoQueue);
  queueDue(*r.audio, r.nextAudio, r.wanted.audioPid, ts::kAudioStreamId, t, r, r.audioQueue);
  std::deque<Running::Queued>* from = nullptr;
  if (!r.audioQueue.empty()) from = &r.audioQueue;
  if (!r.videoQueue.empty() && (from == nullptr || r.videoQueue.front().ready <= from->front().ready)) {
    from = &r.videoQueue;
  }
  if (from != nullptr) {
    const ts::Packet p = from->front().packet;
    from->pop_front();
    return p;
  }
  if (r.variableRate) return std::nullopt;
  ++r.stats.nullPackets;
  return ts::nullPacket();
}

// Fills the next datagram and the time it is due: seven packets, or fewer when a PCR ends it.
// A PCR leaves at its own slot: were it held until a full datagram's last slot, it would
// arrive up to six slots late (tens of milliseconds on a stream of a few hundred kbit/s)
// and a receiver would see its clock jitter by as much. A shorter datagram keeps the rate
// the stream was given, where padding with null packets would raise it.
void build(Running& r) {
  r.datagram.clear();
  if (r.wanted.rtp) {
    r.datagram.resize(kRtpHeaderSize);
  }
  Nanos last = 0;
  r.packets = 0;
  while (r.packets < kPacketsPerDatagram) {
    const Nanos t = static_cast<Nanos>(static_cast<double>(r.slot++) * r.slotNanos);
    std::optional<ts::Packet> p = nextPacket(r, t);
    if (!p) continue;
    r.datagram.insert(r.datagram.end(), p->begin(), p->end());
    last = t;
    ++r.packets;
    if (ts::pcrOf(*p)) break;
  }
  if (r.wanted.rtp) {  // RFC 2250: version 2, MPEG-2 TS, a sequence number, a 90 kHz timestamp
    std::uint8_t* h = r.datagram.data();
    const auto stamp = static_cast<std::uint32_t>(pts90k(r.clock + last));
    h[0] = 0x80;
    h[1] = kRtpPayloadMp2t;
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(stamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<std::uint8_t>(r.ssrc >> (24 - 8 * i));
  }
  r.due = r.origin + std::chrono::nanoseconds(last);
}

// The counters of a datagram about to leave: each packet's continuity counter and the RTP
// sequence number, taken as it is sent, so that a datagram built but never sent (the stream
// restarted first) leaves no gap.
void stampCounters(Running& r) {
  std::size_t at = 0;
  if (r.wanted.rtp) {
    std::uint16_t& sequence = r.carried->rtpSequence;
    r.datagram[2] = static_cast<std::uint8_t>(sequence >> 8);
    r.datagram[3] = static_cast<std::uint8_t>(sequence & 0xFF);
    ++sequence;
    at = kRtpHeaderSize;
  }
  for (; at + ts::kPacketSize <= r.datagram.size(); at += ts::kPacketSize) {
    ts::stampContinuity(&r.datagram[at], r.carried->cc);
  }
}

std::string streamName(const ChannelStream& s) {
  return "chassis " + std::to_string(s.chassis) + " channel " + std::to_string(s.channel) + " stream to " +
         s.destination + ":" + std::to_string(s.port);
}

sockaddr_in destinationOf(const ChannelStream& s) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.port);
  inet_pton(AF_INET, s.destination.c_str(), &to.sin_addr);
  return to;
}

// A socket that sends from the chassis's own address (multicast on it, TTL 1, looped back);
// -1, with what failed in problem, when there is none.
int openSocket(const ChannelStream& s, std::string& problem) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    problem = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, s.source.c_str(), &local.sin_addr);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    problem = "bind to " + s.source + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  const unsigned char ttl = 1, loop = 1;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
  return fd;
}

// What a stream that is being replaced had begun and not sent: the packets of the datagram it
// built (but its clock's own PCR), what is left of what the stream before it left, then each
// queue up to its next PES start.
std::deque<ts::Packet> unfinished(const Running& r) {
  std::deque<ts::Packet> tail;
  if (r.started) {
    for (std::size_t at = r.wanted.rtp ? kRtpHeaderSize : 0; at + ts::kPacketSize <= r.datagram.size();
         at += ts::kPacketSize) {
      ts::Packet p;
      std::copy_n(r.datagram.begin() + static_cast<std::ptrdiff_t>(at), ts::kPacketSize, p.begin());
      if ((p[3] & 0x10) != 0 && ts::pidOf(p) != ts::kNullPid) tail.push_back(p);  // with a payload
    }
  }
  tail.insert(tail.end(), r.leftover.begin(), r.leftover.end());
  if (r.started) {
    for (const auto* queue : {&r.videoQueue, &r.audioQueue}) {
      for (const Running::Queued& q : *queue) {
        if ((q.packet[1] & 0x40) != 0) break;  // the next PES starts here
        tail.push_back(q.packet);
      }
    }
  }
  return tail;
}

}  // namespace

struct Streamer::Impl {
  mutable std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> notes;  // for takeNotes
  // The cache of encoded loops outlives the streams that wait on its encodes (members go in
  // the reverse of their order here).
  LoopCache cache{[this](const std::string& note) {
    std::lock_guard lock(mu);
    notes.push_back(note);
  }};
  std::map<std::pair<int, int>, Carried> carried;  // by chassis and channel, from its first start
  // By chassis and channel: the stream on the wire, and the one its new settings make, which
  // takes over once its loops are encoded (until then the channel goes on as it was, as an
  // encoder does while it restarts).
  struct Channel {
    std::unique_ptr<Running> current, next;
  };
  std::map<std::pair<int, int>, Channel> streams;

  // Takes r's loops once both are encoded; false while they are not (or an encoder refused
  // them, which the cache said, or there is no socket, said when it failed: the channel
  // stays dark).
  static bool loopsTaken(Running& r) {
    if (r.video && r.audio) return true;
    if (!r.socket) return false;
    if (r.videoLoop.loop.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
        r.audioLoop.loop.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return false;
    }
    try {
      auto video = r.videoLoop.loop.get();
      auto audio = r.audioLoop.loop.get();
      if (video->units.empty() || audio->units.empty()) return false;
      r.video = std::move(video);
      r.audio = std::move(audio);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // Starts r once its loops are taken; false until then.
  static bool startWhenReady(Running& r) {
    if (r.started) return true;
    if (!loopsTaken(r)) return false;
    begin(r);
    build(r);
    return true;
  }
  bool stopping = false;
  std::thread thread;

  // Every stream's datagrams that are due are taken under the lock and sent without it, so
  // that the chassis's register service (which tells the streamer of new settings) never
  // waits on a burst of sends.
  void loop() {
    std::unique_lock lock(mu);
    std::vector<Outgoing> out;
    while (!stopping) {
      out.clear();
      const auto now = Clock::now();
      auto next = now + std::chrono::milliseconds(5);  // streams waiting for their loops look again
      for (auto& [key, channel] : streams) {
        if (channel.next && loopsTaken(*channel.next)) {
          // The new settings take over once encoded, finishing what the stream before began.
          channel.next->leftover = unfinished(*channel.current);
          if (channel.current->started) channel.next->pcrPidBefore = channel.current->wanted.pcrPid;
          startWhenReady(*channel.next);
          channel.current = std::move(channel.next);
        }
        const std::unique_ptr<Running>& r = channel.current;
        if (!startWhenReady(*r)) continue;
        while (r->due <= now) {
          stampCounters(*r);
          out.push_back({r->socket, r->to, r->datagram});
          if (r->stats.datagrams++ == 0) r->stats.firstDatagram = Clock::now();
          r->stats.packets += static_cast<std::uint64_t>(r->packets);
          build(*r);
        }
        next = std::min(next, r->due);
      }
      if (!out.empty()) {
        lock.unlock();
        std::vector<std::string> failures;
        for (const Outgoing& o : out) {
          const Socket& s = *o.socket;
          if (sendto(s.fd, o.bytes.data(), o.bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&o.to),
                     sizeof o.to) < 0 &&
              !o.socket->failed.exchange(true)) {
            failures.push_back(s.name + ": send failed: " + std::strerror(errno));
          }
        }
        out.clear();  // the sockets of streams gone meanwhile close here, outside the lock
        lock.lock();
        notes.insert(notes.end(), failures.begin(), failures.end());
        continue;  // the time has moved on: look again at once
      }
      changed.wait_until(lock, next);
    }
  }
};

Streamer::Streamer() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([this] { impl_->loop(); });
}

Streamer::~Streamer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->thread.join();
}

void Streamer::update(int chassis, const ChannelStreams& wanted) {
  std::lock_guard lock(impl_->mu);
  for (int c = 0; c < 16; ++c) {
    const auto key = std::make_pair(chassis, c);
    const auto& want = wanted[static_cast<std::size_t>(c)];
    auto found = impl_->streams.find(key);
    if (!want) {
      if (found != impl_->streams.end()) impl_->streams.erase(found);
      continue;
    }
    if (found != impl_->streams.end()) {
      const Impl::Channel& ch = found->second;
      if ((ch.next ? ch.next : ch.current)->wanted == *want) continue;
    }
    auto r = std::make_unique<Running>();
    r->wanted = *want;
    r->carried = &impl_->carried[key];
    Carried& carried = *r->carried;
    if (!carried.socket || carried.socket->source != want->source) {
      std::string problem;
      auto socket = std::make_shared<Socket>();
      socket->source = want->source;
      socket->name = streamName(*want);
      socket->fd = openSocket(*want, problem);
      if (socket->fd >= 0) {
        carried.socket = std::move(socket);
      } else {
        carried.socket.reset();
        impl_->notes.push_back(streamName(*want) + ": " + problem);
      }
    }
    r->socket = carried.socket;
    r->to = destinationOf(*want);
    VideoSettings v;
    v.width = want->width;
    v.height = want->height;
    v.frameRateNum = want->frameRateNum;
    v.frameRateDen = want->frameRateDen;
    v.interlaced = want->interlaced;
    v.bitrateKbps = want->bitrateKbps;
    v.mainProfile = want->mainProfile;
    v.level = want->level;
    char label[32];
    std::snprintf(label, sizeof label, "C%d CH%02d", want->chassis, want->channel);
    v.label = label;
    AudioSettings a;
    a.sampleRate = want->sampleRate;
    a.toneHz = 300.0 + 50.0 * want->channel;  // a pitch of its own for each channel
    a.muted = want->muted;
    r->videoLoop = impl_->cache.video(v);
    r->audioLoop = impl_->cache.audio(a);
    r->stats.chassis = chassis;
    r->stats.channel = c;
    r->stats.requested = Clock::now();
    Impl::Channel& ch = impl_->streams[key];
    (ch.current ? ch.next : ch.current) = std::move(r);
  }
  impl_->changed.notify_all();
}

std::vector<std::string> Streamer::takeNotes() {
  std::lock_guard lock(impl_->mu);
  return std::exchange(impl_->notes, {});
}

std::vector<StreamStats> Streamer::stats() const {
  std::lock_guard lock(impl_->mu);
  std::vector<StreamStats> out;
  for (const auto& [key, channel] : impl_->streams) out.push_back(channel.current->stats);
  return out;
}

}  // namespace emu::stream
