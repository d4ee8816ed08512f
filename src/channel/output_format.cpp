// Output format modes: auto, one of seven manual presets, or advanced H.264 settings held
// as eleven {encoder register, value} slots in the channel block.
#include <cfloat>
#include <climits>
#include <cmath>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "protocol/byte_order.h"
#include "qvr/reports.h"

namespace qvr::detail {

namespace {

namespace ch = qvr::channel;

constexpr int kSlotCount = ch::kAdvancedSlotCount;

using ch::kSlotRegisters;
using ch::kProfileHighBase;
using ch::kProfileMain;
using ch::kProfileMainBase;

// Truncation toward zero to a signed 32-bit integer. A value that has none (NaN, or out of
// range after a ratio of 0) gives INT_MIN, as the processor's own conversion does.
int truncToInt(double v) {
  if (std::isnan(v) || v >= 2147483648.0 || v < -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

// The average rate: the maximum rate divided by the max/average ratio, in single precision.
int averageRate(int maximumRate, float ratio) {
  const float quotient = static_cast<float>(maximumRate) / ratio;
  return truncToInt(quotient);
}

// The scaled average rate: a factor of the average rate that runs from 0.5 (m below 5) to
// 0.7 (m above 10), m being the average rate x 1000 / 1024 in thousands.
int scaledAverageRate(int a) {
  const auto product = static_cast<std::int32_t>(static_cast<std::int64_t>(a) * 1000);  // 32-bit wrap
  const std::int32_t k = product / 1024;
  const float m = static_cast<float>(k) / 1000.0f;
  if (m < 5.0f) return truncToInt(a * 0.5);
  if (m <= 10.0f) return truncToInt((static_cast<double>(m) * 0.04 + 0.3) * a);
  return truncToInt(a * 0.7);
}

void writeOutputMode(ChannelAt at, std::uint8_t autoFlag, std::uint8_t preset) {
  ch::writeBlockByte(at, ch::kAutoFlag, autoFlag);
  ch::writeBlockByte(at, ch::kManualPreset, preset);
}

void write16(ChannelAt at, int offset, int value) {
  std::uint8_t bytes[2];
  qvr::putUInt16BE(bytes, static_cast<std::uint16_t>(value));
  ch::writeBlock(at, offset, bytes, 2);
}

}  // namespace

void autoMode(ChannelAt at) { writeOutputMode(at, 1, 0); }

void manualMoe(ChannelAt at, int preset) { writeOutputMode(at, 0, static_cast<std::uint8_t>(preset)); }

void advancedMode(ChannelAt at, const qvr::ChannelSettings& s) {
  writeOutputMode(at, 0, 0);
  // Written only with the whole advanced set given.
  const int bitrate = s.bitrate.value_or(0);
  const int maximumRate = bitrate - 300;
  const int average = averageRate(maximumRate, s.ratio.value_or(1.25f));
  const int values[kSlotCount] = {
      s.level.value_or(0) + (s.profile.value_or(0) == kProfileMain ? kProfileMainBase : kProfileHighBase),
      s.width.value_or(0),
      s.height.value_or(0),
      bitrate - 200,
      maximumRate,
      average,
      scaledAverageRate(average),
      bitrate,
      0,
      s.frameRate.value_or(0) * 2,
      1,
  };
  const std::uint8_t header[2] = {0x00, ch::kAdvancedSlotCount};
  ch::writeBlock(at, ch::kAdvancedHeader, header, 2);
  write_M23Register(at, kSlotCount, kSlotRegisters, values);
}

void write_M23Register(ChannelAt at, int count, const int* addresses, const int* values) {
  for (int i = 0; i < count; ++i) {
    write16(at, ch::kSlots + ch::kSlotSize * i, addresses[i]);
    write16(at, ch::kSlots + ch::kSlotSize * i + ch::kSlotValue, values[i]);
  }
}

void read_M23Register(ChannelAt at, int count, int* values) {
  for (int i = 0; i < count; ++i) {
    std::uint8_t bytes[2] = {};
    ch::readBlock(at, ch::kSlots + ch::kSlotSize * i + ch::kSlotValue, bytes, 2);
    values[i] = qvr::getUInt16BE(bytes);
  }
}

qvr::OutputMode getoutputformat(ChannelAt at) {
  qvr::OutputMode m;
  if (ch::readBlockByte(at, ch::kAutoFlag) == 1) return m;
  m.preset = ch::readBlockByte(at, ch::kManualPreset);
  if (m.preset != 0) {
    m.kind = qvr::OutputMode::Kind::Manual;
    return m;
  }
  m.kind = qvr::OutputMode::Kind::Unset;
  std::uint8_t header[2] = {};
  ch::readBlock(at, ch::kAdvancedHeader, header, 2);
  if (header[1] != ch::kAdvancedSlotCount) return m;

  int v[kSlotCount] = {};
  read_M23Register(at, kSlotCount, v);
  const int profileLevel = v[ch::kSlotProfileLevel];
  const bool mainProfile = profileLevel > kProfileMainBase;
  m.kind = qvr::OutputMode::Kind::Advanced;
  m.profile = mainProfile ? kProfileMain : 0;
  m.level = profileLevel - (mainProfile ? kProfileMainBase : kProfileHighBase);
  m.width = v[ch::kSlotWidth];
  m.height = v[ch::kSlotHeight];
  // The ratio of maximum to average rate, to two decimals; an average of 0 reads as 0.00.
  const int maximum = v[ch::kSlotMaximumRate], average = v[ch::kSlotAverageRate];
  m.ratio = average == 0 ? 0.0f : static_cast<float>(maximum * 100 / average) / 100.0f;
  m.bitrate = v[ch::kSlotBitrate];
  m.frameRate = v[ch::kSlotFrameRateTwice] / 2;
  return m;
}

}  // namespace qvr::detail

namespace qvr {
inline namespace v1 {

std::optional<Preset> presetOf(int preset) {
  if (preset < 1 || preset > static_cast<int>(std::size(channel::kPresets))) return std::nullopt;
  const channel::PresetSize& p = channel::kPresets[preset - 1];
  return Preset{p.name, p.width, p.height};
}

}  // namespace v1
}  // namespace qvr
