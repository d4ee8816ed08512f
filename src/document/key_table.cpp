// The chassis document's table of keys: each key's kind, range, synonym and meaning, the
// canonical form of a value, and the comparison of two documents.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>

#include <array>
#include <span>

#include "config/config_lines.h"
#include "document/document_forms.h"
#include "protocol/channel_block.h"
#include "qvr/reports.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace qvr {
inline namespace v1 {
namespace doc {

namespace {

namespace ch = qvr::channel;

// A field of the generated list: its section and name from there, the rest from the table.
constexpr Field described(FieldId id, Kind kind, long min, long max, std::span<const char* const> choices,
                          const char* synonym, const char* meaning, long holdMin = 0, long holdMax = 0) {
  // The id indexes the generated section and name lists, so it must be below kFieldCount.
  const auto i = static_cast<std::size_t>(id);
  return Field{id, kFieldSections[i], kFieldNames[i], kind, min, max, choices, synonym, meaning, holdMin, holdMax};
}
// A number written within r; hold is what its slot can hold (a checkout carries any of it).
constexpr Field number(FieldId id, ch::FieldRange r, const char* synonym, const char* meaning, ch::FieldRange hold = {-1, -1}) {
  // {-1, -1} means no hold was given: the hold then equals r, so a checkout accepts exactly the
  // range a commit writes.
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
  // The range is the index of each word. Example: the four output words give 0-3.
  const long last = static_cast<long>(words.size()) - 1;
  return described(id, Kind::Choice, 0, last, words, synonym, meaning);
}

constexpr const char* kOutputWords[] = {"auto", "preset", "advanced", "unset"};
constexpr const char* kProfileWords[] = {"high", "main"};
constexpr const char* kProtocolWords[] = {"udp", "rtp"};

// The network ports take any 16-bit value.
constexpr ch::FieldRange kPort{0, 65535};
// What the channel block's slots can hold, beyond what a commit writes.
constexpr ch::FieldRange kByteSlot{0, 255};
constexpr ch::FieldRange kPresetSlot{1, 255};  // 0 is not a preset: the output is then advanced or unset
constexpr ch::FieldRange kWordSlot{0, 65535};
constexpr ch::FieldRange kLevelSlot{-ch::kProfileMainBase, 65535};  // the shared slot less its profile's base

// The table, in the generated list's order (checked as it compiles): constant data, made
// before the program runs.
using F = FieldId;
// kFields is indexed by FieldId, which field() relies on; the static_assert below keeps each entry
// at its id's position.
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
constexpr bool inListOrder() {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (static_cast<std::size_t>(kFields[i].id) != i) return false;
  }
  return true;
}
static_assert(inListOrder(), "the table of fields follows QVR_DOCUMENT_FIELDS");

// The values a commit writes into field, from the table: what the legend states and every
// refusal names.
std::string writtenRange(const Field& field) {
  // Flags, addresses and choices give an empty range, so acceptedRange adds nothing for them.
  // Example: the name field, with max 15, gives "1-15 bytes".
  switch (field.kind) {
    case Kind::Number: return std::to_string(field.min) + "-" + std::to_string(field.max);
    case Kind::Ratio: return "above 0";
    case Kind::Text: return "1-" + std::to_string(field.max) + " bytes";
    default: return {};
  }
}

}  // namespace

namespace forms {

const char* sectionName(Section s) {
  switch (s) {
    case Section::Network: return "network";
    case Section::Channel: return "channel";
    case Section::Stream: return "stream";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Spaces, tabs and carriage returns are stripped from both ends; an empty or all-blank string
// gives "". Newlines are not stripped.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}


// Walks the text one UTF-8 sequence at a time: the lead byte fixes the length and the leading
// bits, and each continuation byte adds six more bits. Empty text passes.
bool utf8WithoutControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t length = 0;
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
      // A stray continuation byte or a lead byte of five or more bytes is refused.
      return false;
    }
    // A sequence cut off at the end of the text is refused.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    // kLeast is indexed by length, so overlong encodings fail. Example: C0 80 decodes to 0, below
    // 0x80, so it is refused. Surrogates and values above 0x10FFFF fail too.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // The C0 and C1 controls and DEL are refused, so tab and newline fail as well.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += length;
  }
  return true;
}


// Example: a port gives ", 0-65535", ready to append to a message; kinds with no range add
// nothing.
std::string acceptedRange(const Field& field) {
  const std::string range = writtenRange(field);
  return range.empty() ? range : ", " + range;
}

}  // namespace forms

using forms::lower;
using forms::sectionName;

std::span<const Field> fields() { return kFields; }

// Valid for any id because the table follows the list's order.
const Field& field(FieldId id) { return fields()[static_cast<std::size_t>(id)]; }

// A linear search within the section: the name must equal the field's name or its synonym exactly,
// case included, and the first match wins. Returns nullptr when nothing matches.
const Field* findField(Section section, const std::string& name) {
  for (const Field& f : fields()) {
    if (f.section != section) continue;
    if (name == f.name || (f.synonym != nullptr && name == f.synonym)) return &f;
  }
  return nullptr;
}

std::string keyName(const Key& key) {
  std::string s = sectionName(key.section);
  // Network keys carry no index; channel and stream keys read as the section, the index, then the
  // field's name.
  if (key.section != Section::Network) s += " " + std::to_string(key.index);
  return s + " " + key.field->name;
}

