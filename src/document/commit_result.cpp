// What became of a commit's keys, and its account in words.
#include <set>
#include <string>

#include "qvr/document.h"

namespace qvr {
inline namespace v1 {
namespace doc {

// Gives each KeyState the word that reports use for it. A value outside the listed states falls
// out of the switch and yields an empty string.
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

// Sorts each channel and streaming record that the changes touch into one of four groups, using
// the progress sets. The groups are: applied and read back, applied but not read back, begun but
// not applied, and never begun. For example, if the changes touch channels 2 and 5, with
// channelsBegun {2,5}, channelsApplied {2} and channelsReadBack {}, the result is "commit: channel
// 2 written and applied, not read back (replies lost); channel 5 begun, not applied; run the
// commit again to complete it".
std::string CommitResult::account() const {
  if (!written) return "nothing was written";
  const CommitProgress& done = progress;
  const std::set<int>&begun = done.channelsBegun, &applied = done.channelsApplied;  // applied: its apply acknowledged
  const std::set<int>&streamsBegun = done.streamsBegun, &streamsApplied = done.streamsApplied;
  const bool networkBegun = done.networkBegun, networkWritten = done.networkWritten;
  std::set<int> channels, streams;
  bool network = false;
  // Only sections named by a change are reported. A section that the progress sets mention but no
  // change touches is never listed.
  for (const Difference& d : changes) {
    if (d.key.section == Section::Channel) channels.insert(d.key.index);
    if (d.key.section == Section::Stream) streams.insert(d.key.index);
    if (d.key.section == Section::Network) network = true;
  }
  // Adds an "s" for more than one number and ends each piece with "; " so the pieces join
  // directly. An empty set adds nothing, as in "channels 1 3 not written; ".
  auto listed = [](const char* what, const std::set<int>& numbers, const char* state) {
    if (numbers.empty()) return std::string();
    std::string text = std::string(what) + (numbers.size() > 1 ? "s" : "");
    for (int n : numbers) text += " " + std::to_string(n);
    return text + " " + state + "; ";
  };
  std::set<int> partly, untouched, streamsPartly, streamsUntouched, readBack, unread, streamsReadBack, streamsUnread;
  // Being applied outranks being begun, so a channel that is both applied and begun is never
  // counted as partly done.
  for (int n : channels) {
    if (!applied.count(n)) (begun.count(n) ? partly : untouched).insert(n);
    else (done.channelsReadBack.count(n) ? readBack : unread).insert(n);
  }
  for (int n : streams) {
    if (!streamsApplied.count(n)) (streamsBegun.count(n) ? streamsPartly : streamsUntouched).insert(n);
    else (done.streamsReadBack.count(n) ? streamsReadBack : streamsUnread).insert(n);
  }
  constexpr const char* kLost = "written and applied, not read back (replies lost)";
  std::string text = "commit: ";
  text += listed("channel", readBack, "written and applied");
  text += listed("channel", unread, kLost);
  text += listed("channel", partly, "begun, not applied");
  text += listed("channel", untouched, "not written");
  text += listed("streaming record", streamsReadBack, "written and applied");
  text += listed("streaming record", streamsUnread, kLost);
  text += listed("streaming record", streamsPartly, "begun, not applied");
  text += listed("streaming record", streamsUntouched, "not written");
  // Network blocks are reported only when a change touches them or the commit completes pending
  // network work. The branch order lets a board reset outrank written, and written outrank begun.
  // With networkLeftOut set and nothing begun, nothing is said.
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
  // Read-back plays no part here, so a section applied but not read back counts as done. Network
  // blocks written without a board reset leave the commit unfinished unless they were left out.
  const bool finished = partly.empty() && untouched.empty() && streamsPartly.empty() && streamsUntouched.empty() &&
                        (!(network || completesPendingNetwork) || boardReset || networkLeftOut);
  return text + (finished ? "everything was written and taken" : "run the commit again to complete it");
}

}  // namespace doc
}  // namespace v1
}  // namespace qvr
