// The commit: the plan written under one hold, each unit whole (a channel's settings and its
// apply, a streaming record and its update, the network blocks and the board reset), every
// step in the journal as it happens, and the keys' states settled from it.
#include <algorithm>
#include <atomic>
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
  const doc::CommitProgress& done = result.progress;
  const std::set<int>&begun = done.channelsBegun, &applied = done.channelsApplied;
  const std::set<int>&streamsBegun = done.streamsBegun, &streamsApplied = done.streamsApplied;
  const std::set<int>&channelsRead = done.channelsReadBack, &streamsRead = done.streamsReadBack;
  const bool networkBegun = done.networkBegun, networkWritten = done.networkWritten;
  // A key left otherwise: read back with another value (NotApplied), or not read back at all,
  // its reply lost (NotReadBack).
  auto leftAs = [&](const doc::Difference& d, doc::KeyState written) {
    for (const doc::Difference& l : result.left) {
      if (l.key == d.key) return l.chassis.empty() ? doc::KeyState::NotReadBack : doc::KeyState::NotApplied;
    }
    return written;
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
        state = !applied.count(d.key.index)        ? (begun.count(d.key.index) ? S::Unknown : S::NotWritten)
                : channelsRead.count(d.key.index) ? leftAs(d, S::Written)
                                                   : S::NotReadBack;
        break;
      case Section::Stream:
        state = !streamsApplied.count(d.key.index)  ? (streamsBegun.count(d.key.index) ? S::Unknown : S::NotWritten)
                : streamsRead.count(d.key.index) ? leftAs(d, S::Written)
                                                  : S::NotReadBack;
        break;
      case Section::Network:
        state = leftAs(d, S::Written) != S::Written ? leftAs(d, S::Written)
                : result.boardReset ? S::Written
                : networkWritten ? S::Pending
                : networkBegun ? S::Unknown : S::NotWritten;
        break;
    }
    result.states.push_back(state);
  }
}


IntentUnit streamUnit(const qvr::StreamingConfigSection& s) { return IntentUnit::ofStream(s); }
IntentUnit networkUnit(const qvr::NetworkConfig& c) { return IntentUnit::ofNetwork(c); }

// Writes again, whole, each unit an earlier run began and the chassis may not have taken (its
// data written in part or whole, its apply, update or board reset not): channels through the
// cards held (the four at once), then records, then the network blocks, whose board reset
// follows the hold (networkDue). A unit on a card not held stays in the journal.
void completeUnfinished(DeviceLink& link, const std::vector<IntentUnit>& left, std::vector<int>& held,
                        Intents& intents, CommitResult& result, bool& networkDue) {
  std::mutex lock;
  std::map<int, std::vector<const IntentUnit*>> byCard;
  for (const IntentUnit& u : left) {
    if (u.kind == IntentUnit::Kind::Channel && std::find(held.begin(), held.end(), u.index / 4) != held.end()) {
      byCard[u.index / 4].push_back(&u);
    }
  }
  std::vector<int> cards;
  for (const auto& [card, units] : byCard) cards.push_back(card);
  std::set<int> channels;  // completed, in channel order whatever card finished first
  const auto ended = onCardsAtOnce(link, cards, [&](DeviceLink& cardLink, int card) {
    for (const IntentUnit* u : byCard.at(card)) {
      stopIfStopped(cardLink);
      qvr::Reading<qvr::ChannelReport> report;
      whole(cardLink, [&] { writeBuffer(ChannelAt{cardLink, u->index}, u->channel, report); });
      intents.end(*u);
      std::lock_guard guard(lock);
      channels.insert(u->index);
    }
  });
  for (int n : channels) result.completed.push_back(doc::SectionAt::channel(n));
  settleCardEnds(ended, held);
  if (!ended.empty()) std::rethrow_exception(ended.begin()->second);
  for (const IntentUnit& u : left) {
    if (u.kind != IntentUnit::Kind::Stream) continue;
    stopIfStopped(link);
    whole(link, [&] { applyStreamingSection(link, u.stream); });
    intents.end(u);
    result.completed.push_back(sectionOf(u));
  }
  for (const IntentUnit& u : left) {
    if (u.kind != IntentUnit::Kind::Network) continue;
    stopIfStopped(link);
    std::vector<NetworkBlockProblem> problems;
    whole(link, [&] { problems = writeNetworkBlocks(link, u.network); });
    for (const NetworkBlockProblem& p : problems) result.blockProblems.push_back({p.block, p.problem});
    if (problems.empty()) networkDue = true;  // completed at the board reset
  }
}

