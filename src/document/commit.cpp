// The commit: the plan written under one hold, each unit whole (a channel's settings and its
// apply, a streaming record and its update, the network blocks and the board reset), every
// step in the journal as it happens, and the keys' states settled from it.
#include <algorithm>
#include <map>
#include <mutex>

#include "channel/channel.h"
#include "document/card_fanout.h"
#include "document/chassis_document.h"
#include "document/snapshot.h"
#include "mailbox/mailbox.h"
#include "network/network.h"
#include "streaming/streaming.h"
#include "transport/interruption.h"

namespace qvr::detail {

namespace {

namespace doc = qvr::doc;
using doc::Section;
using F = doc::FieldId;

// The keys' states, from the journal and the read-back; a dry run's, planned.
void settle(CommitResult& result, bool dryRun) {
  const doc::JournalSummary done = doc::summarize(result.journal);
  const std::set<int>&begun = done.channelsBegun, &applied = done.channelsApplied;
  const std::set<int>&streamsBegun = done.streamsBegun, &streamsApplied = done.streamsApplied;
  const bool networkBegun = done.networkBegun, networkWritten = done.networkWritten;
  result.boardReset = done.boardReset;
  auto left = [&](const doc::Difference& d) {
    return std::any_of(result.left.begin(), result.left.end(), [&](const doc::Difference& l) { return l.key == d.key; });
  };
  result.states.clear();
  for (const doc::Difference& d : result.changes) {
    using S = doc::KeyState;
    S state = S::NotWritten;
    if (dryRun) {
      result.states.push_back(S::Planned);
      continue;
    }
    switch (d.key.section) {
      case Section::Channel:
        state = applied.count(d.key.index) ? (left(d) ? S::NotApplied : S::Written)
                                           : begun.count(d.key.index) ? S::Unknown : S::NotWritten;
        break;
      case Section::Stream:
        state = streamsApplied.count(d.key.index) ? (left(d) ? S::NotApplied : S::Written)
                                                  : streamsBegun.count(d.key.index) ? S::Unknown : S::NotWritten;
        break;
      case Section::Network:
        state = left(d) ? S::NotApplied
                : result.boardReset ? S::Written
                : networkWritten ? S::Pending
                : networkBegun ? S::Unknown : S::NotWritten;
        break;
    }
    result.states.push_back(state);
  }
}

// Writes what plan says under the hold (held: every card it writes through), reading each
// section back; the journal says what was done as it is done.
void execute(DeviceLink& link, const Found& found, const CommitPlan& plan, std::vector<int>& held, CommitResult& result, std::mutex& journalLock) {
  auto journal = [&](doc::JournalEntry::Step step, int index) {
    std::lock_guard guard(journalLock);
    result.journal.push_back({step, index});
  };
  // Each changed channel written and applied whole (the four cards at once), then read back.
  std::map<int, std::vector<std::pair<int, const qvr::ChannelSettings*>>> byCard;
  for (const auto& [n, settings] : plan.channels) byCard[n / 4].emplace_back(n, &settings);
  std::vector<int> cards;
  for (const auto& [card, channels] : byCard) cards.push_back(card);
  doc::Document readBack;
  const auto ended = onCardsAtOnce(link, cards, [&](DeviceLink& cardLink, int card) {
    for (const auto& entry : byCard.at(card)) {
      const int n = entry.first;
      const qvr::ChannelSettings& settings = *entry.second;
      stopIfStopped(cardLink);
      journal(doc::JournalEntry::Step::ChannelBegun, n);
      qvr::Reading<qvr::ChannelReport> report;
      whole(cardLink, [&] { writeBuffer(ChannelAt{cardLink, n}, settings, report); });
      journal(doc::JournalEntry::Step::ChannelApplied, n);
      std::lock_guard guard(journalLock);
      putChannel(readBack, report.report);
    }
  });
  settleCardEnds(ended, held);
  if (!ended.empty()) std::rethrow_exception(ended.begin()->second);  // a card that stopped answering ends the run
  // Each changed streaming record, whole, then the table read back.
  for (const qvr::StreamingConfigSection& s : plan.streams) {
    stopIfStopped(link);
    journal(doc::JournalEntry::Step::StreamBegun, s.channel);
    whole(link, [&] { applyStreamingSection(link, s); });
    journal(doc::JournalEntry::Step::StreamApplied, s.channel);
  }
  if (!plan.streams.empty()) {
    qvr::Reading<qvr::StreamingTable> table;
    getStreamingArg(link, found.table, table);
    for (const auto& section : table.report.sections) {
      for (const auto& row : section.rows) putStream(readBack, row);
    }
  }
  doc::Document managed;
  for (const doc::Difference& d : plan.changes) {
    if (d.key.section != Section::Network) managed.values[d.key] = doc::Value{d.file, 0};
  }
  for (const doc::Difference& d : doc::differences(readBack, managed)) result.left.push_back(d);
  // The network blocks last, written and read back whole: the board reset that makes the
  // board take them follows once the hold is released.
  if (plan.network) {
    stopIfStopped(link);
    journal(doc::JournalEntry::Step::NetworkBegun, 0);
    std::vector<NetworkBlockProblem> problems;
    whole(link, [&] { problems = writeNetworkBlocks(link, *plan.network); });
    if (problems.empty()) {
      journal(doc::JournalEntry::Step::NetworkWritten, 0);
    } else {
      for (const NetworkBlockProblem& p : problems) result.blockProblems.push_back({p.block, p.problem});
      for (const doc::Difference& d : plan.changes) {
        if (d.key.section == Section::Network) result.left.push_back(d);
      }
    }
  }
}

}  // namespace

std::optional<qvr::Stop> commitDocument(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                                        const qvr::doc::Document& document, const CommitSettings& settings,
                                        CommitResult& result) {
  result = CommitResult{};
  if (auto refused = refusedDocument(document)) throw *refused;
  const DocumentParts parts = DocumentParts::of(document);
  std::mutex journalLock;
  std::optional<CommitRefused> refused;
  bool holdRefused = false;
  bool resetDue = false;
  std::optional<qvr::Stop> stop = runUntilStopped([&] {
    const Found found = findThisChassis(link, ip, port, how);
    openDevice(link, ip, port);
    const bool identity = parts.network && !document.origin.empty() && !settings.withNetwork;
    const int identityChannel = identity ? lowestPresent(found.present) : -1;
    const std::vector<int> cards = cardsOf(parts.channels, found.present, identityChannel);
    const bool granted = withExclusiveAccessOnBoardAndCards(link, cards, [&](std::vector<int>& held) {
      doc::Document chassis;
      readSnapshot(link, found, parts, held, identity, chassis);
      const CommitPlan plan = planCommit(chassis, document, settings.withNetwork);
      result.changes = plan.changes;
      result.notRead = plan.notRead;
      result.networkLeftOut = plan.networkLeftOut;
      result.completesPendingNetwork = plan.completesPendingNetwork;
      if (plan.refused) {
        refused = plan.refused;
        return;
      }
      if (settings.dryRun || (plan.changes.empty() && !plan.completesPendingNetwork)) return;
      // Written only through processors that granted their hold: each card of a changed
      // channel, and the main board.
      for (const auto& [n, s] : plan.channels) {
        if (std::find(held.begin(), held.end(), n / 4) == held.end()) {
          holdRefused = true;
          return;
        }
      }
      result.written = true;
      execute(link, found, plan, held, result, journalLock);
      resetDue = plan.completesPendingNetwork ||
                 std::any_of(result.journal.begin(), result.journal.end(), [](const doc::JournalEntry& e) {
                   return e.step == doc::JournalEntry::Step::NetworkWritten;
                 });
    });
    if (!granted || holdRefused) {
      reportExclusiveAccessRefused(link, true);
      holdRefused = true;
    }
    // The board takes its blocks at the reset, pulsed once the hold is released: from then on
    // it answers at its new addresses, not where this run talks to it.
    if (resetDue) {
      whole(link, [&] { HardRST(link); });
      result.journal.push_back({doc::JournalEntry::Step::BoardReset, 0});
    }
  });
  link.udpfd = udpClose(link.udpfd);
  if (refused) throw *refused;
  settle(result, settings.dryRun);
  if (holdRefused && !stop) {
    result.left = result.changes;
    return qvr::Stop::exclusiveAccessRefused();
  }
  if (stop) {
    using K = qvr::Stop::Kind;
    if (stop->kind == K::Interrupted || stop->kind == K::Cancelled || stop->kind == K::TimedOut) {
      stop->detail = result.account();
    }
  }
  return stop;
}

}  // namespace qvr::detail
