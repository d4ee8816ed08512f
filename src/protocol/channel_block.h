// Layout of a channel's settings in capture-card memory: the 128-byte channel block and the
// port control area of each of the card's four ports. Multi-byte fields are big-endian.
#pragma once

#include <array>
#include <cstdint>

namespace qvr::channel {

// Channel c lives on card c / 4, port c % 4; within the card only the port matters.
inline constexpr int kChannels = 16;
inline constexpr int kPortsPerCard = 4;
inline constexpr int kBlockSize = 128;
inline constexpr int kPortControlBase = 0xFF00;
inline constexpr int kPortControlStride = 0x40;

constexpr int blockBase(int channel) { return (channel % kPortsPerCard) * kBlockSize; }
constexpr int portControlBase(int channel) { return kPortControlBase + kPortControlStride * (channel % kPortsPerCard); }

// Channel block offsets. Bytes not named here belong to the card and are never touched.
inline constexpr int kMac = 8;             // 6 bytes, printing order; written by the card only
inline constexpr int kProgramNumber = 15;  // 1 byte
inline constexpr int kAdvancedHeader = 16; // 2 bytes: 0x00, kAdvancedSlotCount
inline constexpr int kNameMarker = 18;     // kNameMarkerValue once a name is stored
inline constexpr int kNameLength = 19;     // name bytes, without the terminating zero
inline constexpr int kAutoFlag = 20;       // 1: auto output mode
inline constexpr int kManualPreset = 21;   // 1-7: manual preset; 0: none
inline constexpr int kMute = 22;           // 1: mute
inline constexpr int kAudioRate = 24;      // 0 48k, 1 44.1k, 2 32k, 3 auto
inline constexpr int kSlots = 32;          // eleven slots of {register address, value}, 16-bit each
inline constexpr int kSlotSize = 4;
inline constexpr int kSlotValue = 2;       // value within a slot
inline constexpr int kName = 96;           // name bytes and a terminating zero, up to +111
inline constexpr int kPids = 112;          // pmt, pcr, vpid, apid, 16-bit each

inline constexpr std::uint8_t kNameMarkerValue = 0x60;
inline constexpr std::uint8_t kAdvancedSlotCount = 11;
inline constexpr int kNameAreaSize = kPids - kName;     // 16: 15 name bytes and the zero
inline constexpr int kMaxNameLength = kNameAreaSize - 1;

// What each setting's field stores unchanged.
struct FieldRange {
  long min, max;
};
inline constexpr FieldRange kMuteRange{0, 1};
inline constexpr FieldRange kPresetRange{1, 7};
inline constexpr FieldRange kProfileRange{0, 1};  // 0 high, 1 main
inline constexpr FieldRange kLevelRange{0, 65023};
inline constexpr FieldRange kSizeRange{0, 65535};  // width and height
inline constexpr FieldRange kBitrateRange{300, 65535};
inline constexpr FieldRange kFrameRateRange{0, 32767};
// The byte holds 0-255, but a PAT's program 0 names the network information table: a stream
// with it has no program a receiver can find.
inline constexpr FieldRange kProgramNumberRange{1, 255};
inline constexpr FieldRange kAudioCodeRange{0, 3};
inline constexpr FieldRange kPidRange{16, 8190};  // 0-15 are reserved, 8191 is the null-packet PID
// A program's PIDs {pmt, pcr, video, audio} must be told apart by a receiver: the rule is
// the library's (qvr::pidsDistinct), since callers check it before anything is sent.

// Encoder registers of the advanced-mode slots, in slot order.
inline constexpr int kSlotRegisters[kAdvancedSlotCount] = {
    0x1526,  // 0 profile and level
    0x152C,  // 1 width
    0x152E,  // 2 height
    0x1532,  // 3 bitrate - 200
    0x1534,  // 4 maximum rate
    0x1536,  // 5 average rate
    0x1538,  // 6 scaled average rate
    0x1104,  // 7 bitrate
    0x1584,  // 8 0
    0x1586,  // 9 frame rate x 2
    0x1588,  // 10 1
};

// The advanced slots the encoder reads back (slot 0 holds the level over a profile base).
inline constexpr int kSlotProfileLevel = 0;
inline constexpr int kSlotWidth = 1;
inline constexpr int kSlotHeight = 2;
inline constexpr int kSlotMaximumRate = 4;
inline constexpr int kSlotAverageRate = 5;
inline constexpr int kSlotBitrate = 7;
inline constexpr int kSlotFrameRateTwice = 9;
inline constexpr int kProfileHighBase = 256;
inline constexpr int kProfileMain = 1;  // the profile setting: 0 high, 1 main
inline constexpr int kProfileMainBase = 512;

// The manual presets' output sizes, preset 1 first.
struct PresetSize {
  const char* name;
  int width, height;
};
inline constexpr PresetSize kPresets[7] = {
    {"super", 1920, 1080}, {"ultra", 1440, 1080}, {"excellent", 1280, 720}, {"good", 1120, 640},
    {"fair", 960, 540},    {"poor", 800, 480},    {"mobile", 480, 272},
};

// Port control area offsets.
inline constexpr int kInputRecord = 0;  // 8 bytes, filled by the card (layout below)
inline constexpr int kApplyByte = 8;    // written 0: the channel takes its settings (or resets)

// Input record:  +0 input present (0: none)   +1 bit 0: interlaced   +2 frame rate in Hz
//                +3 unused                    +4 width, 16-bit       +6 height, 16-bit
inline constexpr int kInputPresent = 0;
inline constexpr int kInputScan = 1;
inline constexpr std::uint8_t kInterlacedBit = 0x01;
inline constexpr int kInputFrameRate = 2;
inline constexpr int kInputWidth = 4;
inline constexpr int kInputHeight = 6;
inline constexpr int kInputRecordSize = 8;

}  // namespace qvr::channel
