// Channel encoder settings against the emulated cards: addressing, output format modes, the
// report, the settings writer and the defaults, in-process and through the binary.
#include <gtest/gtest.h>

#include <cstring>

#include "channel/channel.h"
#include "qvr/reports.h"
#include "cli/cli.h"
#include "network/network.h"
#include "support.h"
#include "transport/transport.h"

namespace {

using qvrtest::Bytes;

// In-process: the tool's socket open to the chassis in TYPE_RELAYED, on channel 5 unless a
// test selects another.
class Channel : public qvrtest::DeviceTest {
 protected:
  Channel() : DeviceTest(true) {}
  void SetUp() override {
    DeviceTest::SetUp();
    // Channel 5 sits on card 1 as its second port, so its block starts at 0x0080 and its input
    // record at 0xFF40.
    hdex = 5;
  }

  // Writes bytes at a block offset of channel ch in its card's memory.
  void setBlock(int ch, int offset, const Bytes& bytes) {
    // Each card holds four channels of 128 bytes each. Channel ch is on card ch/4 at (ch%4)*128.
    // Channel 5, offset 22 is card 1, address 0x0096, the mute byte the addressing test expects.
    chassis->setMemory(0, ch / 4, static_cast<std::uint16_t>((ch % 4) * 128 + offset), bytes);
  }
  Bytes block(int ch, int offset, std::size_t n) {
    return chassis->memory(0, ch / 4, static_cast<std::uint16_t>((ch % 4) * 128 + offset), n);
  }
  void setInputRecord(int ch, const Bytes& record) {
    // Input records are 0x40 apart from 0xFF00, one per port: channel 6 uses 0xFF80 on card 1.
    chassis->setMemory(0, ch / 4, static_cast<std::uint16_t>(0xFF00 + 0x40 * (ch % 4)), record);
  }

