// The SDT's service descriptor: names as DVB text, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "streaming/psi_tables.h"

namespace {

namespace psi = emu::psi;

// The service name of the service descriptor in the SDT of a program with that name.
std::string serviceNameSent(const std::string& name) {
  psi::Program p;
  p.serviceName = name;
  const std::vector<psi::Section> sections = psi::sdt(p);
  EXPECT_EQ(sections.size(), 1u);
  const psi::Section& s = sections.front();
  // Descriptor 0x48 (after the 11-byte SDT header and the 5-byte service loop header): tag,
  // length, service type, provider length and name, service name length and name.
  const auto at = static_cast<std::size_t>(std::find(s.begin() + 16, s.end(), 0x48) - s.begin());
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

}  // namespace
