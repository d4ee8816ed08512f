// The key-value line reader, trim and the dotted-address rule, on files the tests write.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/config_lines.h"
#include "support.h"

namespace {

// Every item of text as "H", "P key|value", "M" or "E" (read error), in order.
std::vector<std::string> items(const std::string& text, const char* header = "[capture]",
                               bool stopAtMalformed = false) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  std::vector<std::string> out;
  ConfigReader reader(f);
  for (;;) {
    const ConfigItem item = nextConfigItem(reader, header);
    if (item.kind == ConfigItemKind::EndOfFile) break;
    switch (item.kind) {
      case ConfigItemKind::Header: out.push_back("H"); break;
      case ConfigItemKind::Pair: out.push_back(std::string("P ") + item.key + "|" + item.value); break;
      case ConfigItemKind::Malformed: out.push_back("M"); break;  // the parsers stop here
      default: out.push_back("E"); break;
    }
    if (out.size() > 20 || (item.kind == ConfigItemKind::Malformed && stopAtMalformed)) break;
  }
  std::fclose(f);
  return out;
}

// The reader and the address rule only parse: no address here is ever sent to.
// Text only in this file: the addresses in these tables are parsed, never sent to.
TEST(ConfigLines, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      // Addresses here are text the reader splits: nothing is sent anywhere.
      {"CRLF line with blanks", "IP_100M = 10.0.0.5 \r\n", {"P IP_100M|10.0.0.5"}},
      {"value ends at the next =", "a = b = c\n", {"P a|b"}},
      {"runs of = are one separator", "a==b\n", {"P a|b"}},
      {"= only at the start", "=abc\n", {"M"}},
      {"= only at the end", "abc=\n", {"M"}},
      {"no =", "abc\n", {"M"}},
      {"= at the start and later", "=key=value\n", {"P key|value"}},
      {"blanks only", "   \n", {"M"}},
      {"blanks before =", "   =value\n", {"P |value"}},
      {"empty and CR-only lines are skipped", "\n\r\n\na=1\n", {"P a|1"}},
      {"last line without newline", "a=1\nb=2", {"P a|1", "P b|2"}},
      {"CR inside a line ends it", "a=1\rjunk=2\n", {"P a|1"}},
      {"# has no meaning", "# note\n#a=1\n", {"M", "P #a|1"}},
      {"header exactly", "[capture]\nCapture_Num=3\n", {"H", "P Capture_Num|3"}},
      {"header with a trailing blank is a plain line", "[capture] \n", {"M"}},
      {"header with CRLF", "[capture]\r\n", {"H"}},
      {"header not recognised without one", "[capture]\n", {"M"}},
      {"tabs and form feeds trimmed", "\tkey\f=\v value\t\n", {"P key|value"}},
      {"bytes 0x80 and up are not blanks", "k=\xA0v\xA0\n", {"P k|\xA0v\xA0"}},
  };
  for (const Case& c : cases) {
    const bool useHeader = std::string(c.name) != "header not recognised without one";
    EXPECT_EQ(items(c.text, useHeader ? "[capture]" : nullptr), c.items) << c.name;
  }
}

// A line is never cut into settings: one longer than the line buffer, or holding a NUL byte,
// is malformed as a whole, and so is anything past the size a configuration can have.
TEST(ConfigLines, OverlongLinesNulBytesAndOversizedFilesAreMalformed) {
  const std::string k97 = "k=" + std::string(97, 'x');  // 99 characters
  EXPECT_EQ(items(k97 + "\n" + k97 + "\r\n" + k97), (std::vector<std::string>(3, "P k|" + std::string(97, 'x'))));
  EXPECT_EQ(items(k97 + "x\nIP_1G=1.2.3.4\n", "[capture]", true), (std::vector<std::string>{"M"}));
  EXPECT_EQ(items(k97 + "\rx\n", "[capture]", true), (std::vector<std::string>{"M"}));
  EXPECT_EQ(items(std::string("a=1\nb=2\0junk\nc=3\n", 17), "[capture]", true),
            (std::vector<std::string>{"P a|1", "M"}));
  EXPECT_EQ(items(std::string(kMaxConfigFileBytes - 4, '\n') + "a=1\n"), (std::vector<std::string>{"P a|1"}));
  EXPECT_EQ(items(std::string(kMaxConfigFileBytes - 3, '\n') + "a=1\n"), (std::vector<std::string>{"M"}));
}

TEST(ConfigLines, TrimInPlace) {
  EXPECT_EQ(trim(nullptr), nullptr);
  char empty[] = "";
  EXPECT_EQ(trim(empty), empty);
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"   ", ""}, {" \t\r\n\v\f", ""}, {"  a b  ", "a b"}, {"a", "a"},
                                         {"\tab", "ab"}, {"ab ", "ab"}, {" x", "x"}}) {
    std::string buf = c.in;
    char* p = buf.data();
    EXPECT_EQ(trim(p), p);
    EXPECT_STREQ(p, c.out.c_str()) << "'" << c.in << "'";
  }
}

// Parsing only: the addresses are text turned into bytes, and nothing is sent to them.
TEST(ConfigLines, DottedAddresses) {
  struct Case {
    const char* text;
    bool ok;
    std::array<std::uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {"10.0.0.5", true, {10, 0, 0, 5}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"127.000.000.002", true, {127, 0, 0, 2}},
      {"10..0.0.5", false, {}},
      {".10.0.0.5", false, {}},
      {"10.0.0.5.", false, {}},
      {"1.2.3.4.5", false, {}},
      {"300.1.0.4", false, {}},
      {"1.2.x.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"1.2.3.0004", false, {}},
      {"-1.2.3.4", false, {}},
      {"1.2.3", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 4> out{};
    EXPECT_EQ(dottedAddress(c.text, out.data()), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

}  // namespace
