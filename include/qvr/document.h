// The chassis document: a chassis's whole configuration, or the part of it a file manages, as
// keys and values. One schema for the text file and JSON: the network ports, the sixteen
// channel blocks and the sixteen streaming records, each key with its range, plus read-only
// facts (input formats, MACs, lamps, absent cards) that are shown and never written.
#pragma once

#include <compare>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvr {
inline namespace v1 {
namespace doc {

enum class Section { Network, Channel, Stream };

enum class Kind {
  Flag,     // 0 or 1 (true or false in JSON)
  Number,   // a whole number in [min, max]
  Address,  // a dotted IPv4 address
  Choice,   // one of the words, or its position as a number
  Text,     // the program name: at most 15 bytes, no control characters
  Ratio,    // a decimal number above 0, two decimals kept
};

struct Field {
  Section section;
  const char* name;
  Kind kind;
  long min = 0, max = 0;
  std::vector<const char*> choices;
  const char* synonym = nullptr;  // the key of the -u and -U files
  const char* meaning = "";
};

// Every key of the document, in the order a document lists them.
const std::vector<Field>& fields();
// The field of section named name (or its synonym); nullptr when there is none.
const Field* findField(Section section, const std::string& name);

// A key: its section, the channel or record number (0 for the network), and its field.
struct Key {
  Section section;
  int index;
  const Field* field;
  auto operator<=>(const Key& other) const {
    if (auto c = section <=> other.section; c != 0) return c;
    if (auto c = index <=> other.index; c != 0) return c;
    return field <=> other.field;
  }
  bool operator==(const Key& other) const = default;
};
// "channel 5 program_number", "network port_100m".
std::string keyName(const Key& key);

// A value in its one written form ("1", "239.1.1.5", "main", "1.25"), and the line it came from
// in a file (0 when it was read from a chassis).
struct Value {
  std::string text;
  int line = 0;
};

struct Document {
  std::map<Key, Value> values;
  // Read-only facts, per channel and per streaming record, and of the chassis.
  std::map<int, std::string> channelFacts, streamFacts;
  std::string chassisFacts;
  // The value of key, when the document holds it.
  const Value* find(Section section, int index, const char* name) const;
};

// The written form of raw for field, or nothing (and problem says why).
std::optional<std::string> canonical(const Field& field, const std::string& raw, std::string& problem);

// A document that was not accepted: where and why ("path:line: key: problem").
struct DocumentRefused {
  std::string path;
  int line = 0;
  std::string problem;
};

// Reads a document from its text: JSON when its first non-blank character is '{', else the
// INI-style text form (which takes the -u and -U files as they are). Throws DocumentRefused.
Document parseDocument(const std::string& text, const std::string& path);
// Reads and parses the file at path ("-": standard input), with the configuration files'
// checks on what may be read. Throws DocumentRefused.
Document readDocument(const std::string& path);

// The text form, with a legend of every key's meaning and values, and the facts as comments.
std::string documentText(const Document& document, const std::string& heading);
// The JSON form.
std::string documentJson(const Document& document);
// The JSON Schema of the JSON form, made from the table of keys (schema/ holds a copy).
std::string documentSchema();

// One key on which two documents differ: its value in each (empty when one lacks it).
struct Difference {
  Key key;
  std::string chassis, file;
};
// The keys of file that chassis holds otherwise (or lacks).
std::vector<Difference> differences(const Document& chassis, const Document& file);

// A run's JSON document (action, device, errors) with a list of differences added under
// name, each {"key", "chassis", "file"}; and, when given, those still differing after a
// commit under "notApplied", whether it was a dry run, and whether writing began.
std::string withDifferences(const std::string& runDocument, const char* name, const std::vector<Difference>& list,
                            const std::vector<Difference>* left = nullptr, const bool* dryRun = nullptr,
                            const bool* written = nullptr);

// What a commit found and did: every key that differed (written, or in a dry run not), and
// those that read back otherwise afterwards.
struct CommitResult {
  std::vector<Difference> changes;
  std::vector<Difference> left;
  bool written = false;  // writing began (not a dry run, changes found, the hold granted)
};

}  // namespace doc
}  // namespace v1
}  // namespace qvr
