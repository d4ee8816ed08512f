// The chassis document: a chassis's whole configuration, or the part of it a file manages, as
// keys and values. One schema for the text file and JSON: the network ports, the sixteen
// channel blocks and the sixteen streaming records, each key with its range, plus read-only
// facts (input formats, MACs, lamps, absent cards) that are shown and never written.
#pragma once

#include <compare>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qvr/device.h"
#include "qvr/fields.h"

namespace qvr {
inline namespace v1 {
namespace doc {

enum class Kind {
  Flag,     // 0 or 1 (true or false in JSON)
  Number,   // a whole number in [min, max]
  Address,  // a dotted IPv4 address
  Choice,   // one of the words, or its position as a number
  Text,     // the program name: at most 15 bytes, no control characters
  Ratio,    // a decimal number above 0, two decimals kept
};

struct Field {
  FieldId id;
  Section section;
  const char* name;
  Kind kind;
  long min = 0, max = 0;  // what a commit writes (Number: the range; Text: the longest)
  std::span<const char* const> choices;
  const char* synonym = nullptr;  // the key of the -u and -U files
  const char* meaning = "";
  // What the chassis's slot can hold (Number): a checkout carries any of it, and a commit
  // keeps a value outside [min, max] while it is unchanged, but never writes one.
  long holdMin = 0, holdMax = 0;
};

// Every key of the document, in the order a document lists them (position = FieldId).
std::span<const Field> fields();
const Field& field(FieldId id);
// The field of section named name (or its synonym), as a file gives it; nullptr when there
// is none.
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
  // The key of id in channel or streaming record index (0 for the network).
  static Key of(FieldId id, int index = 0) {
    const Field& f = ::qvr::doc::field(id);
    return Key{f.section, index, &f};
  }
  bool is(FieldId id) const { return field->id == id; }
};
// "channel 5 program_number", "network port_100m".
std::string keyName(const Key& key);

// One section of a document: the network, a channel or a streaming record (index -1: every
// record at once, as a checkout that could not read the streaming table names it).
struct SectionAt {
  Section section = Section::Network;
  int index = 0;  // 0 for the network
  static SectionAt of(const Key& key) { return {key.section, key.section == Section::Network ? 0 : key.index}; }
  static SectionAt network() { return {Section::Network, 0}; }
  static SectionAt channel(int n) { return {Section::Channel, n}; }
  static SectionAt stream(int n) { return {Section::Stream, n}; }
  static SectionAt streams() { return {Section::Stream, -1}; }
  // "network", "channel 5", "stream 3", "streams".
  std::string name() const;
  // The section a name gives, as name() writes it; nothing for any other text.
  static std::optional<SectionAt> parse(const std::string& name);
  auto operator<=>(const SectionAt&) const = default;
};
// Sections as one line: "network, channel 5".
std::string sectionList(const std::vector<SectionAt>& sections);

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
  // The chassis a checkout read ([chassis] mac): the MAC its main board gives in its
  // discovery answer, as discovery, the exporter and the inventory name it. A commit writes
  // the network keys only to that chassis (or when told to). Empty: written by hand. A
  // document of an older checkout names its chassis by the MAC of the chassis's lowest
  // channel: a commit takes that as this chassis too (channelMacs).
  std::string origin;
  // The MACs of the channels a checkout read (not printed).
  std::set<std::string> channelMacs;
  // The units an earlier run wrote and the chassis has not taken, by this host's intent
  // journal ([chassis] unfinished: "channel 5", "stream 3", "network"): a fact; the next
  // commit, channel write or configuration file completes them.
  std::vector<SectionAt> unfinished;
  // The sections a checkout could not read ([chassis] incomplete): a commit refuses the
  // document, as its silence on them would not mean "as the chassis holds them".
  std::vector<SectionAt> incomplete;
  // The chassis answers at addresses other than its network blocks hold: blocks written
  // and not yet taken by a board reset (a fact; a commit of the network completes it).
  bool networkPending = false;
  // The value of id in channel or record index (0 for the network), when the document holds it.
  const Value* find(FieldId id, int index = 0) const;
};

// A value's written form, or why it has none.
struct Canonical {
  std::optional<std::string> value;
  std::string problem;  // when value is empty
};
// The written form of raw for field. Values the chassis can hold but a commit would not write
// (program number 0, ratio 0.00) are accepted here.
Canonical canonical(const Field& field, const std::string& raw);
// Why a commit would not write value (canonical) into field: empty when it would.
std::string unwritable(const Field& field, const std::string& value);

// Reads a document from its text: JSON when its first non-blank character is '{', else the
// INI-style text form (which takes the -u and -U files as they are). One that is not
// accepted stops with Stop::Kind::FileRefused: path, line (0: none) and problem ("key:
// problem").
Result<Document> parseDocument(const std::string& text, const std::string& path);
// Reads and parses the file at path ("-": standard input), with the configuration files'
// checks on what may be read.
Result<Document> readDocument(const std::string& path);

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

// What became of one key a commit changes.
enum class KeyState {
  Planned,     // a dry run: would be written
  Written,     // written, and read back as the document says
  NotApplied,  // written, and read back otherwise
  NotReadBack, // written, and not read back: the read-back's replies were lost
  NotWritten,  // not written: the run stopped before its section
  Unknown,     // its section's writing began and the run stopped before it ended
  Pending,     // network: written and read back; the board has not taken it (no reset)
  Refused,     // not written: the document was refused before anything was sent (CommitResult::refusal)
};
const char* keyStateName(KeyState state);  // "written", "not applied", ...

// What a commit did, by section, as it happened: the channels and streaming records whose
// writing began and those written and taken (applied), the network blocks begun and written
// whole.
struct CommitProgress {
  std::set<int> channelsBegun, channelsApplied, streamsBegun, streamsApplied;
  std::set<int> channelsReadBack, streamsReadBack;  // applied, and read back after
  bool networkBegun = false, networkWritten = false;
};

// A network block that did not hold what was written ("1G netmask", "not written: ...").
struct BlockProblem {
  std::string block, problem;
};

// What a commit found and did: every key that differed (written, or in a dry run not), and
// those that read back otherwise afterwards. Made from the journal, whatever ended the run.
struct CommitResult {
  std::vector<Difference> changes;
  std::vector<Difference> left;          // changes not read back as the document says
  std::vector<KeyState> states;          // per change, in the order of changes
  bool written = false;                  // writing began (not a dry run, changes found, the hold granted)
  std::vector<SectionAt> notRead;        // sections the document names that could not be read: not compared
  bool networkLeftOut = false;           // another chassis's document: its network keys not written
  bool completesPendingNetwork = false;  // the chassis had not taken its network blocks: the reset completes them
  bool boardReset = false;               // the board reset was pulsed
  std::vector<BlockProblem> blockProblems;  // network blocks that did not hold what was written
  // Units an earlier run on this host left unfinished (its intent journal): written again
  // whole and taken ("channel 5", "stream 3", "network"); a dry run names them in unfinished.
  std::vector<SectionAt> completed, unfinished;
  // Why the document was refused before anything was sent ("channel 5 output: unset cannot be
  // written"): every change is then Refused. Empty when it was not.
  std::string refusal;
  CommitProgress progress;
  // The account of a run that stopped part-way: what was written and applied, what was not.
  std::string account() const;
};

}  // namespace doc
}  // namespace v1
}  // namespace qvr
