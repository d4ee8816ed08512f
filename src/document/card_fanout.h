// The four cards at once: work for each card on a thread of its own, each through its own
// relay window and all on one socket (one client, as the chassis sees it), and what ended a
// card's work early sorted into ends of one card alone and ends of the whole run.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <vector>

#include "transport/transport.h"

namespace qvr::detail {

// Runs work for each card on a thread of its own, each through its own relay window and all
// on link's socket (one client, as the chassis sees it); what ended each card's work early.
std::map<int, std::exception_ptr> onCardsAtOnce(DeviceLink& link, const std::vector<int>& cards,
                                                const std::function<void(DeviceLink& cardLink, int card)>& work);

// Whether e is an end that concerns one card alone (its relay gave up, its mailbox is stuck):
// the other cards' work stands.
bool cardAlone(const std::exception_ptr& e);

// The cards whose work ended alone leave held (their hold is gone with them); then the first
// end of the whole run among the cards' (an interrupt, a dead chassis, another client's
// transaction in between) is rethrown.
void settleCardEnds(const std::map<int, std::exception_ptr>& ended, std::vector<int>& held);

// Runs body with the link's stops held off: a step that must not be cut in two (a channel's
// settings and their apply, the network blocks and the board reset) runs to its end, and the
// stop is taken right after.
template <typename Body>
void whole(DeviceLink& link, Body body) {
  const auto* signal = link.signal;
  const std::stop_token stop = link.stop;
  const auto deadline = link.deadline;
  link.signal = nullptr;
  link.stop = std::stop_token{};
  link.deadline.reset();
  try {
    body();
  } catch (...) {
    link.signal = signal;
    link.stop = stop;
    link.deadline = deadline;
    throw;
  }
  link.signal = signal;
  link.stop = stop;
  link.deadline = deadline;
}

}  // namespace qvr::detail
