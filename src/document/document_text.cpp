// The chassis document's text form: its lines read, and a document written with the legend of
// every key.
#include <cstdio>
#include <map>

#include "config/config_lines.h"
#include "document/document_forms.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace qvr {
// Reads and writes the chassis document's text form. parseText splits the text into trimmed lines,
// and each header changes the current section and number. A key line goes to store, or to
// storeChassisKey in [chassis], which is marked by index -2. A [capture] section's keys wait in a
// buffer until the section ends, because its stream number comes from its own Capture_Num key.
// documentText writes a legend of every field, then an optional [chassis] section, then the values
// under a header each time the section changes, then the facts of channels that hold no key.
inline namespace v1 {
namespace doc {

using namespace forms;

namespace {

// A key/value line: "key = value", blanks around both ignored.
bool splitPair(const std::string& line, std::string& key, std::string& value) {
  // Only the first '=' splits, so "Name = a=b" gives key "Name" and value "a=b".
  const auto eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = trimmed(line.substr(0, eq));
  value = trimmed(line.substr(eq + 1));
  // An empty value is accepted here; store judges it.
  return !key.empty();
}

// The section a header names: "[network]", "[channel N]", "[stream N]", "[capture]" (a -U
// section, numbered by its Capture_Num), with its number.
bool parseHeader(const std::string& line, Section& section, int& index, bool& capture, std::string& problem) {
  // Callers pass only lines that start with '[' and end with ']'; blanks inside are trimmed, so "[
  // network ]" is accepted.
  const std::string inner = trimmed(line.substr(1, line.size() - 2));
  capture = false;
  if (inner == "network") {
    section = Section::Network;
    index = 0;
    return true;
  }
  if (inner == "chassis") {  // the document's own facts: not keys of the chassis
    section = Section::Network;
    // Index -2 marks [chassis]; parseText checks the index, not the section.
    index = -2;
    return true;
  }
  if (inner == "capture") {
    section = Section::Stream;
    // -1 until endCapture learns the number from Capture_Num.
    index = -1;
    capture = true;
    return true;
  }
  for (Section s : {Section::Channel, Section::Stream}) {
    const std::string name = sectionName(s);
    // A prefix test: "channel 3" matches, "channel3" does not.
    if (inner.rfind(name + " ", 0) != 0) continue;
    const std::optional<long> n = wholeNumber(trimmed(inner.substr(name.size())).c_str());
    if (!n || *n < 0 || *n > 15) {
      problem = "[" + inner + "]: not a " + name + " 0-15";
      return false;
    }
    section = s;
    index = static_cast<int>(*n);
    return true;
  }
  problem = "[" + inner + "]: not a section (network, channel N, stream N)";
  return false;
}

}  // namespace

Document forms::parseText(const std::string& text, const std::string& path) {
  Document d;
  // Keys before any header are the network's (a -u file as it is).
  Section section = Section::Network;
  int index = 0;
  bool capture = false;
  struct Pending {
    std::string name, raw;
    int line;
  };
  std::vector<Pending> captureKeys;  // a [capture] section's keys, until its Capture_Num is known
  int captureLine = 0;
  auto endCapture = [&] {
    if (!capture) return;
    int channel = -1;
    // Every Capture_Num is checked, and the last one wins.
    for (const Pending& p : captureKeys) {
      if (p.name != "Capture_Num") continue;
      const std::optional<long> n = wholeNumber(p.raw.c_str());
      if (!n || *n < 0 || *n > 15) refuse(path, p.line, "Capture_Num \"" + p.raw + "\": not a channel 0-15");
      channel = static_cast<int>(*n);
    }
    // The refusal points at the [capture] header's line.
    if (channel < 0) refuse(path, captureLine, "[capture] section lacks Capture_Num");
    for (const Pending& p : captureKeys) {
      // Stored as stream keys numbered by the captured channel.
      if (p.name != "Capture_Num") store(d, path, Section::Stream, channel, p.name, p.raw, p.line, p.name);
    }
    captureKeys.clear();
    capture = false;
  };
  std::size_t at = 0;
  int lineNumber = 0;
  while (at < text.size()) {
    // A last line without a newline runs to the end of the text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (line.find('\0') != std::string::npos) refuse(path, lineNumber, "NUL byte in the line");
    if (line.empty() || line[0] == '#') continue;
    // Both brackets are needed; "[network" falls through to splitPair and is refused for lacking
    // '='.
    if (line.front() == '[' && line.back() == ']') {
      // Closes any open [capture] before the new header replaces the section; the end of the text
      // closes the last one.
      endCapture();
      std::string problem;
      if (!parseHeader(line, section, index, capture, problem)) refuse(path, lineNumber, problem);
      captureLine = lineNumber;
      continue;
    }
    std::string key, value;
    if (!splitPair(line, key, value)) refuse(path, lineNumber, "not a \"key = value\" line");
    if (capture) {
      captureKeys.push_back({key, value, lineNumber});
    } else if (index == -2) {
      storeChassisKey(d, path, key, value, lineNumber, key);
    } else {
      store(d, path, section, index, key, value, lineNumber, key);
    }
  }
  endCapture();
  return d;
}

std::string documentText(const Document& d, const std::string& heading) {
  std::string out = "# " + heading + "\n#\n# Keys (a file may hold any of them; only those it holds are compared and written; a range\n"
                    "# is what a commit writes):\n";
  Section last = Section::Stream;
  // Makes the first field always print its section's header, whatever last starts as.
  bool firstSection = true;
  for (const Field& f : fields()) {
    if (firstSection || f.section != last) {
      out += std::string("#  [") + sectionName(f.section) + (f.section == Section::Network ? "]" : " 0-15]") + "\n";
      last = f.section;
      firstSection = false;
    }
    char line[200];
    // The name is padded to 15 columns, and the range follows the meaning, e.g. "Gain  level,
    // 1-255".
    std::snprintf(line, sizeof line, "#    %-15s %s%s\n", f.name, f.meaning, acceptedRange(f).c_str());
    out += line;
  }
  out += "# Lines starting with # are comments: read-only facts are shown so and never written.\n";
  if (!d.chassisFacts.empty()) out += "# " + d.chassisFacts + "\n";
  // [chassis] is written only when there is a MAC or an incomplete list to record.
  if (!d.origin.empty() || !d.incomplete.empty()) {
    out += "\n[chassis]\n# the chassis this was read from: its network keys are written only there\n";
    if (!d.origin.empty()) out += "mac = " + d.origin + "\n";
    if (!d.incomplete.empty()) {
      out += "# not read, so a commit refuses this document: check it out again\nincomplete = ";
      out += sectionList(d.incomplete) + "\n";
    }
  }
  bool open = false;
  Key current{Section::Network, -1, nullptr};
  auto header = [&](Section s, int index) {
    out += "\n[" + std::string(sectionName(s)) + (s == Section::Network ? "" : " " + std::to_string(index)) + "]\n";
    const auto& facts = s == Section::Channel ? d.channelFacts : d.streamFacts;
    if (s != Section::Network) {
      if (auto f = facts.find(index); f != facts.end()) out += "# " + f->second + "\n";
    }
  };
  // Sections whose facts are known but that hold no key (a channel of an absent card).
  std::map<std::pair<Section, int>, bool> shown;
  // A header is written each time the section or number differs from the previous key's.
  for (const auto& [key, value] : d.values) {
    if (!open || key.section != current.section || key.index != current.index) {
      header(key.section, key.index);
      shown[{key.section, key.index}] = true;
      current = key;
      open = true;
    }
    out += std::string(key.field->name) + " = " + value.text + "\n";
  }
  // Channels with facts but no key appear only as comment lines, so reading the document back
  // creates no empty section.
  for (const auto& [index, fact] : d.channelFacts) {
    if (!shown.count({Section::Channel, index})) out += "\n# [channel " + std::to_string(index) + "]: " + fact + "\n";
  }
  return out;
}

}  // namespace doc
}  // namespace v1
}  // namespace qvr
