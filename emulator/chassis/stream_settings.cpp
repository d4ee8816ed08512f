// The stream each channel's settings make: the streaming record and the channel block it
// took, its input, and its card.
#include "chassis/chassis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/channel_block.h"
#include "protocol/streaming_layout.h"
#include "chassis/mux_budget.h"

namespace emu {

namespace {

namespace ch = qvr::channel;
namespace st = qvr::streaming;

constexpr int kMaxWidth = 1920, kMaxHeight = 1080, kMaxFrameRate = 60;

int slotValue(const std::array<std::uint8_t, 128>& block, int slot) {
  return qvr::getUInt16BE(&block[static_cast<std::size_t>(ch::kSlots + ch::kSlotSize * slot + ch::kSlotValue)]);
}

// What the encoder is given when the output follows the input: a bitrate for its size.
int defaultBitrateKbps(int height) {
  if (height >= 1080) return 8000;
  if (height >= 720) return 5000;
  return 2500;
}

// The frame rate a card measures, as the source runs: its record holds whole hertz (fields
// of an interlaced source, two to a frame), and a source of the NTSC family (60000/1001 and
// its halves) measures one less than the whole rate.
// H.264 table A-1: level_idc, MaxMBPS (macroblocks a second), MaxFS (macroblocks a frame),
// MaxBR (kbit/s of video, baseline and main profile).
struct LevelLimits {
  int idc;
  long macroblocksPerSecond, macroblocksPerFrame, kbps;
};
constexpr LevelLimits kLevels[] = {
    {10, 1485, 99, 64},         {11, 3000, 396, 192},       {12, 6000, 396, 384},       {13, 11880, 396, 768},
    {20, 11880, 396, 2000},     {21, 19800, 792, 4000},     {22, 20250, 1620, 4000},    {30, 40500, 1620, 10000},
    {31, 108000, 3600, 14000},  {32, 216000, 5120, 20000},  {40, 245760, 8192, 20000},  {41, 245760, 8192, 50000},
    {42, 522240, 8704, 50000},  {50, 589824, 22080, 135000}, {51, 983040, 36864, 240000}, {52, 2073600, 36864, 240000},
};

void setFrameRate(ChannelStream& s, int measured) {
  switch (measured) {
    case 59: s.frameRateNum = 60000; s.frameRateDen = 1001; break;
    case 29: s.frameRateNum = 30000; s.frameRateDen = 1001; break;
    case 23: s.frameRateNum = 24000; s.frameRateDen = 1001; break;
    default: s.frameRateNum = measured; s.frameRateDen = 1; break;
  }
  if (s.interlaced) s.frameRateDen *= 2;
}

}  // namespace

void Chassis::takeStreamingRecord(int c) {
  const auto& mem = mainHost_.memory;
  std::copy_n(&mem[static_cast<std::size_t>(st::recordAddress(c))], st::kRecordSize,
              takenRecord_[static_cast<std::size_t>(c)].begin());
  takenNullPacket_[static_cast<std::size_t>(c)] = mem[static_cast<std::size_t>(st::nullPacketAddress(c))];
  streamsChanged_ = true;
}

void Chassis::takeChannelBlock(int c) {
  const auto& mem = cardHosts_[static_cast<std::size_t>(c / ch::kPortsPerCard)].memory;
  std::copy_n(&mem[static_cast<std::size_t>(ch::blockBase(c))], ch::kBlockSize, takenBlock_[static_cast<std::size_t>(c)].begin());
  streamsChanged_ = true;
}

ChannelStreams Chassis::channelStreams(int chassisNumber) const {
  ChannelStreams streams;
  for (int c = 0; c < ch::kChannels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const auto& record = takenRecord_[i];
    const InputSignal& in = config_.inputs[i];
    if ((record[st::kEnable] & st::kOnBit) == 0 || !cardPresent(c / ch::kPortsPerCard) || !in.present) continue;
    const auto& block = takenBlock_[i];
    ChannelStream s;
    s.chassis = chassisNumber;
    s.channel = c;
    s.generation = generation_[i];
    s.source = config_.ports[static_cast<std::size_t>(Link::M100)].ip;
    char ip[16];
    std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", record[st::kDestination], record[st::kDestination + 1],
                  record[st::kDestination + 2], record[st::kDestination + 3]);
    s.destination = ip;
    s.port = qvr::getUInt16BE(&record[st::kPort]);
    s.rtp = (record[st::kProtocol] & st::kOnBit) != 0;
    s.nullPackets = (takenNullPacket_[i] & st::kOnBit) != 0;

    s.programNumber = block[ch::kProgramNumber];
    s.pmtPid = qvr::getUInt16BE(&block[ch::kPids]) & 0x1FFF;
    s.pcrPid = qvr::getUInt16BE(&block[ch::kPids + 2]) & 0x1FFF;
    s.videoPid = qvr::getUInt16BE(&block[ch::kPids + 4]) & 0x1FFF;
    s.audioPid = qvr::getUInt16BE(&block[ch::kPids + 6]) & 0x1FFF;
    if (block[ch::kNameMarker] == ch::kNameMarkerValue) {
      const auto* name = reinterpret_cast<const char*>(&block[ch::kName]);
      s.serviceName.assign(name, ::strnlen(name, std::min<std::size_t>(block[ch::kNameLength], ch::kMaxNameLength)));
    }

    // The output: as the input, a preset's size at the input's rate, or the advanced slots.
    s.width = in.width;
    s.height = in.height;
    int frameRate = in.frameRate;
    s.interlaced = in.interlaced;
    const int preset = block[ch::kManualPreset];
    const bool advanced = block[ch::kAutoFlag] != 1 && preset == 0 && block[ch::kAdvancedHeader + 1] == ch::kAdvancedSlotCount;
    if (block[ch::kAutoFlag] != 1 && preset >= 1 && preset <= 7) {
      s.width = ch::kPresets[preset - 1].width;
      s.height = ch::kPresets[preset - 1].height;
      // An interlaced input scaled below 1080 lines is sent progressive, a frame per field
      // pair (1080i50 to 720p25): 720-line and smaller interlaced video is no broadcast format.
      if (s.interlaced && s.height < 1080) {
        s.interlaced = false;
        frameRate /= 2;
      }
    }
    s.bitrateKbps = defaultBitrateKbps(s.height);
    s.systemKbps = 0;
    s.level = 0;
    if (advanced) {
      const int profileLevel = slotValue(block, ch::kSlotProfileLevel);
      s.mainProfile = profileLevel > ch::kProfileMainBase;
      s.level = profileLevel - (s.mainProfile ? ch::kProfileMainBase : ch::kProfileHighBase);
      s.width = slotValue(block, ch::kSlotWidth);
      s.height = slotValue(block, ch::kSlotHeight);
      // The slots' average rate, (bitrate - 300) / ratio, is the video's; the bitrate is the
      // system's, which null packets fill up to.
      s.bitrateKbps = slotValue(block, ch::kSlotAverageRate);
      s.systemKbps = slotValue(block, ch::kSlotBitrate);
      if (const int twice = slotValue(block, ch::kSlotFrameRateTwice); twice >= 2) frameRate = twice / 2;
      s.interlaced = false;  // the advanced frame rate is the output's, in whole frames
    }
    // What the card's encoder cannot take is held to what it can: a level H.264 knows, at most
    // 1920x1080 at 60 frames (the largest HDMI input the card takes), even sizes, and a video
    // rate of 100 kbit/s to what the slot holds.
    if (s.level < 9 || s.level > 62) s.level = 0;
    s.width = std::clamp(s.width, 16, kMaxWidth) & ~1;
    s.height = std::clamp(s.height, 16, kMaxHeight) & ~(s.interlaced ? 3 : 1);  // fields of even height
    setFrameRate(s, std::clamp(frameRate, 1, kMaxFrameRate));
    s.bitrateKbps = std::clamp(s.bitrateKbps, 100, 65535);
    // The system bitrate holds everything: a ratio below 1 would give the video more than the
    // stream carries, and at ratio 1 the PCR, the tables, the audio and the headers take more
    // than the 300 kbit/s the chassis leaves them. The video gets what is left, null packets
    // fill the rest, and the stream never runs above the bitrate a policer is set to.
    if (s.systemKbps > 0) {
      const double fps = static_cast<double>(s.frameRateNum) / s.frameRateDen;
      s.bitrateKbps = std::min(s.bitrateKbps, stream::videoRoomKbps(s.systemKbps, fps));
    }
    // The level the settings give, raised to one that holds the picture, its rate and its bit
    // rate: a decoder sized for a lower level would refuse the stream (level 3.0 allows 1,620
    // macroblocks a frame, 1080p has 8,160).
    if (s.level != 0) {
      const int covering = levelCovering(s.width, s.height, static_cast<double>(s.frameRateNum) / s.frameRateDen,
                                         s.bitrateKbps, !s.mainProfile);
      if (covering > s.level) s.level = covering;
    }

    static constexpr int kRates[] = {48000, 44100, 32000, 48000};
    s.sampleRate = kRates[block[ch::kAudioRate] & 3];
    s.muted = block[ch::kMute] == 1;
    streams[i] = s;
  }
  return streams;
}

int levelCovering(int width, int height, double framesPerSecond, int kbps, bool highProfile) {
  const long macroblocks = static_cast<long>((width + 15) / 16) * ((height + 15) / 16);
  for (const LevelLimits& l : kLevels) {
    const long maxKbps = highProfile ? l.kbps * 5 / 4 : l.kbps;
    if (macroblocks <= l.macroblocksPerFrame &&
        static_cast<double>(macroblocks) * framesPerSecond <= static_cast<double>(l.macroblocksPerSecond) &&
        kbps <= maxKbps) {
      return l.idc;
    }
  }
  return 0;
}

}  // namespace emu
