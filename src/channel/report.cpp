// Channel report: what the card holds for the selected channel, read fresh, one line each.
#include <algorithm>
#include <cstdio>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "protocol/byte_order.h"

namespace {

namespace ch = qvr::channel;

constexpr std::size_t kNameBuffer = 64;  // 63 name bytes and the terminating zero

// Frame rates near a standard one print as that one.
int normalisedFrameRate(int hz) {
  if (hz >= 57 && hz <= 60) return 60;
  if (hz >= 48 && hz <= 50) return 50;
  if (hz == 23) return 24;
  return hz;
}

}  // namespace

void getMute(ChannelAt at) { std::puts(ch::readBlockByte(at, ch::kMute) == 1 ? "mute : 1" : "mute : 0"); }

void getinputformat(ChannelAt at) {
  std::uint8_t r[ch::kInputRecordSize] = {};
  ch::readPortControl(at, ch::kInputRecord, r, ch::kInputRecordSize);
  if (r[ch::kInputPresent] == 0) {
    std::puts("input format : No input source");
    return;
  }
  const char scan = (r[ch::kInputScan] & ch::kInterlacedBit) ? 'I' : 'P';
  std::printf("input format : %d*%d%c %dHZ\n", qvr::getUInt16BE(&r[ch::kInputWidth]),
              qvr::getUInt16BE(&r[ch::kInputHeight]), scan, normalisedFrameRate(r[ch::kInputFrameRate]));
}

void getName(ChannelAt at) {
  if (ch::readBlockByte(at, ch::kNameMarker) != ch::kNameMarkerValue) return;
  // A stored length above what the buffer holds is cut to 63 bytes.
  const int length = std::min<int>(ch::readBlockByte(at, ch::kNameLength), kNameBuffer - 1);
  char name[kNameBuffer] = {'0'};  // shows as 0 when nothing could be read
  auto* bytes = reinterpret_cast<std::uint8_t*>(name);
  for (int i = 0; i < length; ++i) ch::readBlock(at, ch::kName + i, bytes + i, 1);
  ch::readBlock(at, ch::kName, bytes, length);
  // The name ends at its first zero byte. Control bytes before it print as "?", so a name
  // cannot move the cursor, clear the screen or retitle the terminal; bytes from 0x80 up
  // (UTF-8 names) print as they are.
  for (std::size_t i = 0; i < kNameBuffer && name[i] != '\0'; ++i) {
    if (bytes[i] < 0x20 || bytes[i] == 0x7F) name[i] = '?';
  }
  std::printf("programName : %s\n", name);
}

void getNo(ChannelAt at) { std::printf("programNumber : %d\n", ch::readBlockByte(at, ch::kProgramNumber)); }

void getPid(ChannelAt at) {
  std::uint8_t b[8] = {};
  for (int i = 0; i < 8; ++i) ch::readBlock(at, ch::kPids + i, &b[i], 1);
  std::printf("pmt pcr vpid apid : %d %d %d %d\n", qvr::getUInt16BE(&b[0]), qvr::getUInt16BE(&b[2]),
              qvr::getUInt16BE(&b[4]), qvr::getUInt16BE(&b[6]));
}

void getAudioSourceAndFreq(ChannelAt at) {
  static constexpr const char* kLines[] = {"audio frequency : 48K", "audio frequency : 44.1K",
                                           "audio frequency : 32K", "audio frequency : auto"};
  const std::uint8_t code = ch::readBlockByte(at, ch::kAudioRate);
  std::puts(code <= 3 ? kLines[code] : "Please set the correct audio frequency(0-3)");
}

void getMacAddress(ChannelAt at) {
  std::uint8_t m[6] = {};
  ch::readBlock(at, ch::kMac, m, 6);
  std::printf("mac address : %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void readBuffer(ChannelAt at) {
  getMute(at);
  getoutputformat(at);
  getinputformat(at);
  getName(at);
  getNo(at);
  getPid(at);
  getAudioSourceAndFreq(at);
  getMacAddress(at);
}
