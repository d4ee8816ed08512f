// The chassis document against a chassis: checkout (read what a document holds from the
// chassis, as one snapshot), and commit (plan the keys that differ, write them under the same
// hold, and keep a journal of what was done, from which the account of the run is made).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "intent/intent_journal.h"
#include "qvr/document.h"
#include "qvr/reports.h"
#include "qvr/device.h"
#include "qvr/settings.h"
#include "transport/transport.h"

namespace qvr::detail {

// Which parts of a chassis a checkout reads.
struct DocumentParts {
  bool network = true;
  bool streams = true;
  std::set<int> channels{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // The parts a document manages: those it holds a key of.
  static DocumentParts of(const qvr::doc::Document& document);
};

// Reads parts of the chassis at ip:port (found as how says) into a document, under one hold
// of the main board and every card it reads through, with its read-only facts and the MAC of
// the chassis. What could not be read is named in the document's incomplete list (the
// channels of an absent card hold no key, only the fact, and are not missing). Ends as the
// link's stops say (busy, unreachable, interrupted) with nothing read.
// The units this host's intent journal (in intentFolder; empty: none) holds unfinished for
// the chassis are named in the document's unfinished list.
qvr::doc::Document checkoutChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                                   const DocumentParts& parts, const std::string& intentFolder);

// What a commit found it cannot write before anything was sent (the chassis's state makes a
// key of the document meaningless, such as an advanced value for a channel in auto mode).
struct CommitRefused {
  std::string key;
  std::string problem;
};
using CommitResult = qvr::doc::CommitResult;

struct CommitSettings {
  bool dryRun = false;       // say what would be written, and write nothing
  bool withNetwork = false;  // write the network keys of another chassis's document too
  std::string intentFolder;  // where the intent journal lives (empty: none kept)
};

// The plan of a commit: what the document asks of the chassis as it was read (pure).
struct CommitPlan {
  std::vector<qvr::doc::Difference> changes;
  std::vector<std::pair<int, qvr::ChannelSettings>> channels;  // each changed channel once
  std::vector<qvr::StreamingConfigSection> streams;           // each changed record once
  std::optional<qvr::NetworkConfig> network;                  // the four blocks, when a key changed
  bool completesPendingNetwork = false;  // no key changed, the board holds blocks it has not taken
  bool networkLeftOut = false;
  std::vector<qvr::doc::SectionAt> notRead;      // sections of the document the chassis could not be read for
  std::optional<CommitRefused> refused;  // the document cannot be written as it is
};
CommitPlan planCommit(const qvr::doc::Document& chassis, const qvr::doc::Document& document, bool withNetwork);

// What --diff shows, exactly what a commit of the document with the same options would write:
// the keys of document that the chassis (a checkout of what the document manages) holds
// otherwise, leaving out the sections it could not read and another chassis's network.
struct Comparison {
  std::vector<qvr::doc::Difference> differences;
  std::vector<qvr::doc::SectionAt> notRead;
  bool networkLeftOut = false;
  bool completesPendingNetwork = false;  // the board holds blocks it has not taken: a commit resets it
};
Comparison compareForCommit(const qvr::doc::Document& chassis, const qvr::doc::Document& document, bool withNetwork);

// A document refused whole before anything is sent: incomplete, or contradicting itself
// (an advanced value with output = auto); nothing when it may be committed.
std::optional<CommitRefused> refusedDocument(const qvr::doc::Document& document);

// Reads the chassis, plans, writes what differs and reads it back, all under one hold: each
// changed channel written and applied whole (the four cards at once), each changed streaming
// record, then the network blocks, and after the hold the board reset (only when all four
// held what the document says). Every step goes into result's journal as it happens, and the
// keys' states and the account come from it. A dry run plans and writes nothing. Throws
// CommitRefused before any write; otherwise what ended the run early, if anything did.
std::optional<qvr::Stop> commitDocument(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                                        const qvr::doc::Document& document, const CommitSettings& settings,
                                        CommitResult& result);

// Before a channel write or a configuration file: the units this host's intent journal holds
// unfinished for the chassis at ip:port, written again whole under their own hold (the
// network's only when withNetwork: its board reset moves the chassis away from the run that
// follows). Their names; nothing is sent when there are none.
std::vector<qvr::doc::SectionAt> completeUnfinishedAt(DeviceLink& link, const char* ip, std::uint16_t port,
                                                      const std::string& intentFolder, bool withNetwork);

// The document's section a journal unit writes.
inline qvr::doc::SectionAt sectionOf(const IntentUnit& u) {
  using S = qvr::doc::SectionAt;
  switch (u.kind) {
    case IntentUnit::Kind::Channel: return S::channel(u.index);
    case IntentUnit::Kind::Stream: return S::stream(u.index);
    case IntentUnit::Kind::Network: break;
  }
  return S::network();
}

// One unit of a channel write, noted in the intent journal at ip:port before its first write
// and cleared once the channel took it and was read back.
// The intent journal of the run: a unit recorded before its first write, cleared once the
// chassis took it; a journal that cannot be written is said once, and the run goes on.
class Intents {
 public:
  Intents(IntentJournal& journal, DeviceLink& link) : journal_(journal), link_(link) {}
  void begin(const IntentUnit& unit) {
    if (journal_.begin(unit) || warned_.test_and_set()) return;
    std::lock_guard guard(lock_);
    link_.warnings.push_back("intent journal: " + journal_.problem() +
                             "; a run that dies before the chassis takes what it wrote leaves no note of it");
  }
  void end(const IntentUnit& unit) { journal_.end(unit); }

 private:
  IntentJournal& journal_;
  DeviceLink& link_;
  std::mutex lock_;
  std::atomic_flag warned_;
};

// The chassis at a glance: its discovery reply and lamp word without exclusive access, then
// under one hold of the main board and the present cards each present channel's report (the
// four cards at once) and the streaming records. Filled as far as it got when the run ends
// early (ChassisBusy, a chassis that stops answering). Whether the hold was granted.
// what.configuration: each channel's whole report and the streaming records; else each
// channel's input alone (and its MAC, with what.macs).
bool readHealth(DeviceLink& link, const char* ip, std::uint16_t port, qvr::HealthRead what, qvr::ChassisHealth& health);

}  // namespace qvr::detail
