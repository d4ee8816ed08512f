// The chassis's encoders on the wire: one MPEG transport stream per streaming channel, to its
// destination by UDP (seven packets a datagram) or RTP (the same behind an RTP header),
// paced by the stream's own clock from one thread for every channel of every chassis.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chassis/channel_stream.h"

namespace emu::stream {

// What a stream has done so far (for measurements and tests).
struct StreamStats {
  int chassis = 0, channel = 0;
  std::uint64_t datagrams = 0, packets = 0, nullPackets = 0;
  std::chrono::steady_clock::time_point requested{}, firstDatagram{};  // when asked for; its first send
  double muxBitsPerSecond = 0;
};

class Streamer {
 public:
  Streamer();
  ~Streamer();
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // The streams chassis should send now; a stream that differs from the one running (or is
  // new) starts over, one no longer wanted stops.
  void update(int chassis, const ChannelStreams& wanted);
  std::vector<StreamStats> stats() const;
  // What went wrong since the last call (a socket, bind or send that failed, once per
  // stream; an encoder that refused), for the traffic log.
  std::vector<std::string> takeNotes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu::stream
