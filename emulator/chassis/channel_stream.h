// What one channel's stream is made of, as the chassis's settings say: where it goes, how,
// its program and the encoder settings. A plain value: the chassis derives it, the streamer
// (built only with the media libraries) sends it; equal values mean an unchanged stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace emu {

struct ChannelStream {
  int chassis = 0, channel = 0;
  unsigned generation = 0;  // bumped by each apply byte or card reset: the stream starts over
  std::string source;       // the chassis's own address
  std::string destination;
  std::uint16_t port = 0;
  bool rtp = false, nullPackets = false;

  std::uint16_t programNumber = 1;
  int pmtPid = 0, pcrPid = 0, videoPid = 0, audioPid = 0;
  std::string serviceName;

  int width = 0, height = 0;
  // Frames a second, frameRateNum / frameRateDen: a measured 59, 29 or 23 is the NTSC-family
  // rate 60000/1001, 30000/1001 or 24000/1001; other rates are whole.
  int frameRateNum = 0, frameRateDen = 1;
  bool interlaced = false;  // coded as fields, top field first, two a frame
  int bitrateKbps = 0;      // the video's average rate, held constant (filler where the picture needs less)
  int systemKbps = 0;       // with null packets: the stream's constant rate (0: what the stream needs)
  bool mainProfile = false;
  int level = 0;  // level_idc; 0: the encoder's choice
  int sampleRate = 48000;
  bool muted = false;

  friend bool operator==(const ChannelStream&, const ChannelStream&) = default;
};

using ChannelStreams = std::array<std::optional<ChannelStream>, 16>;

// The lowest H.264 level (level_idc) whose limits (table A-1: macroblocks a frame and a
// second, the video bit rate, 1.25 times higher in the high profile) hold a picture of
// width x height at frames a second and kbps; 0 when none does.
int levelCovering(int width, int height, double framesPerSecond, int kbps, bool highProfile);

}  // namespace emu
