// The SDT's service descriptor: names as DVB text, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chassis/channel_stream.h"
#include "streaming/psi_tables.h"

namespace {

namespace psi = emu::psi;

// Where the service descriptor (0x48) begins in the SDT of p (after the 11-byte SDT header
// and the 5-byte service loop header): tag, length, service type, provider length and name,
// service name length and name.
std::size_t serviceDescriptor(const psi::Section& s) {
  return static_cast<std::size_t>(std::find(s.begin() + 16, s.end(), 0x48) - s.begin());
}

// The service name of the service descriptor in the SDT of a program with that name.
std::string serviceNameSent(const std::string& name) {
  psi::Program p;
  p.serviceName = name;
  const std::vector<psi::Section> sections = psi::sdt(p);
  EXPECT_EQ(sections.size(), 1u);
  const psi::Section& s = sections.front();
  const std::size_t at = serviceDescriptor(s);
  const std::size_t provider = s.at(at + 3);
  const std::size_t length = s.at(at + 4 + provider);
  return std::string(s.begin() + static_cast<long>(at + 5 + provider),
                     s.begin() + static_cast<long>(at + 5 + provider + length));
}

TEST(PsiTables, ServiceNamesAreDvbText) {
  const struct {
    std::string name, sent;
  } cases[] = {
      {"HDMI000115", "HDMI000115"},                    // ASCII as it is
      {"caf\xC3\xA9", "\x15" "caf\xC3\xA9"},            // UTF-8: the table byte in front
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "\x15\xE6\x9D\xB1\xE4\xBA\xAC"},
      {"a\xFF" "b", "\x15" "a\xEF\xBF\xBD" "b"},            // a byte outside UTF-8 is replaced
      {"\xC3", "\x15\xEF\xBF\xBD"},                      // so is a sequence cut short
      {"\xC0\xAF", "\x15\xEF\xBF\xBD\xEF\xBF\xBD"},        // and an overlong one
      {"\xED\xA0\x80", "\x15\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(serviceNameSent(c.name), c.sent) << c.name;
  // 63 bytes that are not UTF-8 stay within the descriptor, cut at a whole character.
  const std::string sent = serviceNameSent(std::string(63, '\xFF'));
  EXPECT_EQ(sent.size(), 1u + 42 * 3);
  EXPECT_EQ(sent.substr(1, 3), "\xEF\xBF\xBD");
}

// The service type says H.264: advanced codec HD (0x19) from 720 lines up, SD (0x16) below;
// never 0x01, MPEG-2 SD.
TEST(PsiTables, ServiceTypeIsH264ByTheVideoLines) {
  for (const bool hd : {true, false}) {
    psi::Program p;
    p.serviceName = "cam";
    p.highDefinition = hd;
    const psi::Section s = psi::sdt(p).front();
    EXPECT_EQ(s.at(serviceDescriptor(s) + 2), hd ? 0x19 : 0x16) << hd;
  }
}

// The level signalled covers the picture: the lowest level of H.264's table A-1 whose frame
// size, macroblock rate and bit rate (1.25 times in the high profile) hold the format.
TEST(StreamSignalling, LevelCoversTheFormatAndRate) {
  const struct {
    int width, height;
    double fps;
    int kbps;
    bool high;
    int level;
  } cases[] = {
      {1920, 1080, 25, 5000, true, 40},   // 8,160 macroblocks a frame: more than level 3.2's 5,120
      {1920, 1080, 60, 5000, true, 42},   // 489,600 a second: more than level 4.1's 245,760
      {1280, 720, 50, 4000, true, 32},
      {720, 576, 25, 2000, false, 30},
      {480, 272, 30, 500, false, 21},     // 510 macroblocks: more than level 2.0's 396
      {1280, 720, 25, 16000, false, 32},  // the main profile's 14,000 kbit/s at level 3.1 is short
      {1280, 720, 25, 16000, true, 31},   // the high profile's 17,500 is not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emu::levelCovering(c.width, c.height, c.fps, c.kbps, c.high), c.level)
        << c.width << "x" << c.height << "@" << c.fps << " " << c.kbps << " kbit/s";
  }
}

}  // namespace