  template <typename Fn>
  std::string printed(Fn fn) {
    // Everything fn writes to stdout while the capture lives is returned as one string.
    qvrtest::StdoutCapture out;
    fn();
    return out.take();
  }
  // A report read as the tool reads it, each part printed as soon as it is read.
  template <typename Report>
  static qvr::Reading<Report> printing() {
    qvr::Reading<Report> reading;
    // Printing from the callback puts each part on stdout between the reads of the run. The tests
    // rely on this to check that report reads follow the apply write.
    reading.onPart = [](const Report& report, int part) {
      qvr::printText(stdout, report, qvr::detail::partAt(report, part));
    };
    return reading;
  }
  // The line one part of a channel report prints, filled by read.
  template <typename Read>
  std::string partLine(qvr::ChannelPart part, Read read) {
    // Only the one field that read fills is set, and only the chosen part is printed, so the
    // result is that part's line alone or empty.
    qvr::ChannelReport report;
    read(report);
    return printed([&] { qvr::printText(stdout, report, part); });
  }
};

TEST_F(Channel, AddressingByCardAndPort) {
  struct Case {
    int channel;
    const char* mute;   // the mute read of the report
    const char* input;  // the input record read
    const char* apply;  // the apply byte written by reHdmi
  };
  const Case cases[] = {
      {0, "card 0 read 0x0016 = 00", "card 0 read 0xFF00 =", "card 0 write 0xFF08 = 00"},
      {5, "card 1 read 0x0096 = 00", "card 1 read 0xFF40 =", "card 1 write 0xFF48 = 00"},
      {6, "card 1 read 0x0116 = 00", "card 1 read 0xFF80 =", "card 1 write 0xFF88 = 00"},
      {15, "card 3 read 0x0196 = 00", "card 3 read 0xFFC0 =", "card 3 write 0xFFC8 = 00"},
      {3, "card 0 read 0x0196 = 00", "card 0 read 0xFFC0 =", "card 0 write 0xFFC8 = 00"},
      {7, "card 1 read 0x0196 = 00", "card 1 read 0xFFC0 =", "card 1 write 0xFFC8 = 00"},
  };
  // One channel per port position and card: 0, 5, 6 and 15 move the card and the block base, while
  // 3 and 7 check port 3 on two cards.
  for (const Case& c : cases) {
    hdex = c.channel;
    chassis->clearEvents();
    printed([&] {
      getMute(at());
      getinputformat(at());
      reHdmi(at());
    });
    const auto t = chassis->transactions();
    ASSERT_EQ(t.size(), 3u) << c.channel;
    EXPECT_EQ(t[0], c.mute);
    // Only the start is compared, because the record bytes printed after "=" depend on memory not
    // set here.
    EXPECT_EQ(t[1].substr(0, std::strlen(c.input)), c.input);
    EXPECT_EQ(t[2], c.apply);
    // Each channel appears once in the table, so exactly one apply write per channel shows that
    // reHdmi's write reached the right channel.
    EXPECT_EQ(chassis->appliedCount(0, c.channel), 1u);
  }
  EXPECT_TRUE(chassis->violations().empty());
}

struct AdvancedCase {
  const char* name;
  int profile, level, width, height;
  float ratio;
  int bitrate, frame;
  // The first slot holds 256 plus the level for profile 0 or 2, and 512 plus the level for profile
  // 1. Slots 3 and 4 hold the bitrate minus 200 and minus 300. Slot 5 holds slot 4 divided by the
  // ratio. Slot 9 holds twice the frame rate. For example, 3000 at 1.25 gives 2800, 2700 and 2160.
  std::vector<int> slots;  // the eleven values as stored (16-bit)
  const char* line;
};

TEST_F(Channel, AdvancedModeSlotsAndReportLine) {
  const AdvancedCase cases[] = {
      {"worked example 1", 0, 40, 1920, 1080, 1.25f, 3000, 30,
       {296, 1920, 1080, 2800, 2700, 2160, 1080, 3000, 0, 60, 1},
       "Advanced mode : 0 40 1920*1080 1.25 3000 30 \n"},
      {"worked example 2", 1, 41, 1280, 720, 1.25f, 8000, 60,
       {553, 1280, 720, 7800, 7700, 6160, 3330, 8000, 0, 120, 1},
       "Advanced mode : 1 41 1280*720 1.25 8000 60 \n"},
      {"factor 0.7", 0, 40, 1920, 1080, 1.25f, 15000, 30,
       {296, 1920, 1080, 14800, 14700, 11760, 8232, 15000, 0, 60, 1},
       "Advanced mode : 0 40 1920*1080 1.25 15000 30 \n"},
      {"ratio 1.20 shows 1.21", 0, 30, 480, 272, 1.20f, 350, 24,
       {286, 480, 272, 150, 50, 41, 20, 350, 0, 48, 1},
       "Advanced mode : 0 30 480*272 1.21 350 24 \n"},
      {"main profile level 0", 1, 0, 1920, 1080, 1.25f, 3000, 30,
       {512, 1920, 1080, 2800, 2700, 2160, 1080, 3000, 0, 60, 1},
       "Advanced mode : 0 256 1920*1080 1.25 3000 30 \n"},
      {"profile 2 is high", 2, 42, 1920, 1080, 1.25f, 3000, 30,
       {298, 1920, 1080, 2800, 2700, 2160, 1080, 3000, 0, 60, 1},
       "Advanced mode : 0 42 1920*1080 1.25 3000 30 \n"},
      {"low 16 bits and negatives", 0, 40, 65536 + 1920, -1, 1.25f, 3000, 59,
       {296, 1920, 65535, 2800, 2700, 2160, 1080, 3000, 0, 118, 1},
       "Advanced mode : 0 40 1920*65535 1.25 3000 59 \n"},
      {"average rate 0", 0, 40, 1920, 1080, 1.25f, 300, 30,
       {296, 1920, 1080, 100, 0, 0, 0, 300, 0, 60, 1},
       "Advanced mode : 0 40 1920*1080 0.00 300 30 \n"},
  };
  // These register numbers fill the first two bytes of each four-byte slot, in slot order,
  // whatever the settings.
  const int registers[11] = {0x1526, 0x152C, 0x152E, 0x1532, 0x1534, 0x1536, 0x1538, 0x1104, 0x1584, 0x1586, 0x1588};
  for (const AdvancedCase& c : cases) {
    qvr::ChannelSettings s;
    s.profile = c.profile;
    s.level = c.level;
    s.width = c.width;
    s.height = c.height;
    s.ratio = c.ratio;
    s.bitrate = c.bitrate;
    s.frameRate = c.frame;
    setBlock(5, 20, {1, 4});  // auto flag and a preset, which advanced mode clears
    advancedMode(at(), s);
    // The header at +16 reads 0x000B, the eleven slots that follow from +32.
    EXPECT_EQ(block(5, 16, 2), (Bytes{0x00, 0x0B})) << c.name;
    EXPECT_EQ(block(5, 20, 2), (Bytes{0, 0})) << c.name;
    // Each of the 44 bytes is a big-endian register followed by a big-endian 16-bit value.
    const Bytes slots = block(5, 32, 44);
    for (int i = 0; i < 11; ++i) {
      const std::size_t at = static_cast<std::size_t>(4 * i);
      EXPECT_EQ(slots[at] * 256 + slots[at + 1], registers[i]) << c.name << " slot " << i;
      EXPECT_EQ(slots[at + 2] * 256 + slots[at + 3], c.slots[static_cast<std::size_t>(i)]) << c.name << " slot " << i;
    }
    // The line is rebuilt from the stored slots, not the settings. So main profile level 0, stored
    // as 512, reads back as profile 0 level 256. A ratio of 1.20 stored as 50 over 41 shows as
    // 1.21, and an average of 0 shows a ratio of 0.00.
    EXPECT_EQ(partLine(qvr::ChannelPart::Output, [&](qvr::ChannelReport& r) { r.output = getoutputformat(at()); }), c.line) << c.name;
  }
  EXPECT_TRUE(chassis->violations().empty());
}

// Ratios a user types have no exact binary form (1.3 is 1.2999999): each pair the chassis holds
// as given is taken, written, and reads back as typed, not refused as not held.
TEST_F(Channel, CommonRatiosWithoutAnExactBinaryFormAreHeldAsTyped) {
  struct Pair {
    float ratio;
    int bitrate;
    const char* shown;
  };
  for (const Pair& p : {Pair{1.3f, 4000, "1.30"}, Pair{1.1f, 2000, "1.10"}, Pair{1.7f, 5000, "1.70"},
                        Pair{1.9f, 8000, "1.90"}}) {
    qvr::ChannelSettings s;
    s.profile = 0;
    s.level = 40;
    s.width = 1280;
    s.height = 720;
    s.ratio = p.ratio;
    s.bitrate = p.bitrate;
    s.frameRate = 50;
    // An empty string from advancedRefusal means the settings are accepted.
    EXPECT_EQ(qvr::advancedRefusal(s), "") << p.shown << " with " << p.bitrate;
    advancedMode(at(), s);
    EXPECT_EQ(partLine(qvr::ChannelPart::Output, [&](qvr::ChannelReport& r) { r.output = getoutputformat(at()); }),
              "Advanced mode : 0 40 1280*720 " + std::string(p.shown) + " " + std::to_string(p.bitrate) + " 50 \n");
  }
}

TEST_F(Channel, OutputFormatLine) {
  struct Case {
    // +20 is the auto flag and +21 the preset number. Only a flag of exactly 1 selects auto,
    // whatever the preset.
    Bytes autoAndPreset;  // +20, +21
    // With 11 at +17, and neither auto nor a known preset, the line starts "Manual mode : ". With
    // 10, no output line is printed at all.
    std::uint8_t header;  // +17
    const char* line;
  };
  const Case cases[] = {
      {{1, 0}, 11, "Auto mode : Output resolution,code rate and frame rate will be identical to inputs\n"},
      {{1, 3}, 11, "Auto mode : Output resolution,code rate and frame rate will be identical to inputs\n"},
      {{0, 1}, 11, "Manual mode : super 1920*1080 \n"},
      {{0, 2}, 11, "Manual mode : ultra 1440*1080 \n"},
      {{0, 3}, 11, "Manual mode : excellent 1280*720 \n"},
      {{0, 4}, 11, "Manual mode : good 1120*640 \n"},
      {{0, 5}, 11, "Manual mode : fair 960*540 \n"},
      {{0, 6}, 11, "Manual mode : poor 800*480 \n"},
      {{0, 7}, 11, "Manual mode : mobile 480*272 \n"},
      {{0, 9}, 11, "Manual mode : "},  // the next line runs on
      {{0, 0}, 10, ""},
      {{2, 0}, 10, ""},  // an auto flag other than 1 is not auto
  };
  for (const Case& c : cases) {
    setBlock(5, 16, {0, c.header});
    setBlock(5, 20, c.autoAndPreset);
    EXPECT_EQ(partLine(qvr::ChannelPart::Output, [&](qvr::ChannelReport& r) { r.output = getoutputformat(at()); }), c.line);
  }
  // Preset 9 prints no newline, so the input part printed next continues the same line.
  setBlock(5, 20, {0, 9});
  setInputRecord(5, {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(printed([&] {
              qvr::ChannelReport r;
              r.output = getoutputformat(at());
              r.input = getinputformat(at());
              qvr::printText(stdout, r, qvr::ChannelPart::Output);
              qvr::printText(stdout, r, qvr::ChannelPart::Input);
            }),
            "Manual mode : input format : No input source\n");
}

TEST_F(Channel, InputFormatAndFrameRates) {
  // Byte 0 nonzero marks a source, byte 1 nonzero marks interlaced, byte 2 is the rate, and bytes
  // 4-7 are the big-endian width and height: 0x0780 is 1920 and 0x0438 is 1080.
  setInputRecord(5, {0x01, 0x00, 0x3B, 0x00, 0x07, 0x80, 0x04, 0x38});
  EXPECT_EQ(partLine(qvr::ChannelPart::Input, [&](qvr::ChannelReport& r) { r.input = getinputformat(at()); }), "input format : 1920*1080P 60HZ\n");
  setInputRecord(5, {0x01, 0x01, 0x32, 0x00, 0x07, 0x80, 0x04, 0x38});
  EXPECT_EQ(partLine(qvr::ChannelPart::Input, [&](qvr::ChannelReport& r) { r.input = getinputformat(at()); }), "input format : 1920*1080I 50HZ\n");
  setInputRecord(5, {0x00, 0x01, 0x32, 0x00, 0x07, 0x80, 0x04, 0x38});
  EXPECT_EQ(partLine(qvr::ChannelPart::Input, [&](qvr::ChannelReport& r) { r.input = getinputformat(at()); }), "input format : No input source\n");

  // Stored rates from 57 to 59 show 60, 48 and 49 show 50, and 23 shows 24. Every other rate
  // listed shows as stored, including 56, 61 and 47 just outside those bands.
  const std::pair<int, int> rates[] = {{56, 56}, {57, 60}, {59, 60}, {60, 60}, {61, 61}, {47, 47}, {48, 50},
                                       {49, 50}, {50, 50}, {23, 24}, {24, 24}, {25, 25}, {29, 29}, {30, 30}};
  for (auto [stored, shown] : rates) {
    setInputRecord(5, {0x80, 0x00, static_cast<std::uint8_t>(stored), 0x00, 0x05, 0x00, 0x02, 0xD0});
    EXPECT_EQ(partLine(qvr::ChannelPart::Input, [&](qvr::ChannelReport& r) { r.input = getinputformat(at()); }), "input format : 1280*720P " + std::to_string(shown) + "HZ\n") << stored;
  }
}

TEST_F(Channel, ReportFields) {
  // Four big-endian PIDs at +112 are stored in the order vpid... no: they are stored pmt, pcr,
  // vpid, apid, so 0x0106 prints first as 262.
  setBlock(5, 112, {0x01, 0x06, 0x01, 0x07, 0x01, 0x04, 0x01, 0x05});
  EXPECT_EQ(partLine(qvr::ChannelPart::Pids, [&](qvr::ChannelReport& r) { r.pids = getPid(at()); }), "pmt pcr vpid apid : 262 263 260 261\n");
  // The program number is the single byte at +15, 0xC8 being 200.
  setBlock(5, 15, {0xC8});
  EXPECT_EQ(partLine(qvr::ChannelPart::Number, [&](qvr::ChannelReport& r) { r.programNumber = getNo(at()); }), "programNumber : 200\n");
  setBlock(5, 8, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
  // The MAC is six bytes at +8, printed in lowercase hex.
  EXPECT_EQ(partLine(qvr::ChannelPart::Mac, [&](qvr::ChannelReport& r) { r.mac = getMacAddress(at()); }), "mac address : 0a:1b:2c:3d:4e:5f\n");
  const std::pair<std::uint8_t, const char*> audio[] = {
      {0, "audio frequency : 48K\n"},  {1, "audio frequency : 44.1K\n"},
      {2, "audio frequency : 32K\n"},  {3, "audio frequency : auto\n"},
      {7, "Please set the correct audio frequency(0-3)\n"}};
  // Codes 0 to 3 name a frequency; any other code prints the prompt line instead.
  for (auto [code, line] : audio) {
    setBlock(5, 24, {code});
    EXPECT_EQ(partLine(qvr::ChannelPart::Audio, [&](qvr::ChannelReport& r) { r.audioCode = getAudioSourceAndFreq(at()); }), line);
  }
  for (auto [stored, line] : std::vector<std::pair<std::uint8_t, const char*>>{{1, "mute : 1\n"}, {0, "mute : 0\n"},
                                                                               {2, "mute : 0\n"}}) {
    // Only a stored 1 reads as muted; 2 shows as 0.
    setBlock(5, 22, {stored});
    EXPECT_EQ(partLine(qvr::ChannelPart::Mute, [&](qvr::ChannelReport& r) { r.mute = getMute(at()); }), line);
  }
}

TEST_F(Channel, ProgramNameRules) {
  // 0x60 at +18 marks a stored name, +19 holds its length, and the bytes start at +96.
  setBlock(5, 18, {0x60, 3});
  setBlock(5, 96, {'a', 'b', 'c', 0});
  EXPECT_EQ(partLine(qvr::ChannelPart::Name, [&](qvr::ChannelReport& r) { r.programName = getName(at()); }), "programName : abc\n");

  setBlock(5, 19, {0});  // nothing is read: the buffer's digit 0 shows
  EXPECT_EQ(partLine(qvr::ChannelPart::Name, [&](qvr::ChannelReport& r) { r.programName = getName(at()); }), "programName : 0\n");

  Bytes long70(70, 'x');
  setBlock(5, 96, long70);
  setBlock(5, 19, {70});  // more than the 64-byte buffer holds: cut to 63
  // A length of 70 is cut to the 63 characters that fit the 64-byte buffer with its terminator.
  EXPECT_EQ(partLine(qvr::ChannelPart::Name, [&](qvr::ChannelReport& r) { r.programName = getName(at()); }), "programName : " + std::string(63, 'x') + "\n");

  // Control bytes a card may hold (escape sequences, bell, DEL) print as "?"; UTF-8 stays.
  setBlock(5, 96, {0x1B, ']', '0', ';', 'x', 0x07, 0x1B, '[', '2', 'J', 0x7F, 0xC3, 0xA9, '\r', '\n', 0, 'z'});
  setBlock(5, 19, {17});
  // Each of ESC, BEL, DEL, CR and LF becomes "?". The zero stops the name, so 'z' after it never
  // shows. The two-byte é passes through.
  EXPECT_EQ(partLine(qvr::ChannelPart::Name, [&](qvr::ChannelReport& r) { r.programName = getName(at()); }), "programName : ?]0;x??[2J?\xC3\xA9??\n");

  // C1 controls too: the single byte 0x9B (CSI), U+009B in UTF-8 (C2 9B), a lone continuation
  // byte 0x85; UTF-8 whose continuation bytes fall in 0x80-0x9F (the euro sign, E2 82 AC) stays.
  setBlock(5, 96, {'a', 0x9B, '2', 'J', 0xC2, 0x9B, 0x85, 0xE2, 0x82, 0xAC, 0xC2, 0xA0, 0xFF, 0});
  setBlock(5, 19, {14});
  // 0xA0 after 0xC2 and the lone 0xFF are kept. Only C1 control code points are replaced, and so
  // is the stray continuation byte 0x85.
  EXPECT_EQ(partLine(qvr::ChannelPart::Name, [&](qvr::ChannelReport& r) { r.programName = getName(at()); }),
            "programName : a?2J??\xE2\x82\xAC\xC2\xA0\xFF\n");

  setBlock(5, 18, {0x00});  // no marker: no name line
  EXPECT_EQ(partLine(qvr::ChannelPart::Name, [&](qvr::ChannelReport& r) { r.programName = getName(at()); }), "");
}

TEST_F(Channel, SetProgramNameSequence) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  };
  // The name is written once as a whole at +96, then again byte by byte with a closing zero. An
  // empty name still writes the marker, a zero length and one zero byte.
  const Case cases[] = {
      {"abc",
       {"card 1 write 0x0092 = 60", "card 1 write 0x0093 = 03", "card 1 write 0x00E0 = 61 62 63",
        "card 1 write 0x00E0 = 61", "card 1 write 0x00E1 = 62", "card 1 write 0x00E2 = 63", "card 1 write 0x00E3 = 00"}},
      {"", {"card 1 write 0x0092 = 60", "card 1 write 0x0093 = 00", "card 1 write 0x00E0 = 00"}},
  };
  for (const Case& c : cases) {
    chassis->clearEvents();
    setprogname(at(), c.name);
    EXPECT_EQ(chassis->transactions(), c.writes) << c.name;
  }
  setBlock(5, 112, {0xAA});
  setprogname(at(), "ABCDEFGHIJKLMNO");  // 15 bytes: the zero lands on +111, the PIDs stay
  // Fifteen bytes is the longest name: its zero fills +111, the last byte before the PID block at
  // +112, so 0xAA there survives.
  EXPECT_EQ(block(5, 96, 17), (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0, 0xAA}));
  EXPECT_EQ(partLine(qvr::ChannelPart::Name, [&](qvr::ChannelReport& r) { r.programName = getName(at()); }), "programName : ABCDEFGHIJKLMNO\n");
}

TEST_F(Channel, PidsKeepTheirLow16Bits) {
  std::array<int, 4> pids{256, 257, 258, 259};
  setPid(at(), pids);
  // Channel 5's PID block is at 0x0080 + 112 = 0x00F0, written as one 8-byte datagram.
  EXPECT_EQ(chassis->transactions(), std::vector<std::string>{"card 1 write 0x00F0 = 01 00 01 01 01 02 01 03"});
  pids[2] = 70000;
  setPid(at(), pids);
  // 70000 is 0x11170; only its low 16 bits, 0x1170, are stored.
  EXPECT_EQ(block(5, 116, 2), (Bytes{0x11, 0x70}));
}

// Only the writes of a writer run: the report that follows reads.
std::vector<std::string> writesOf(const std::vector<std::string>& transactions) {
  std::vector<std::string> out;
  for (const auto& t : transactions) {
    if (t.find(" write ") != std::string::npos) out.push_back(t);
  }
  return out;
}

TEST_F(Channel, WriterPrecedenceAndApplyOrder) {
  struct Case {
    const char* name;
    void (*options)(qvr::ChannelSettings&);
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"-A wins over -M",
       [](qvr::ChannelSettings& s) {
         // With auto set, the preset is written as 0 even though 3 was asked for.
         s.autoMode = true;
         s.preset = 3;
       },
       {"card 1 write 0x0094 = 01", "card 1 write 0x0095 = 00", "card 1 write 0xFF48 = 00"}},
      {"-M wins over the advanced set",
       [](qvr::ChannelSettings& s) {
         s.preset = 3;
         // The advanced fields are all set here, yet the preset takes precedence and no slot write
         // appears.
         s.profile = s.level = s.width = s.height = s.bitrate = s.frameRate = 0;
         s.ratio = 1.25f;
       },
       {"card 1 write 0x0094 = 00", "card 1 write 0x0095 = 03", "card 1 write 0xFF48 = 00"}},
      {"six advanced options and -m 1",
       [](qvr::ChannelSettings& s) {
         s.mute = 1;
         // Only six of the seven advanced values are set (the frame rate is left unset), so no
         // advanced write happens, only the mute write.
         s.profile = s.level = s.width = s.height = s.bitrate = 0;
         s.ratio = 1.25f;
       },
       {"card 1 write 0x0096 = 01", "card 1 write 0xFF48 = 00"}},
      {"every single field",
       [](qvr::ChannelSettings& s) {
         // Mute 0x101 is written as its low byte, 01. The fixed order is mute, number, PIDs,
         // audio, then apply.
         s.mute = 0x101;
         s.programNumber = 9;
         s.pids = std::array<int, 4>{1, 2, 3, 4};
         s.audioCode = 2;
       },
       {"card 1 write 0x0096 = 01", "card 1 write 0x008F = 09", "card 1 write 0x00F0 = 00 01 00 02 00 03 00 04",
        "card 1 write 0x0098 = 02", "card 1 write 0xFF48 = 00"}},
  };
  for (const Case& c : cases) {
    qvr::ChannelSettings s;
    c.options(s);
    chassis->clearEvents();
    const std::string report = printed([&] { auto r = printing<qvr::ChannelReport>(); writeBuffer(at(), s, r); });
    const auto t = chassis->transactions();
    EXPECT_EQ(writesOf(t), c.writes) << c.name;
    // The apply byte is the last write, and the report's reads all follow it.
    const auto apply = std::find(t.begin(), t.end(), "card 1 write 0xFF48 = 00");
    // Writes from the apply onward count to one, the apply itself, so the writer wrote nothing
    // after it.
    EXPECT_EQ(writesOf({apply, t.end()}).size(), 1u) << c.name;
    // The report prints all eight parts whatever was written.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 8) << c.name << report;
  }
}

