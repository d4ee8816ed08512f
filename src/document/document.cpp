// The chassis document: its schema, its text and JSON forms, and the comparison of two.
#include "qvr/document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <array>
#include <set>
#include <span>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/config_lines.h"
#include "protocol/channel_block.h"
#include "qvr/device.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace qvr {
inline namespace v1 {
namespace doc {

namespace {

namespace ch = qvr::channel;
using json = nlohmann::ordered_json;

// A field of the generated list: its section and name from there, the rest from the table.
constexpr Field described(FieldId id, Kind kind, long min, long max, std::span<const char* const> choices,
                          const char* synonym, const char* meaning, long holdMin = 0, long holdMax = 0) {
  // id indexes the generated section and name arrays directly, so it must be below kFieldCount.
  const auto i = static_cast<std::size_t>(id);
  return Field{id, kFieldSections[i], kFieldNames[i], kind, min, max, choices, synonym, meaning, holdMin, holdMax};
}
// A number written within r; hold is what its slot can hold (a checkout carries any of it).
constexpr Field number(FieldId id, ch::FieldRange r, const char* synonym, const char* meaning, ch::FieldRange hold = {-1, -1}) {
  // {-1,-1} means no separate slot range was given. The slot then holds exactly the written range:
  // a port gets 0-65535 for both.
  if (hold.min == -1 && hold.max == -1) hold = r;
  return described(id, Kind::Number, r.min, r.max, {}, synonym, meaning, hold.min, hold.max);
}
constexpr Field flag(FieldId id, const char* synonym, const char* meaning) {
  return described(id, Kind::Flag, 0, 1, {}, synonym, meaning);
}
constexpr Field address(FieldId id, const char* synonym, const char* meaning) {
  return described(id, Kind::Address, 0, 0, {}, synonym, meaning);
}
constexpr Field choice(FieldId id, std::span<const char* const> words, const char* synonym, const char* meaning) {
  // A choice's number is its word's position, so kOutputWords gives the range 0-3, with "unset" at
  // 3.
  const long last = static_cast<long>(words.size()) - 1;
  return described(id, Kind::Choice, 0, last, words, synonym, meaning);
}

constexpr const char* kOutputWords[] = {"auto", "preset", "advanced", "unset"};
constexpr const char* kProfileWords[] = {"high", "main"};
constexpr const char* kProtocolWords[] = {"udp", "rtp"};

constexpr ch::FieldRange kPort{0, 65535};
// What the channel block's slots can hold, beyond what a commit writes.
constexpr ch::FieldRange kByteSlot{0, 255};
constexpr ch::FieldRange kPresetSlot{1, 255};  // 0 is not a preset: the output is then advanced or unset
constexpr ch::FieldRange kWordSlot{0, 65535};
constexpr ch::FieldRange kLevelSlot{-ch::kProfileMainBase, 65535};  // the shared slot less its profile's base

// The table, in the generated list's order (checked as it compiles): constant data, made
// before the program runs.
using F = FieldId;
// Entries are grouped by section: network first, then channel, then stream. documentText prints a
// legend heading each time the section changes, so this grouping sets the legend's layout. A
// synonym is a second key name that findField accepts; nullptr means the field has none.
constexpr std::array<Field, kFieldCount> kFields = {
      address(F::address_100m, "IP_100M", "address of the 100M port"),
      number(F::port_100m, kPort, "Port_100M", "register port of the 100M port"),
      address(F::netmask_100m, "Netmask_100M", "netmask of the 100M port"),
      address(F::gateway_100m, "Gateway_100M", "gateway of the 100M port"),
      flag(F::dhcp, "DHCP", "1: the 1G port takes its address by DHCP"),
      address(F::address_1g, "IP_1G", "address of the 1G port"),
      number(F::port_1g, kPort, "Port_1G", "register port of the 1G port"),
      address(F::netmask_1g, "Netmask_1G", "netmask of the 1G port"),
      address(F::gateway_1g, "Gateway_1G", "gateway of the 1G port"),

      flag(F::mute, nullptr, "1: audio and video muted"),
      choice(F::output, kOutputWords, nullptr,
             "auto (as the input), preset (see preset) or advanced (profile to frame_rate)"),
      number(F::preset, ch::kPresetRange, nullptr,
             "output preset (1 1920*1080, 2 1440*1080, 3 1280*720, 4 1120*640, 5 960*540, 6 800*480, 7 480*272)",
             kPresetSlot),
      choice(F::profile, kProfileWords, nullptr, "H.264 profile: high or main"),
      number(F::level, ch::kLevelRange, nullptr, "H.264 level (the datasheet's: 30, 31, 32, 40, 41, 42)", kLevelSlot),
      number(F::width, ch::kSizeRange, nullptr, "encoded width (the datasheet's: 480-1920)"),
      number(F::height, ch::kSizeRange, nullptr, "encoded height (the datasheet's: 272-1080)"),
      described(F::ratio, Kind::Ratio, 0, 0, {}, nullptr, "maximum to average bitrate (the datasheet's: 1.20-3.00)"),
      number(F::bitrate, ch::kBitrateRange, nullptr, "system bitrate in kbit/s (the datasheet's: 350-5000)", kWordSlot),
      number(F::frame_rate, ch::kFrameRateRange, nullptr, "encoding frame rate (the datasheet's: 24-60)"),
      described(F::name, Kind::Text, 0, 15, {}, nullptr, "program name"),
      number(F::program_number, ch::kProgramNumberRange, nullptr, "program number", kByteSlot),
      number(F::pid_pmt, ch::kPidRange, nullptr, "PMT PID", kWordSlot),
      number(F::pid_pcr, ch::kPidRange, nullptr, "PCR PID", kWordSlot),
      number(F::pid_video, ch::kPidRange, nullptr, "video PID", kWordSlot),
      number(F::pid_audio, ch::kPidRange, nullptr, "audio PID", kWordSlot),
      number(F::audio_code, ch::kAudioCodeRange, nullptr,
             "audio sampling rate (0 48 kHz, 1 44.1 kHz, 2 32 kHz, 3 auto)", kByteSlot),

      flag(F::enabled, "Enable_Disanble", "1: the channel streams"),
      address(F::destination, "IP", "destination address, unicast or multicast"),
      number(F::port, kPort, "Port", "destination UDP port"),
      choice(F::protocol, kProtocolWords, "Net_Protocol", "udp or rtp (0 or 1)"),
      flag(F::null_packets, "Null_Packed", "1: the stream is filled with null packets"),
};
// Checks at compile time that each entry's id equals its position, which field(id) relies on to
// index the table without searching.
constexpr bool inListOrder() {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (static_cast<std::size_t>(kFields[i].id) != i) return false;
  }
  return true;
}
static_assert(inListOrder(), "the table of fields follows QVR_DOCUMENT_FIELDS");

// Any value outside the three sections yields an empty string.
const char* sectionName(Section s) {
  switch (s) {
    case Section::Network: return "network";
    case Section::Channel: return "channel";
    case Section::Stream: return "stream";
  }
  return "";
}

// The byte goes through unsigned char because std::tolower is undefined for negative values other
// than EOF, which bytes above 0x7F would be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  // Trims only space, tab and CR, so the CR of a CRLF line goes too. A line that is all blanks
  // becomes empty.
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// A key/value line: "key = value", blanks around both ignored.
bool splitPair(const std::string& line, std::string& key, std::string& value) {
  // The line splits at the first '=', so a value may hold '=' itself: "name = a=b" gives key
  // "name" and value "a=b". An empty key is refused, but an empty value passes on to canonical.
  const auto eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = trimmed(line.substr(0, eq));
  value = trimmed(line.substr(eq + 1));
  return !key.empty();
}

// The section a header names: "[network]", "[channel N]", "[stream N]", "[capture]" (a -U
// section, numbered by its Capture_Num), with its number.
bool parseHeader(const std::string& line, Section& section, int& index, bool& capture, std::string& problem) {
  // The caller has already checked that the line starts with '[' and ends with ']'. The inside is
  // trimmed, so "[ channel 3 ]" is read as "channel 3".
  const std::string inner = trimmed(line.substr(1, line.size() - 2));
  capture = false;
  if (inner == "network") {
    section = Section::Network;
    index = 0;
    return true;
  }
  if (inner == "chassis") {  // the document's own facts: not keys of the chassis
    section = Section::Network;
    // Index -2 marks the chassis section. parseText sends its keys to storeChassisKey instead of
    // store, so they never become chassis keys.
    index = -2;
    return true;
  }
  if (inner == "capture") {
    section = Section::Stream;
    // Index -1 holds the place until endCapture learns the real channel from Capture_Num.
    index = -1;
    capture = true;
    return true;
  }
  for (Section s : {Section::Channel, Section::Stream}) {
    const std::string name = sectionName(s);
    // rfind at position 0 is a prefix test. The trailing space means "channels 3" matches neither
    // name and falls through to the refusal.
    if (inner.rfind(name + " ", 0) != 0) continue;
    const std::optional<long> n = wholeNumber(trimmed(inner.substr(name.size())).c_str());
    // "[stream 16]" is refused as "not a stream 0-15", and so is "[channel x]", which wholeNumber
    // does not read.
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

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF) holding no C0 or C1 control character and no DEL: what both forms carry alike.
bool utf8WithoutControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t length = 0;
    // The lead byte fixes the sequence length. A stray continuation byte (10xxxxxx) or a lead of
    // 0xF8 and above is refused.
    if (c < 0x80) {
      cp = c;
      length = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1Fu;
      length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0Fu;
      length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07u;
      length = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused, never read past the string.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    // kLeast is indexed by length and rejects overlong forms. For example, C0 80 decodes to 0,
    // which is below 0x80, so it is refused.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Tab and newline are C0 controls, so they are refused too, along with DEL and U+0080-U+009F.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += length;
  }
  return true;
}

// A document not accepted: where and why, thrown from deep in the parse to its entry.
struct DocumentRefused {
  std::string path;
  int line = 0;
  std::string problem;
};

// Being noreturn lets callers write refuse(...) on a failure path with no return after it. The
// throw unwinds to refusedOr.
[[noreturn]] void refuse(const std::string& path, int line, const std::string& problem) {
  throw DocumentRefused{path, line, problem};
}

// where names the key in a refusal: the text form's line number points at it, so the key's
// own name is enough there; a JSON document has no lines, so its refusals name the section too.
void store(Document& d, const std::string& path, Section section, int index, const std::string& name,
           const std::string& raw, int line, const std::string& where) {
  // Looks up by name or synonym within the given section only. "IP" finds the stream's destination
  // under [stream N] but is not a key of [network], where the address is IP_100M or IP_1G.
  const Field* field = findField(section, name);
  if (field == nullptr) refuse(path, line, where + ": not a key of " + std::string(sectionName(section)));
  std::string problem;
  const std::optional<std::string> value = canonical(*field, raw, problem);
  if (!value) refuse(path, line, where + " \"" + raw + "\": " + problem);
  // The canonical text is what gets stored, so a key given twice keeps its last value. The line is
  // recorded for later messages, and JSON keys get 0.
  d.values[Key{section, index, field}] = Value{*value, line};
}

// "02:5a:7e:00:01:10", lower case; nothing when text is not six hex pairs.
std::optional<std::string> macText(const std::string& text) {
  // The text must be exactly 17 characters: six hex pairs and five colons.
  if (text.size() != 17) return std::nullopt;
  std::string out = lower(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Positions 2, 5, 8, 11 and 14 must be colons; every other position must be a hex digit.
    const bool colon = i % 3 == 2;
    if (colon ? out[i] != ':' : !std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
  }
  return out;
}

// The [chassis] section: the MAC the document was checked out from, and the sections its
// checkout could not read.
void storeChassisKey(Document& d, const std::string& path, const std::string& name, const std::string& raw, int line,
                     const std::string& where) {
  // Chassis key names are matched case-sensitively, unlike choice words.
  if (name == "mac") {
    const std::optional<std::string> mac = macText(raw);
    if (!mac) refuse(path, line, where + " \"" + raw + "\": not a MAC of six hex pairs");
    d.origin = *mac;
  } else if (name == "incomplete") {
    std::size_t at = 0;
    // The "<=" lets the text after the last comma, or an empty raw, still be read. "channel 1, ,
    // stream 2" gives two items, and blank items are dropped.
    while (at <= raw.size()) {
      const std::size_t comma = std::min(raw.find(',', at), raw.size());
      const std::string item = trimmed(raw.substr(at, comma - at));
      if (!item.empty()) d.incomplete.push_back(item);
      at = comma + 1;
    }
    // An incomplete key that names nothing still marks the document incomplete, through a
    // placeholder entry.
    if (d.incomplete.empty()) d.incomplete.push_back("unnamed sections");
  } else {
    refuse(path, line, where + ": not a key of chassis (mac, incomplete)");
  }
}

// Reads line by line and keeps the current section in section and index. [capture] keys are held
// back until the section ends.
Document parseText(const std::string& text, const std::string& path) {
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
    for (const Pending& p : captureKeys) {
      if (p.name != "Capture_Num") continue;
      const std::optional<long> n = wholeNumber(p.raw.c_str());
      if (!n || *n < 0 || *n > 15) refuse(path, p.line, "Capture_Num \"" + p.raw + "\": not a channel 0-15");
      channel = static_cast<int>(*n);
    }
    // The refusal points at the [capture] header line, since there is no Capture_Num line to point
    // at.
    if (channel < 0) refuse(path, captureLine, "[capture] section lacks Capture_Num");
    for (const Pending& p : captureKeys) {
      if (p.name != "Capture_Num") store(d, path, Section::Stream, channel, p.name, p.raw, p.line, p.name);
    }
    captureKeys.clear();
    capture = false;
  };
  std::size_t at = 0;
  int lineNumber = 0;
  while (at < text.size()) {
    // A last line with no newline is still read, because find gives npos and min clamps it to the
    // text's size.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (line.find('\0') != std::string::npos) refuse(path, lineNumber, "NUL byte in the line");
    // Only whole lines starting with '#' after trimming are comments. A '#' later in a value is
    // part of that value.
    if (line.empty() || line[0] == '#') continue;
    // A header must fill the whole trimmed line. "[network] x" is refused as not a key/value line.
    if (line.front() == '[' && line.back() == ']') {
      // The pending capture must be stored before parseHeader overwrites section, index and
      // capture.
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

// A JSON value as the text form writes it.
std::string jsonRaw(const json& v) {
  // Booleans become "1" or "0" so the Flag rules accept them. Integers go through long long so
  // they are never written with an exponent. Strings pass through without their quotes, and other
  // numbers as dumped, for example 1.5 becomes "1.5", which canonical reparses with strtod.
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return v.dump();
  return v.dump();
}

Document parseJson(const std::string& text, const std::string& path) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {  // malformed, or a number no double holds
    refuse(path, 0, std::string("not a JSON document: ") + e.what());
  }
  if (!j.is_object()) refuse(path, 0, "not a JSON object");
  Document d;
  auto section = [&](Section s, int index, const json& keys, const std::string& where) {
    if (!keys.is_object()) refuse(path, 0, where + ": not an object");
    for (const auto& [name, value] : keys.items()) {
      // Skipping "facts" lets a document written by documentJson be read back, since that function
      // adds "facts" to sections.
      if (name == "facts") continue;  // read-only
      // Nested values and null are refused; only scalars become key values.
      if (value.is_object() || value.is_array() || value.is_null()) refuse(path, 0, where + " " + name + ": not a value");
      store(d, path, s, index, name, jsonRaw(value), 0, where + " " + name);
    }
  };
  for (const auto& [name, value] : j.items()) {
    if (name == "network") {
      section(Section::Network, 0, value, "network");
    } else if (name == "channels" || name == "streams") {
      const Section s = name == "channels" ? Section::Channel : Section::Stream;
      if (!value.is_object()) refuse(path, 0, name + ": not an object of numbered sections");
      for (const auto& [number, keys] : value.items()) {
        // Decimal as a checkout writes it: "01" and "1" would name one section twice.
        const std::optional<long> n = wholeNumber(number.c_str());
        // The round trip through to_string refuses "01" and "+1", which would otherwise name the
        // same section as "1".
        if (!n || *n < 0 || *n > 15 || std::to_string(*n) != number) {
          refuse(path, 0, name + " \"" + number + "\": not a number 0-15");
        }
        section(s, static_cast<int>(*n), keys, std::string(sectionName(s)) + " " + number);
      }
    } else if (name == "chassis") {
      if (!value.is_object()) refuse(path, 0, "chassis: not an object");
      for (const auto& [key, v] : value.items()) {
        // An incomplete array's non-string items are kept as their JSON text. An incomplete given
        // as a string goes to storeChassisKey and is split at commas.
        if (key == "incomplete" && v.is_array()) {
          for (const auto& item : v) {
            d.incomplete.push_back(item.is_string() ? item.get<std::string>() : item.dump());
          }
          if (d.incomplete.empty()) continue;
        } else if (v.is_string()) {
          storeChassisKey(d, path, key, v.get<std::string>(), 0, "chassis " + key);
        } else {
          refuse(path, 0, "chassis " + key + ": not a value");
        }
      }
    } else if (name != "facts") {
      refuse(path, 0, name + ": not a part of a chassis document (network, channels, streams)");
    }
  }
  return d;
}

}  // namespace

std::span<const Field> fields() { return kFields; }

// Indexes the table directly, which inListOrder makes valid.
const Field& field(FieldId id) { return fields()[static_cast<std::size_t>(id)]; }

// A linear search in table order; the first field whose name or synonym matches is returned.
const Field* findField(Section section, const std::string& name) {
  for (const Field& f : fields()) {
    if (f.section != section) continue;
    if (name == f.name || (f.synonym != nullptr && name == f.synonym)) return &f;
  }
  return nullptr;
}

// Gives, for example, "channel 3 bitrate" or "network dhcp"; network keys carry no index.
std::string keyName(const Key& key) {
  std::string s = sectionName(key.section);
  if (key.section != Section::Network) s += " " + std::to_string(key.index);
  return s + " " + key.field->name;
}

std::string sectionName(const Key& key) {
  if (key.section == Section::Network) return "network";
  return std::string(key.section == Section::Channel ? "channel " : "stream ") + std::to_string(key.index);
}

std::string sectionList(const std::vector<std::string>& sections) {
  std::string text;
  for (const std::string& s : sections) text += (text.empty() ? "" : ", ") + s;
  return text;
}

const Value* Document::find(FieldId id, int index) const {
  const auto at = values.find(Key::of(id, index));
  return at == values.end() ? nullptr : &at->second;
}

// Turns each accepted spelling into one stored form, so differences can compare plain text: "TRUE"
// becomes "1", and "RTP" or "1" for protocol becomes "rtp". On refusal it returns nothing and sets
// problem.
std::optional<std::string> canonical(const Field& field, const std::string& raw, std::string& problem) {
  switch (field.kind) {
    case Kind::Flag: {
      const std::string word = lower(raw);
      // The words true and false match in any case; otherwise only the numbers 0 and 1 are
      // accepted.
      if (word == "true") return "1";
      if (word == "false") return "0";
      const std::optional<long> n = wholeNumber(raw.c_str());
      if (n && (*n == 0 || *n == 1)) return std::to_string(*n);
      problem = "expected 0 or 1";
      return std::nullopt;
    }
    case Kind::Number: {
      const std::optional<long> n = wholeNumber(raw.c_str());
      // Accepts anything the slot can hold, not only what a commit writes, so a checked-out value
      // outside the written range still reads back. The message quotes the written range, and
      // unwritable reports the difference later.
      if (n && *n >= field.holdMin && *n <= field.holdMax) return std::to_string(*n);
      problem = "expected a whole number " + std::to_string(field.min) + "-" + std::to_string(field.max);
      return std::nullopt;
    }
    case Kind::Address: {
      qvr::Ipv4 address;
      if (dottedAddress(raw.c_str(), address.bytes.data())) return address.text();
      problem = "not a dotted address of four numbers 0-255";
      return std::nullopt;
    }
    case Kind::Choice: {
      const std::string word = lower(raw);
      for (const char* c : field.choices) {
        // Words match in any case and are stored in the table's lower-case form. A number is read
        // as the word at that position.
        if (word == c) return std::string(c);
      }
      const std::optional<long> n = wholeNumber(raw.c_str());
      if (n && *n >= 0 && *n < static_cast<long>(field.choices.size())) return std::string(field.choices[*n]);
      problem = "expected one of";
      for (std::size_t i = 0; i < field.choices.size(); ++i) problem += (i ? ", " : " ") + std::string(field.choices[i]);
      return std::nullopt;
    }
    case Kind::Text: {
      if (raw.empty()) {
        problem = "empty: a name is at least one byte";
        return std::nullopt;
      }
      // The length is counted in bytes, so a name holds at most field.max bytes of UTF-8, which
      // can be fewer characters.
      if (raw.size() > static_cast<std::size_t>(field.max)) {
        problem = "longer than " + std::to_string(field.max) + " bytes";
        return std::nullopt;
      }
      if (!utf8WithoutControls(raw)) {
        problem = "not UTF-8 text without control characters";
        return std::nullopt;
      }
      // The text form trims values: a name that starts or ends with a blank would not read
      // back as itself.
      if (!raw.empty() && (raw.front() == ' ' || raw.back() == ' ')) {
        problem = "starts or ends with a blank";
        return std::nullopt;
      }
      return raw;
    }
    case Kind::Ratio: {
      char* end = nullptr;
      errno = 0;
      const double v = std::strtod(raw.c_str(), &end);
      // 0.00 is what a chassis whose average slot holds 0 reads as: carried, never written.
      if (end == raw.c_str() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0 || v > 100) {
        problem = "expected a decimal number above 0, such as 1.25";
        return std::nullopt;
      }
      // Stored with two decimals, so "1.2" becomes "1.20".
      char text[16];
      std::snprintf(text, sizeof text, "%.2f", v);
      return std::string(text);
    }
  }
  return std::nullopt;
}

namespace {

// The values a commit writes into field, from the table: what the legend states and every
// refusal names.
std::string writtenRange(const Field& field) {
  // Flag, Address and Choice fields have no range to state; their meanings list their values.
  switch (field.kind) {
    case Kind::Number: return std::to_string(field.min) + "-" + std::to_string(field.max);
    case Kind::Ratio: return "above 0";
    case Kind::Text: return "1-" + std::to_string(field.max) + " bytes";
    default: return {};
  }
}

// ", 1-255": the legend's statement of what a commit writes (nothing for a field whose
// meaning lists its values).
std::string acceptedRange(const Field& field) {
  const std::string range = writtenRange(field);
  return range.empty() ? range : ", " + range;
}

}  // namespace

// Returns empty when a commit can write the value, and otherwise the reason. The value is expected
// in canonical form: a number inside the slot range but outside min-max is reported here.
std::string unwritable(const Field& field, const std::string& value) {
  if (field.kind == Kind::Number) {
    const std::optional<long> n = wholeNumber(value.c_str());
    if (!n || *n < field.min || *n > field.max) return "outside the range a commit writes, " + writtenRange(field);
  }
  // strtod is used without an end check because canonical has already validated the text. A ratio
  // of "0.00" is carried but cannot be written.
  if (field.kind == Kind::Ratio && std::strtod(value.c_str(), nullptr) <= 0) {
    return "outside the range a commit writes, " + writtenRange(field);
  }
  return {};
}

// Gives each KeyState the word that reports use for it, and an empty string for any value outside
// them.
const char* keyStateName(KeyState state) {
  switch (state) {
    case KeyState::Planned: return "planned";
    case KeyState::Written: return "written";
    case KeyState::NotApplied: return "not applied";
    case KeyState::NotWritten: return "not written";
    case KeyState::Unknown: return "unknown";
    case KeyState::Pending: return "pending";
    case KeyState::Refused: return "refused";
    case KeyState::NotReadBack: return "not read back";
  }
  return "";
}

// Channels reported as written and applied come straight from the progress set, including any that
// no change names. The begun and never-begun groups come only from sections the changes touch.
std::string CommitResult::account() const {
  if (!written) return "nothing was written";
  const CommitProgress& done = progress;
  const std::set<int>&begun = done.channelsBegun, &applied = done.channelsApplied;
  const std::set<int>&streamsBegun = done.streamsBegun, &streamsApplied = done.streamsApplied;
  const bool networkBegun = done.networkBegun, networkWritten = done.networkWritten;
  std::set<int> channels, streams;
  bool network = false;
  for (const Difference& d : changes) {
    if (d.key.section == Section::Channel) channels.insert(d.key.index);
    if (d.key.section == Section::Stream) streams.insert(d.key.index);
    if (d.key.section == Section::Network) network = true;
  }
  auto listed = [](const char* what, const std::set<int>& numbers, const char* state) {
    if (numbers.empty()) return std::string();
    std::string text = std::string(what) + (numbers.size() > 1 ? "s" : "");
    for (int n : numbers) text += " " + std::to_string(n);
    return text + " " + state + "; ";
  };
  std::set<int> partly, untouched, streamsPartly, streamsUntouched;
  for (int n : channels) {
    if (!applied.count(n)) (begun.count(n) ? partly : untouched).insert(n);
  }
  for (int n : streams) {
    if (!streamsApplied.count(n)) (streamsBegun.count(n) ? streamsPartly : streamsUntouched).insert(n);
  }
  std::string text = "commit: ";
  text += listed("channel", applied, "written and applied");
  text += listed("channel", partly, "begun, not applied");
  text += listed("channel", untouched, "not written");
  text += listed("streaming record", streamsApplied, "written and applied");
  text += listed("streaming record", streamsPartly, "begun, not applied");
  text += listed("streaming record", streamsUntouched, "not written");
  if (network || completesPendingNetwork) {
    if (boardReset) {
      text += "network blocks taken by the board reset; ";
    } else if (networkWritten || completesPendingNetwork) {
      text += "network blocks written, the board not reset (it keeps its addresses); ";
    } else if (networkBegun) {
      text += "network blocks begun, the board not reset (it keeps its addresses); ";
    } else if (!networkLeftOut) {
      text += "network blocks not written; ";
    }
  }
  // Network blocks written without a board reset leave the commit unfinished unless they were left
  // out.
  const bool finished = partly.empty() && untouched.empty() && streamsPartly.empty() && streamsUntouched.empty() &&
                        (!(network || completesPendingNetwork) || boardReset || networkLeftOut);
  return text + (finished ? "everything was written and taken" : "run the commit again to complete it");
}

namespace {

Document parsed(const std::string& text, const std::string& path) {
  // A first non-blank '{' selects JSON. Anything else, including empty text, is read as the text
  // form.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '{') return parseJson(text, path);
  return parseText(text, path);
}

Document readWhole(const std::string& path) {
  std::string text;
  // "-" reads standard input with read on descriptor 0, and retries when a signal interrupts the
  // call.
  if (path == "-") {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      // A directory, a closed descriptor: an error, never an empty document.
      if (n < 0) refuse("standard input", 0, std::string("cannot be read: ") + std::strerror(errno));
      text.append(buffer, static_cast<std::size_t>(n));
      // The size is checked after each chunk, so at most one buffer beyond the limit is held
      // before the refusal.
      if (text.size() > kMaxConfigFileBytes) refuse(path, 0, "larger than 65536 bytes, not read");
    }
    // Blank standard input is refused. An empty named file, by contrast, parses as a document with
    // no keys.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) refuse("standard input", 0, "empty: no document");
  } else {
    std::FILE* f = nullptr;
    try {
      // openConfigFile's ConfigRefused is turned into a document refusal with the same problem
      // text.
      f = openConfigFile(path.c_str());
    } catch (const ConfigRefused& r) {
      refuse(path, 0, r.problem);
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      text.append(buffer, n);
      if (text.size() > kMaxConfigFileBytes) {
        // The file is closed before refuse throws, since the throw leaves this function.
        std::fclose(f);
        refuse(path, 0, "larger than 65536 bytes, not read");
      }
    }
    std::fclose(f);
  }
  return parsed(text, path);
}

// Turns a DocumentRefused thrown anywhere in parse into a Stop in the result, leaving value
// default-built. Other exceptions pass through.
template <typename Parse>
Result<Document> refusedOr(Parse parse) {
  Result<Document> r;
  try {
    r.value = parse();
  } catch (const DocumentRefused& e) {
    r.stops.push_back(Stop::fileRefused(e.path, e.line, e.problem));
  }
  return r;
}

}  // namespace

Result<Document> parseDocument(const std::string& text, const std::string& path) {
  return refusedOr([&] { return parsed(text, path); });
}

Result<Document> readDocument(const std::string& path) {
  return refusedOr([&] { return readWhole(path); });
}

// Writes a legend built from the field table, then the [chassis] section, then each section
// holding keys with its facts as comments. parseText reads the output back, skipping the # lines.
std::string documentText(const Document& d, const std::string& heading) {
  std::string out = "# " + heading + "\n#\n# Keys (a file may hold any of them; only those it holds are compared and written; a range\n"
                    "# is what a commit writes):\n";
  // The initial value of last does not matter: firstSection forces the first heading.
  Section last = Section::Stream;
  bool firstSection = true;
  for (const Field& f : fields()) {
    if (firstSection || f.section != last) {
      out += std::string("#  [") + sectionName(f.section) + (f.section == Section::Network ? "]" : " 0-15]") + "\n";
      last = f.section;
      firstSection = false;
    }
    char line[200];
    // The line buffer holds 200 bytes; snprintf cuts a longer legend line short instead of
    // overflowing.
    std::snprintf(line, sizeof line, "#    %-15s %s%s\n", f.name, f.meaning, acceptedRange(f).c_str());
    out += line;
  }
  out += "# Lines starting with # are comments: read-only facts are shown so and never written.\n";
  if (!d.chassisFacts.empty()) out += "# " + d.chassisFacts + "\n";
  if (!d.origin.empty() || !d.incomplete.empty()) {
    out += "\n[chassis]\n# the chassis this was read from: its network keys are written only there\n";
    if (!d.origin.empty()) out += "mac = " + d.origin + "\n";
    if (!d.incomplete.empty()) {
      out += "# not read, so a commit refuses this document: check it out again\nincomplete = ";
      for (std::size_t i = 0; i < d.incomplete.size(); ++i) out += (i ? ", " : "") + d.incomplete[i];
      out += "\n";
    }
  }
  bool open = false;
  // The null field is never read: open is false, so the first key always opens a header.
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
  for (const auto& [key, value] : d.values) {
    // A new header is written whenever the section or index changes, so this relies on values
    // iterating keys grouped by section and index.
    if (!open || key.section != current.section || key.index != current.index) {
      header(key.section, key.index);
      shown[{key.section, key.index}] = true;
      current = key;
      open = true;
    }
    out += std::string(key.field->name) + " = " + value.text + "\n";
  }
  // Only channel facts are shown for sections without keys. A stream whose facts are known but
  // that holds no key is not shown.
  for (const auto& [index, fact] : d.channelFacts) {
    if (!shown.count({Section::Channel, index})) out += "\n# [channel " + std::to_string(index) + "]: " + fact + "\n";
  }
  return out;
}

std::string documentJson(const Document& d) {
  json j = json::object();
  // Turns canonical text back into JSON types: a flag becomes a boolean, a number an integer, and
  // a ratio a double. Addresses, choices and names stay strings.
  auto value = [](const Field& f, const std::string& text) -> json {
    switch (f.kind) {
      case Kind::Flag: return text == "1";
      case Kind::Number: return std::stol(text);
      case Kind::Ratio: return std::stod(text);
      default: return text;
    }
  };
  for (const auto& [key, v] : d.values) {
    const json converted = value(*key.field, v.text);
    if (key.section == Section::Network) {
      j["network"][key.field->name] = converted;
    } else {
      j[key.section == Section::Channel ? "channels" : "streams"][std::to_string(key.index)][key.field->name] = converted;
    }
  }
  if (!d.origin.empty()) j["chassis"]["mac"] = d.origin;
  if (!d.incomplete.empty()) j["chassis"]["incomplete"] = d.incomplete;
  // These "facts" members are what parseJson skips, so the output reads back.
  for (const auto& [index, fact] : d.channelFacts) j["channels"][std::to_string(index)]["facts"] = fact;
  for (const auto& [index, fact] : d.streamFacts) j["streams"][std::to_string(index)]["facts"] = fact;
  if (!d.chassisFacts.empty()) j["facts"] = d.chassisFacts;
  // The replace handler puts U+FFFD in place of invalid UTF-8 in facts instead of throwing from
  // dump.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string documentSchema() {
  auto fieldSchema = [](const Field& f) -> json {
    json j;
    switch (f.kind) {
      case Kind::Flag: j = {{"type", "boolean"}}; break;
      // The bounds are the slot range, as canonical accepts, not the range a commit writes.
      case Kind::Number: j = {{"type", "integer"}, {"minimum", f.holdMin}, {"maximum", f.holdMax}}; break;
      case Kind::Address: j = {{"$ref", "#/$defs/address"}}; break;
      case Kind::Choice: j = {{"enum", std::vector<const char*>(f.choices.begin(), f.choices.end())}}; break;
      // The pattern matches what canonical accepts: no control characters, and no blank at either
      // end.
      case Kind::Text: j = {{"type", "string"}, {"minLength", 1}, {"maxLength", f.max}, {"pattern", "^([^ \\u0000-\\u001f\\u007f-\\u009f]([^\\u0000-\\u001f\\u007f-\\u009f]*[^ \\u0000-\\u001f\\u007f-\\u009f])?)?$"}}; break;
      case Kind::Ratio: j = {{"type", "number"}, {"minimum", 0}}; break;
    }
    j["description"] = f.meaning;
    return j;
  };
  auto section = [&](Section s) {
    json properties = json::object();
    for (const Field& f : fields()) {
      if (f.section == s) properties[f.name] = fieldSchema(f);
    }
    // Only channel and stream sections may carry facts; network keys have none.
    if (s != Section::Network) properties["facts"] = {{"type", "string"}, {"description", "read-only facts, never written"}};
    return json{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
  };
  auto numbered = [](const char* what) {
    return json{{"type", "object"},
                {"patternProperties", {{"^([0-9]|1[0-5])$", {{"$ref", std::string("#/$defs/") + what}}}}},
                {"additionalProperties", false}};
  };
  json j = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"title", "Chassis document"},
      {"description", "A chassis's configuration, or the part of it a document manages: QVRNetConfigurationTool "
                      "--checkout --json writes it, --diff and --commit read it."},
      {"type", "object"},
      {"properties",
       {{"network", {{"$ref", "#/$defs/network"}}},
        {"channels", numbered("channel")},
        {"streams", numbered("stream")},
        {"chassis",
         {{"type", "object"},
          {"description", "the chassis this document was checked out from, and what its checkout could not read"},
          {"properties",
           {{"mac", {{"type", "string"}, {"pattern", "^[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}$"}}},
            {"incomplete", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
          {"additionalProperties", false}}},
        {"facts", {{"type", "string"}}}}},
      {"additionalProperties", false},
      {"$defs",
       {{"address", {{"type", "string"}, {"pattern", "^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"}}},
        {"network", section(Section::Network)},
        {"channel", section(Section::Channel)},
        {"stream", section(Section::Stream)}}},
  };
  return j.dump(2) + "\n";
}

// Only keys the file holds are compared; keys held only by the chassis are never reported. A key
// the chassis lacks compares against an empty string and so always differs. Both sides hold
// canonical text, so plain string comparison decides.
std::vector<Difference> differences(const Document& chassis, const Document& file) {
  std::vector<Difference> out;
  for (const auto& [key, value] : file.values) {
    const auto at = chassis.values.find(key);
    const std::string held = at == chassis.values.end() ? std::string() : at->second.text;
    if (held != value.text) out.push_back({key, held, value.text});
  }
  return out;
}

}  // namespace doc
}  // namespace v1
}  // namespace qvr
