// A chassis read as one snapshot: the chassis found where the run was told to look, and the
// parts a document holds read under one hold into keys and facts. The checkout, the diff,
// the commit and the health read all start here.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "document/chassis_document.h"
#include "intent/intent_journal.h"
#include "qvr/document.h"
#include "qvr/reports.h"
#include "transport/transport.h"

namespace qvr::detail {

// The chassis as found: the entry of the address given, and the channels present.
struct Found {
  DeviceTable table;
  int entry = -1;  // in table, -1: none
  std::uint16_t present = 0;
  const NetInforEntry* entryOf() const { return entry < 0 ? nullptr : &table.Net_Infor[static_cast<std::size_t>(entry)]; }
};

// The chassis at ip:port as discovery (how) or the direct probes find it.
Found findThisChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how);
// The lowest channel present; -1 when none is.
int lowestPresent(std::uint16_t present);
// "02:5a:7e:00:00:01".
std::string macText(const std::array<std::uint8_t, 6>& mac);

// Channel n's report, read through cardLink from its block and input record taken whole; empty
// (only its number) when they could not be read.
qvr::ChannelReport channelReport(DeviceLink& cardLink, int n);

// A channel whose every value was read, and a streaming record's values that could be read,
// as keys and facts of d.
void putChannel(qvr::doc::Document& d, const qvr::ChannelReport& r);
void putStream(qvr::doc::Document& d, const qvr::StreamingTableRow& r);

// Reads parts of the chassis into d under the hold (held: the cards that granted theirs),
// naming what could not be read. withIdentity: the MAC of the lowest channel present too.
void readSnapshot(DeviceLink& link, const Found& found, const DocumentParts& parts, std::vector<int>& held,
                  bool withIdentity, qvr::doc::Document& d);

// The addresses ("ip:port") the chassis found answers at, the one asked first; its intent
// journal in folder (empty: none kept).
std::vector<std::string> addressesOf(const Found& found, const char* ip, std::uint16_t port);
IntentJournal intentJournalOf(const std::string& folder, const Found& found, const char* ip, std::uint16_t port);

// The cards a document's channels are on, present ones, ascending (with alsoChannel's, when
// it is one).
std::vector<int> cardsOf(const std::set<int>& channels, std::uint16_t present, int alsoChannel);

}  // namespace qvr::detail