TEST_F(Channel, DefaultsSequenceOnChannels0_5_15) {
  struct Case {
    int channel;
    const char* name;  // from MAC bytes 3-5
    std::uint16_t base;
  };
  setBlock(5, 8, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
  // The name is "HDMI" plus MAC bytes 3-5 in hex. Channel 5 uses the MAC set just above, while
  // channels 0 and 15 use what their emulated cards already hold.
  const Case cases[] = {{0, "HDMI000110", 0x0000}, {5, "HDMI3d4e5f", 0x0080}, {15, "HDMI00011f", 0x0180}};
  for (const Case& c : cases) {
    hdex = c.channel;
    qvr::ChannelSettings given;
    given.preset = 4;  // left as it is; auto mode wins
    chassis->clearEvents();
    const std::string report = printed([&] { auto r = printing<qvr::ChannelReport>(); LoadDefaults(at(), given, r); });
    const int n = c.channel;
    const int card = n / 4;
    auto at = [&](int offset) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "card %d write 0x%04X = ", card, c.base + offset);
      return std::string(buf);
    };
    char mac[64];
    std::snprintf(mac, sizeof mac, "card %d read 0x%04X = ", card, c.base + 8);
    // The defaults write mute 0, auto 1, preset 0, the name marker and length 10, then the name as
    // 2 and 8 bytes, then each of its ten bytes and a zero one at a time.
    std::vector<std::string> expected{at(22) + "00", at(20) + "01", at(21) + "00", at(18) + "60", at(19) + "0A",
                                      at(96) + qvrtest::hexText(Bytes(c.name, c.name + 2)),
                                      at(98) + qvrtest::hexText(Bytes(c.name + 2, c.name + 10))};
    for (int i = 0; i <= 10; ++i) {
      expected.push_back(at(96 + i) + qvrtest::hexText(Bytes{static_cast<std::uint8_t>(i < 10 ? c.name[i] : 0)}));
    }
    char pids[128];
    // Channel n gets pmt 262+10n, pcr 263+10n, vpid 260+10n and apid 261+10n. Channel 5 gets 312
    // 313 310 311, matching the binary's report below.
    std::snprintf(pids, sizeof pids, "%02X %02X %02X %02X %02X %02X %02X %02X", (262 + 10 * n) >> 8,
                  (262 + 10 * n) & 0xFF, (263 + 10 * n) >> 8, (263 + 10 * n) & 0xFF, (260 + 10 * n) >> 8,
                  (260 + 10 * n) & 0xFF, (261 + 10 * n) >> 8, (261 + 10 * n) & 0xFF);
    char number[16];
    std::snprintf(number, sizeof number, "%02X", n + 1);
    expected.push_back(at(15) + number);
    expected.push_back(at(112) + pids);
    // After the name come program number n+1, the PIDs and audio code 3 (auto), followed last by
    // the apply byte of n's port.
    expected.push_back(at(24) + "03");
    char apply[64];
    std::snprintf(apply, sizeof apply, "card %d write 0x%04X = 00", card, 0xFF08 + 0x40 * (n % 4));
    expected.push_back(apply);
    const auto t = chassis->transactions();
    ASSERT_FALSE(t.empty());
    // The MAC must be read before any write, since the name written depends on it.
    EXPECT_EQ(t[0].substr(0, std::strlen(mac)), mac) << n;  // the MAC read comes first
    EXPECT_EQ(writesOf(t), expected) << n;
    EXPECT_NE(report.find(std::string("programName : ") + c.name + "\n"), std::string::npos) << report;
    char pidLine[128];
    std::snprintf(pidLine, sizeof pidLine, "pmt pcr vpid apid : %d %d %d %d\n", 262 + 10 * n, 263 + 10 * n,
                  260 + 10 * n, 261 + 10 * n);
    EXPECT_NE(report.find(pidLine), std::string::npos) << report;
    EXPECT_NE(report.find("programNumber : " + std::to_string(n + 1) + "\n"), std::string::npos);
  }
  EXPECT_TRUE(chassis->violations().empty());
}

