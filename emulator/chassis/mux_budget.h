// The multiplexer's budget: what a transport stream spends besides its video (the PCR, the
// tables, the audio, the headers), the one place the streamer's timing and the chassis's
// video rate for a channel's system bitrate agree on. It sits with the chassis, beside the
// stream description it hands to the streamer, so that the chassis (built without the media
// libraries) reads it without reaching up into the streamer.
#pragma once

#include <algorithm>
#include <cmath>

namespace emu::stream {

inline constexpr int kPcrEveryMs = 25;      // a PCR packet of its own
inline constexpr int kTablesEveryMs = 80;   // PAT and PMT
inline constexpr int kSdtEveryMs = 1000;
inline constexpr double kPacketBits = 188.0 * 8.0;
inline constexpr double kPayloadBytes = 184.0;
inline constexpr double kPesHeaderBytes = 14.0;  // with a PTS
inline constexpr double kFixedPacketsPerSecond =
    1000.0 / kPcrEveryMs + 2 * 1000.0 / kTablesEveryMs + 1000.0 / kSdtEveryMs;

inline constexpr int kAudioBitrate = 128000;
// MPEG-1 Layer II at 128 kbit/s, 1,152 samples a frame: at 48 kHz 41.7 frames of 384 bytes a
// second, three packets each, the most packets of the three sampling rates.
inline constexpr double kAudioPacketsPerSecond = 3 * 48000.0 / 1152;

// The most H.264 (kbit/s of elementary stream) a stream of systemKbps carries at
// framesPerSecond: the packets left after the PCR, the tables and the audio, less each
// picture's PES header and the stuffing of its last packet, and 2 % for the encoder's rate
// control. At least 30 kbit/s: below about 400 kbit/s the audio and the signalling alone fill
// the stream.
inline int videoRoomKbps(int systemKbps, double framesPerSecond) {
  const double packets = systemKbps * 1000.0 / kPacketBits - kFixedPacketsPerSecond - kAudioPacketsPerSecond;
  const double bytes = packets * kPayloadBytes - std::max(1.0, framesPerSecond) * (kPesHeaderBytes + kPayloadBytes);
  return std::max(30, static_cast<int>(std::floor(bytes * 8.0 * 0.98 / 1000.0)));
}

}  // namespace emu::stream