// Writes what plan says under the hold (held: every card it writes through), reading each
// section back; the journal says what was done as it is done.
void execute(DeviceLink& link, const Found& found, const CommitPlan& plan, std::vector<int>& held, CommitResult& result,
             std::mutex& journalLock, Intents& intents) {
  // What was done, noted as it is done (the cards' threads at once).
  auto note = [&](std::set<int> doc::CommitProgress::*section, int index) {
    std::lock_guard guard(journalLock);
    (result.progress.*section).insert(index);
  };
  auto noteNetwork = [&](bool doc::CommitProgress::*step) {
    std::lock_guard guard(journalLock);
    result.progress.*step = true;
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
      const IntentUnit unit = IntentUnit::ofChannel(n, settings);
      intents.begin(unit);
      note(&doc::CommitProgress::channelsBegun, n);
      qvr::Reading<qvr::ChannelReport> report;
      whole(cardLink, [&] {
        writeBuffer(ChannelAt{cardLink, n}, settings, report, [&] { note(&doc::CommitProgress::channelsApplied, n); });
      });
      note(&doc::CommitProgress::channelsReadBack, n);
      intents.end(unit);
      std::lock_guard guard(journalLock);
      putChannel(readBack, report.report);
    }
  });
  settleCardEnds(ended, held);
  if (!ended.empty()) std::rethrow_exception(ended.begin()->second);  // a card that stopped answering ends the run
  // Each changed streaming record, whole, then the table read back.
  for (const qvr::StreamingConfigSection& s : plan.streams) {
    stopIfStopped(link);
    intents.begin(streamUnit(s));
    note(&doc::CommitProgress::streamsBegun, s.channel);
    whole(link, [&] { applyStreamingSection(link, s); });
    note(&doc::CommitProgress::streamsApplied, s.channel);
  }
  if (!plan.streams.empty()) {
    qvr::Reading<qvr::StreamingTable> table;
    getStreamingArg(link, found.table, table);
    for (const auto& section : table.report.sections) {
      for (const auto& row : section.rows) putStream(readBack, row);
    }
    for (const qvr::StreamingConfigSection& s : plan.streams) {
      note(&doc::CommitProgress::streamsReadBack, s.channel);
      intents.end(streamUnit(s));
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
    intents.begin(networkUnit(*plan.network));
    noteNetwork(&doc::CommitProgress::networkBegun);
    std::vector<NetworkBlockProblem> problems;
    whole(link, [&] { problems = writeNetworkBlocks(link, *plan.network); });
    if (problems.empty()) {
      noteNetwork(&doc::CommitProgress::networkWritten);
    } else {
      intents.end(networkUnit(*plan.network));  // said now; the blocks do not hold it
      for (const NetworkBlockProblem& p : problems) result.blockProblems.push_back({p.block, p.problem});
      for (const doc::Difference& d : plan.changes) {
        if (d.key.section == Section::Network) result.left.push_back(d);
      }
    }
  }
}

}  // namespace

