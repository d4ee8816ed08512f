// Channel report: what the card holds for the selected channel, read fresh, part by part.
#include <algorithm>
#include <functional>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "protocol/byte_order.h"

namespace qvr::detail {

namespace {

namespace ch = qvr::channel;

constexpr std::size_t kNameBuffer = 64;  // 63 name bytes and the terminating zero

// Frame rates near a standard one read as that one.
int normalisedFrameRate(int hz) {
  if (hz >= 57 && hz <= 60) return 60;
  if (hz >= 48 && hz <= 50) return 50;
  if (hz == 23) return 24;
  return hz;
}

}  // namespace

bool getMute(ChannelAt at) { return ch::readBlockByte(at, ch::kMute) == 1; }

qvr::InputFormat getinputformat(ChannelAt at) {
  std::uint8_t r[ch::kInputRecordSize] = {};
  ch::readPortControl(at, ch::kInputRecord, r, ch::kInputRecordSize);
  qvr::InputFormat in;
  in.present = r[ch::kInputPresent] != 0;
  if (!in.present) return in;
  in.width = qvr::getUInt16BE(&r[ch::kInputWidth]);
  in.height = qvr::getUInt16BE(&r[ch::kInputHeight]);
  in.interlaced = (r[ch::kInputScan] & ch::kInterlacedBit) != 0;
  in.frameRate = normalisedFrameRate(r[ch::kInputFrameRate]);
  return in;
}

qvr::ProgramName getName(ChannelAt at) {
  if (ch::readBlockByte(at, ch::kNameMarker) != ch::kNameMarkerValue) return {};
  // A stored length above what the buffer holds is cut to 63 bytes.
  const int length = std::min<int>(ch::readBlockByte(at, ch::kNameLength), kNameBuffer - 1);
  char name[kNameBuffer] = {'0'};  // reads as 0 when nothing could be read
  auto* bytes = reinterpret_cast<std::uint8_t*>(name);
  for (int i = 0; i < length; ++i) ch::readBlock(at, ch::kName + i, bytes + i, 1);
  ch::readBlock(at, ch::kName, bytes, length);
  return {true, std::string(name)};  // up to its first zero byte
}

int getNo(ChannelAt at) { return ch::readBlockByte(at, ch::kProgramNumber); }

std::array<int, 4> getPid(ChannelAt at) {
  std::uint8_t b[8] = {};
  for (int i = 0; i < 8; ++i) ch::readBlock(at, ch::kPids + i, &b[i], 1);
  return {qvr::getUInt16BE(&b[0]), qvr::getUInt16BE(&b[2]), qvr::getUInt16BE(&b[4]), qvr::getUInt16BE(&b[6])};
}

int getAudioSourceAndFreq(ChannelAt at) { return ch::readBlockByte(at, ch::kAudioRate); }

std::array<std::uint8_t, 6> getMacAddress(ChannelAt at) {
  std::array<std::uint8_t, 6> m{};
  ch::readBlock(at, ch::kMac, m.data(), 6);
  return m;
}

void readChannelImage(ChannelAt at, ChannelImage& image) {
  // The ranges a report reads: MAC to audio rate, the slots, the name and the PIDs.
  constexpr struct {
    int from, to;
  } kRanges[] = {{ch::kMac, ch::kAudioRate + 1},
                 {ch::kSlots, ch::kSlots + ch::kSlotSize * ch::kAdvancedSlotCount},
                 {ch::kName, ch::kPids + 8}};
  const ChannelAt direct{at.link, at.number};
  for (const auto& r : kRanges) ch::readBlock(direct, r.from, image.block.data() + r.from, r.to - r.from);
  ch::readPortControl(direct, ch::kInputRecord, image.input.data(), ch::kInputRecordSize);
}

void readBuffer(ChannelAt at, qvr::Reading<qvr::ChannelReport>& reading) {
  qvr::ChannelReport& r = reading.report;
  r.channel = at.number;
  using Report = qvr::ChannelReport;
  const struct {
    std::function<void()> read;
    std::function<void(Report&)> forget;
  } parts[] = {
      {[&] { r.mute = getMute(at); }, [](Report& x) { x.mute.reset(); }},
      {[&] { r.output = getoutputformat(at); }, [](Report& x) { x.output.reset(); }},
      {[&] { r.input = getinputformat(at); }, [](Report& x) { x.input.reset(); }},
      {[&] { r.programName = getName(at); }, [](Report& x) { x.programName.reset(); }},
      {[&] { r.programNumber = getNo(at); }, [](Report& x) { x.programNumber.reset(); }},
      {[&] { r.pids = getPid(at); }, [](Report& x) { x.pids.reset(); }},
      {[&] { r.audioCode = getAudioSourceAndFreq(at); }, [](Report& x) { x.audioCode.reset(); }},
      {[&] { r.mac = getMacAddress(at); }, [](Report& x) { x.mac.reset(); }},
  };
  for (const auto& part : parts) {
    const std::size_t failures = at.link.failures.size();
    part.read();
    reading.partRead(at.link.failures.size() > failures, part.forget);
  }
}

}  // namespace qvr::detail