// Through the binary.

const char* const kChannel5Report =
    "mute : 0\n"
    "Auto mode : Output resolution,code rate and frame rate will be identical to inputs\n"
    "input format : 1280*720P 50HZ\n"
    "programName : HDMI000115\n"
    "programNumber : 6\n"
    "pmt pcr vpid apid : 312 313 310 311\n"
    "audio frequency : auto\n"
    "mac address : 02:5a:7e:00:01:15\n";

TEST(ChannelCommandLine, ReportChangeAndExclusiveAccess) {
  qvrtest::EmulatedChassis chassis;
  const std::vector<std::string> device{"-i", chassis.ip(), "-p", chassis.port()};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), device.begin(), device.end());
    return args;
  };
  auto run = qvrtest::runTool(with({"-C", "5", "-G"}));
  EXPECT_EQ(run.out, kChannel5Report);
  EXPECT_EQ(run.status, 0);

  const auto t = chassis->transactions();
  // Before taking exclusive access, the tool first releases it on the main board and then the
  // card. It then takes the main board before the card.
  const std::vector<std::string> monopolize(t.begin(), t.begin() + 4);
  EXPECT_EQ(monopolize[0], "main board monopolize write 0x0000 = 00 (exclusive access released)");
  EXPECT_EQ(monopolize[1], "card 1 monopolize write 0x0000 = 00 (exclusive access released)");
  EXPECT_EQ(monopolize[2].substr(0, 50), "main board monopolize write 0x0000 = 01 (exclusive");
  EXPECT_EQ(monopolize[3].substr(0, 46), "card 1 monopolize write 0x0000 = 01 (exclusive");
  // Released the other way round: the card while the main board is still held.
  EXPECT_EQ(t[t.size() - 2], "card 1 monopolize write 0x0000 = 00 (exclusive access released)");
  EXPECT_EQ(t.back(), "main board monopolize write 0x0000 = 00 (exclusive access released)");
  // A report alone applies nothing on the channel.
  EXPECT_EQ(chassis->appliedCount(0, 5), 0u);

  run = qvrtest::runTool(with({"-C", "5", "-M", "3", "-N", "cam 1", "-f", "1"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(chassis->appliedCount(0, 5), 1u);
  run = qvrtest::runTool(with({"-C", "5", "-G"}));
  // -M 3 shows as excellent 1280*720, and -f 1 as 44.1K. The PIDs and number set by the defaults
  // stay.
  EXPECT_EQ(run.out,
            "mute : 0\n"
            "Manual mode : excellent 1280*720 \n"
            "input format : 1280*720P 50HZ\n"
            "programName : cam 1\n"
            "programNumber : 6\n"
            "pmt pcr vpid apid : 312 313 310 311\n"
            "audio frequency : 44.1K\n"
            "mac address : 02:5a:7e:00:01:15\n");

  run = qvrtest::runTool(with({"-C", "5", "-D"}));
  // -D restores the name, auto mode and audio, so the report matches the first one again.
  EXPECT_EQ(run.out, kChannel5Report);
  EXPECT_TRUE(chassis->violations().empty());
}

TEST(ChannelCommandLine, SecondChassisOfAProcess) {
  qvrtest::EmulatedChassis chassis(2);
  // Index 1 selects the second emulated chassis, and channel 9 is card 2, port 1.
  const auto run = qvrtest::runTool({"-i", chassis.ip(1), "-p", chassis.port(1), "-C", "9", "-M", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Manual mode : ultra 1440*1080 \n"), std::string::npos) << run.out;
  EXPECT_EQ(chassis->appliedCount(1, 9), 1u);
  EXPECT_EQ(chassis->appliedCount(0, 9), 0u);
  // Port 1's block starts at 128, and +21 holds the preset written by -M 2.
  EXPECT_EQ(chassis->memory(1, 2, 128 + 21, 1), Bytes{2});
}

// Every number a report computes from device bytes stays defined over the extremes of each
// field (the sanitizer build aborts on any overflow or undefined conversion).
TEST_F(Channel, ReportsOverTheExtremesOfEveryField) {
  // The fills cover zero, one, the signed limits and all ones, so every decoded field meets its
  // extremes.
  for (const int fill : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
    Bytes block(128, static_cast<std::uint8_t>(fill));
    block[16] = 0x00;  // the advanced header, so the slots are decoded
    block[17] = 11;
    block[18] = 0x60;  // a stored name of fill bytes
    block[20] = 0x00;  // neither auto nor a preset
    block[21] = 0x00;
    setBlock(5, 0, block);
    setInputRecord(5, Bytes(16, static_cast<std::uint8_t>(fill)));
    // Filling the main board lets the network report decode extreme values too.
    chassis->setMemory(0, emu::kMainBoard, 0, Bytes(512, static_cast<std::uint8_t>(fill)));
    const std::string report = printed([&] { auto r = printing<qvr::ChannelReport>(); readBuffer(at(), r); });
    EXPECT_NE(report.find("Advanced mode : "), std::string::npos) << report;
    // The MAC line being last shows the report reached its end for each fill.
    EXPECT_NE(report.find("\nmac address : "), std::string::npos) << report;
    const std::string network = printed([&] { auto r = printing<qvr::NetworkSettings>(); getLocal_IP_Port(link, r); });
    EXPECT_NE(network.find("Gateway_1G "), std::string::npos) << network;
    relayed = true;
  }
}

TEST(ChannelCommandLine, WhatRunsAndWhatIsRefused) {
  qvrtest::EmulatedChassis chassis;
  const std::vector<std::string> device{"-i", chassis.ip(), "-p", chassis.port()};
  const std::string tool = "QVRNetConfigurationTool: ";
  const std::vector<std::string> advanced{"-P", "1", "-L", "41", "-H", "1280", "-V", "720", "-F", "30"};
  auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // exact, or the start of it for the report cases
    std::string err;
    int status;
    bool traffic;
  };
  const Case cases[] = {
      {"incomplete advanced set",
       {"-C", "2", "-P", "0", "-L", "40"},
       "",
       tool + "-C 2: the advanced output format needs all of -P -L -H -V -I -B -F; missing -H -V -I -B -F\n",
       1,
       false},
      {"incomplete advanced set with -D",
       {"-C", "2", "-I", "1.5", "-D"},
       "",
       tool + "-C 2: the advanced output format needs all of -P -L -H -V -I -B -F; missing -P -L -H -V -B -F\n",
       1,
       false},
      {"incomplete advanced set with -G",
       {"-C", "2", "-G", "-B", "4000"},
       "",
       tool + "-C 2: the advanced output format needs all of -P -L -H -V -I -B -F; missing -P -L -H -V -I -F\n",
       1,
       false},
      {"-C alone has nothing to do",
       {"-C", "2"},
       "",
       tool + "-C 2: nothing to do; expected -G, -D or a setting (-m -A -M -P -L -H -V -I -B -F -N -n -s -f)\n",
       1,
       false},
      {"channel 16", {"-C", "16", "-G"}, "\n\nPlease select a valid channel(0-15)\n", "", 1, false},
      {"channel 65541 is not channel 5", {"-C", "65541", "-D"}, "\n\nPlease select a valid channel(0-15)\n", "", 1,
       false},
      {"channel -1", {"-C", "-1", "-G"}, "\n\nPlease select a valid channel(0-15)\n", "", 1, false},
      {"high profile level above 256",
       with({"-C", "2", "-I", "1.25", "-B", "4000", "-P", "0", "-L", "300"}, {"-H", "1280", "-V", "720", "-F", "30"}),
       "",
       tool + "-C 2: -L 300 with -P 0: expected an H.264 level 0-256 with -P 0 (high), 1-65023 with -P 1 (main)\n",
       1,
       false},
      {"main profile level 0",
       with(with({"-C", "2", "-I", "1.25", "-B", "4000"}, advanced), {"-L", "0"}),
       "",
       tool + "-C 2: -L 0 with -P 1: expected an H.264 level 0-256 with -P 0 (high), 1-65023 with -P 1 (main)\n",
       1,
       false},
      {"average rate 0",
       with({"-C", "2", "-I", "1.25", "-B", "300"}, advanced),
       "",
       tool + "-C 2: -B 300 with -I 1.25: the average bitrate (-B minus 300, divided by -I) would be 0; expected "
              "1-65535\n",
       1,
       false},
      {"average rate above 16 bits",
       with({"-C", "2", "-I", "0.05", "-B", "4000"}, advanced),
       "",
       tool + "-C 2: -B 4000 with -I 0.05: the average bitrate (-B minus 300, divided by -I) would be 74000; "
              "expected 1-65535\n",
       1,
       false},
      {"16-byte name",
       {"-C", "2", "-N", "0123456789abcdef"},
       "The program name \"0123456789abcdef\" is too long: at most 15 bytes\n",
       "",
       1,
       false},
      {"-m 1 with -D takes the settings path", {"-C", "2", "-m", "1", "-D"}, "mute : 1\n", "", 0, true},
      {"values past the announced ranges that fit",
       with({"-C", "3", "-I", "1.0", "-B", "65535"}, {"-P", "1", "-L", "65023", "-H", "0", "-V", "65535", "-F", "32767"}),
       "mute : 0\nAdvanced mode : 1 65023 0*65535 1.00 65535 32767 \n",
       "",
       0,
       true},
  };
  for (const Case& c : cases) {
    chassis->clearEvents();
    auto args = device;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = qvrtest::runTool(args);
    // Report cases are checked only at their start, since the rest depends on memory.
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << c.name;
    if (!c.traffic) {
      EXPECT_EQ(run.out, c.out) << c.name;
    }
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    // Traffic means the chassis received any datagram, which is what separates refusals from runs.
    EXPECT_EQ(!chassis.received().empty(), c.traffic) << c.name;
  }
  // The settings path wrote the mute byte and nothing of the defaults.
  EXPECT_EQ(chassis->memory(0, 0, 256 + 22, 1), Bytes{1});
  // Channel 2's program number keeps the 3 it held, since -m 1 with -D did not write the defaults.
  EXPECT_EQ(chassis->memory(0, 0, 256 + 15, 1), Bytes{3});
}

}  // namespace