std::vector<doc::SectionAt> completeUnfinishedAt(DeviceLink& link, const char* ip, std::uint16_t port,
                                                 const std::string& intentFolder, bool withNetwork) {
  IntentJournal journal(intentFolder, "", {std::string(ip) + ":" + std::to_string(port)});
  std::vector<IntentUnit> left;
  for (const IntentUnit& u : journal.unfinished()) {
    if (withNetwork || u.kind != IntentUnit::Kind::Network) left.push_back(u);
  }
  if (left.empty()) return {};  // the usual case: one look at a folder, nothing sent
  Intents intents(journal, link);
  CommitResult result;
  bool resetDue = false;
  const Found found = findThisChassis(link, ip, port, Discovery::Direct);
  openDevice(link, ip, port);
  std::set<int> channels;
  for (const IntentUnit& u : left) {
    if (u.kind == IntentUnit::Kind::Channel) channels.insert(u.index);
  }
  const bool granted = withExclusiveAccessOnBoardAndCards(link, cardsOf(channels, found.present, -1), [&](std::vector<int>& held) {
    completeUnfinished(link, left, held, intents, result, resetDue);
  });
  if (!granted) reportExclusiveAccessRefused(link, true);
  bool reset = false;
  if (resetDue) whole(link, [&] { reset = HardRST(link); });
  if (reset) {  // else the unit stays noted: the blocks hold it, the board has not taken it
    intents.end(networkUnit({}));
    result.completed.push_back(doc::SectionAt::network());
  }
  link.udpfd = udpClose(link.udpfd);
  return result.completed;
}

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
  bool networkUnitOpen = false;
  std::optional<IntentJournal> journal;
  std::optional<Intents> intents;
  std::optional<qvr::Stop> stop = runUntilStopped([&] {
    const Found found = findThisChassis(link, ip, port, how);
    openDevice(link, ip, port);
    journal.emplace(settings.intentFolder, found.entryOf() != nullptr ? found.entryOf()->mac : "",
                    addressesOf(found, ip, port));
    intents.emplace(*journal, link);
    const std::vector<IntentUnit> left = journal->unfinished();
    // The chassis is named by its main board's MAC; a document of an older checkout names it
    // by its lowest channel's, read for that alone.
    const NetInforEntry* entry = found.entryOf();
    const bool identity = parts.network && !document.origin.empty() && !settings.withNetwork &&
                          (entry == nullptr || document.origin != entry->mac);
    const int identityChannel = identity ? lowestPresent(found.present) : -1;
    std::set<int> channels = parts.channels;
    for (const IntentUnit& u : left) {
      if (u.kind == IntentUnit::Kind::Channel) channels.insert(u.index);
    }
    const std::vector<int> cards = cardsOf(channels, found.present, identityChannel);
    const bool granted = withExclusiveAccessOnBoardAndCards(link, cards, [&](std::vector<int>& held) {
      if (settings.dryRun) {
        for (const IntentUnit& u : left) result.unfinished.push_back(sectionOf(u));
      } else if (!left.empty()) {
        result.written = true;
        completeUnfinished(link, left, held, *intents, result, resetDue);
        networkUnitOpen = resetDue;
      }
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
      execute(link, found, plan, held, result, journalLock, *intents);
      networkUnitOpen = networkUnitOpen || plan.network.has_value();
      resetDue = resetDue || plan.completesPendingNetwork || result.progress.networkWritten;
    });
    if (!granted || holdRefused) {
      reportExclusiveAccessRefused(link, true);
      holdRefused = true;
    }
    // The board takes its blocks at the reset, pulsed once the hold is released: from then on
    // it answers at its new addresses, not where this run talks to it.
    if (resetDue) {
      whole(link, [&] { result.boardReset = HardRST(link); });
      if (result.boardReset && networkUnitOpen) {
        intents->end(networkUnit({}));
        if (!left.empty() && std::any_of(left.begin(), left.end(), [](const IntentUnit& u) {
              return u.kind == IntentUnit::Kind::Network;
            })) {
          result.completed.push_back(doc::SectionAt::network());
        }
      }
    }
    // An interrupt that came while the last unit ran whole is taken now: the run ends as
    // interrupted (128 + n), its account saying that everything was written.
    stopIfStopped(link);
  });
  link.udpfd = udpClose(link.udpfd);
  if (refused) {  // one state a change, as always: none was written
    result.states.assign(result.changes.size(), doc::KeyState::Refused);
    result.refusal = refused->key + ": " + refused->problem;
    throw *refused;
  }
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
