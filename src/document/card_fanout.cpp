// The four cards at once, on one socket.
#include "document/card_fanout.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "transport/interruption.h"
#include "transport/shared_socket.h"

namespace qvr::detail {

std::map<int, std::exception_ptr> onCardsAtOnce(DeviceLink& link, const std::vector<int>& cards,
                                                const std::function<void(DeviceLink& cardLink, int card)>& work) {
  std::map<int, std::exception_ptr> ended;
  if (cards.empty()) return ended;
  SharedSocket shared(link);
  struct CardRun {
    int card;
    DeviceLink link;
    std::exception_ptr ended;
  };
  std::vector<std::unique_ptr<CardRun>> runs;
  std::vector<std::thread> threads;
  for (int card : cards) {
    auto run = std::make_unique<CardRun>();
    run->card = card;
    DeviceLink& l = run->link;
    storeDeviceEndpoint(l, link.ipaddr, link.ipport);
    l.udpsockaddr = link.udpsockaddr;
    l.exchange = shared.exchange();
    l.messages = link.messages;
    l.pause = link.pause;
    l.exclusiveHeld = link.exclusiveHeld;
    l.watch = DeviceWatch{true, true, 0};
    l.signal = link.signal;
    l.stop = link.stop;
    l.deadline = link.deadline;
    threads.emplace_back([r = run.get(), &work] {
      try {
        work(r->link, r->card);
      } catch (...) {
        r->ended = std::current_exception();
      }
    });
    runs.push_back(std::move(run));
  }
  for (std::thread& t : threads) t.join();
  for (const auto& run : runs) {
    link.failures.insert(link.failures.end(), run->link.failures.begin(), run->link.failures.end());
    if (run->ended) ended[run->card] = run->ended;
  }
  return ended;
}

// Whether e is an end that concerns one card alone (its relay gave up, its mailbox is stuck):
// the other cards' work stands.
bool cardAlone(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const CardUnreachable&) {
    return true;
  } catch (const HostUnreachable& h) {
    return h.target.isCard();
  } catch (...) {
    return false;
  }
}

namespace {

// The first end of the run among the cards' (an interrupt, a dead chassis, another client's
// transaction in between), rethrown; ends of one card alone are left to the caller.
void rethrowRunEnd(const std::map<int, std::exception_ptr>& ended) {
  std::exception_ptr interrupt;
  for (const auto& [card, e] : ended) {
    if (cardAlone(e)) continue;
    try {
      std::rethrow_exception(e);
    } catch (const Interrupted&) {
      if (!interrupt) interrupt = e;
    } catch (...) {
      throw;
    }
  }
  if (interrupt) std::rethrow_exception(interrupt);
}

}  // namespace

void settleCardEnds(const std::map<int, std::exception_ptr>& ended, std::vector<int>& held) {
  for (const auto& [card, e] : ended) {
    if (cardAlone(e)) held.erase(std::remove(held.begin(), held.end(), card), held.end());
  }
  rethrowRunEnd(ended);
}

}  // namespace qvr::detail