std::string SectionAt::name() const {
  if (section == Section::Network) return "network";
  // A stream section with a negative index stands for all streams at once.
  if (section == Section::Stream && index < 0) return "streams";
  return std::string(section == Section::Channel ? "channel " : "stream ") + std::to_string(index);
}

// The inverse of name(): it accepts "network", "streams", and "channel " or "stream " followed by
// one or two digits below kChannelCount. Leading zeros pass, so "channel 07" gives 7.
std::optional<SectionAt> SectionAt::parse(const std::string& name) {
  if (name == "network") return network();
  if (name == "streams") return streams();
  for (const SectionAt kind : {channel(0), stream(0)}) {
    // Dropping the last character of "channel 0" or "stream 0" leaves the prefix with its blank.
    const std::string prefix = kind.name().substr(0, kind.name().size() - 1);  // "channel ", "stream "
    // The length test allows only one or two digits after the prefix, so n cannot overflow. A name
    // that fails it tries the next prefix, then yields nullopt.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    int n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
      // A non-digit after a matching prefix ends the parse at once.
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = 10 * n + (name[i] - '0');
    }
    if (n >= kChannelCount) return std::nullopt;
    return SectionAt{kind.section, n};
  }
  return std::nullopt;
}

std::string sectionList(const std::vector<SectionAt>& sections) {
  std::string text;
  // Names are joined with ", "; an empty list gives "".
  for (const SectionAt& s : sections) text += (text.empty() ? "" : ", ") + s.name();
  return text;
}

const Value* Document::find(FieldId id, int index) const {
  const auto at = values.find(Key::of(id, index));
  // nullptr when the document holds no value for that key.
  return at == values.end() ? nullptr : &at->second;
}

namespace {

// Returns the one spelling a document stores for raw, or nullopt with problem saying why. Equal
// values then compare equal as text in differences().
std::optional<std::string> canonicalOf(const Field& field, const std::string& raw, std::string& problem) {
  switch (field.kind) {
    case Kind::Flag: {
      const std::string word = lower(raw);
      // Case is ignored, so "TRUE" and "True" both give "1".
      if (word == "true") return "1";
      if (word == "false") return "0";
      const std::optional<long> n = wholeNumber(raw.c_str());
      if (n && (*n == 0 || *n == 1)) return std::to_string(*n);
      problem = "expected 0 or 1";
      return std::nullopt;
    }
    case Kind::Number: {
      const std::optional<long> n = wholeNumber(raw.c_str());
      // The value is accepted across what the slot can hold, so a value the chassis holds outside
      // the written range still reads back. The refusal names only the written range, and
      // unwritable() catches values between the two.
      if (n && *n >= field.holdMin && *n <= field.holdMax) return std::to_string(*n);
      problem = "expected a whole number " + std::to_string(field.min) + "-" + std::to_string(field.max);
      return std::nullopt;
    }
    case Kind::Address: {
      qvr::Ipv4 address;
      // The stored text comes from the four parsed bytes, not from raw's spelling.
      if (dottedAddress(raw.c_str(), address.bytes.data())) return address.text();
      problem = "not a dotted address of four numbers 0-255";
      return std::nullopt;
    }
    case Kind::Choice: {
      const std::string word = lower(raw);
      for (const char* c : field.choices) {
        // Words are matched case-insensitively and stored in the table's lower case.
        if (word == c) return std::string(c);
      }
      const std::optional<long> n = wholeNumber(raw.c_str());
      // An index also names a word. Example: "1" for the protocol gives "rtp".
      if (n && *n >= 0 && *n < static_cast<long>(field.choices.size())) return std::string(field.choices[*n]);
      problem = "expected one of";
      for (std::size_t i = 0; i < field.choices.size(); ++i) problem += (i ? ", " : " ") + std::string(field.choices[i]);
      return std::nullopt;
    }
    case Kind::Text: {
      // The checks run in order: empty, too long, encoding, then blanks. Length counts bytes, so
      // 15 bytes hold fewer multibyte characters.
      if (raw.empty()) {
        problem = "empty: a name is at least one byte";
        return std::nullopt;
      }
      if (raw.size() > static_cast<std::size_t>(field.max)) {
        problem = "longer than " + std::to_string(field.max) + " bytes";
        return std::nullopt;
      }
      if (!forms::utf8WithoutControls(raw)) {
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
      char text[16];
      // Sixteen bytes hold the longest result, "100.00".
      std::snprintf(text, sizeof text, "%.2f", v);
      return std::string(text);
    }
  }
  return std::nullopt;
}

}  // namespace

Canonical canonical(const Field& field, const std::string& raw) {
  Canonical c;
  // c.value is empty exactly when canonicalOf set a problem.
  c.value = canonicalOf(field, raw, c.problem);
  return c;
}

// Returns the reason a canonical value would not be written by a commit, or "" when it would. Only
// numbers and ratios are checked, so values of every other kind pass.
std::string unwritable(const Field& field, const std::string& value) {
  if (field.kind == Kind::Number) {
    const std::optional<long> n = wholeNumber(value.c_str());
    if (!n || *n < field.min || *n > field.max) return "outside the range a commit writes, " + writtenRange(field);
  }
  // A ratio of "0.00", as read from a chassis, gets a reason here.
  if (field.kind == Kind::Ratio && std::strtod(value.c_str(), nullptr) <= 0) {
    return "outside the range a commit writes, " + writtenRange(field);
  }
  return {};
}


// Only keys the file names are compared, in the order of file.values; chassis keys the file leaves
// out are ignored. A key the chassis lacks compares as "", so it counts as a difference.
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
