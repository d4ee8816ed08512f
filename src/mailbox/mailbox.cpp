// Host mailbox transactions: wait for the host, load the data registers, command, wait until
// the host took it, acknowledge, wait until the work is done, unload the data registers.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

#include "mailbox/mailbox.h"
#include "protocol/mailbox_registers.h"
#include "protocol/main_board_registers.h"
#include "protocol/byte_order.h"
#include "transport/interruption.h"
#include "transport/transport.h"

namespace qvr::detail {

namespace {

namespace mb = qvr::mailbox;

constexpr int kStatusPollLimit = 4000;          // host-free and host-active waits
constexpr useconds_t kStatusPollSleepUs = 500;
constexpr int kWorkDonePollLimit = 600;
constexpr useconds_t kWorkDonePollSleepUs = 5000;
constexpr useconds_t kCommandPauseUs = 1000;    // one-time transactions, after the command word
// Taking exclusive access: a host that does not read free within this many polls (about
// 50 ms) is held by another client; the take is tried again after a pause of 50-100 ms.
constexpr int kBusyPollLimit = 100;
constexpr unsigned kBusyPauseMinUs = 50000;
constexpr unsigned kBusyPauseSpreadUs = 50000;

using Word = std::array<std::uint8_t, 4>;
using Staging = std::array<std::uint8_t, mb::kMaxCount>;  // bytes 0-3: DATA0, bytes 4-7: DATA1

enum class Direction { Write, Read };

// What sets the two transaction families apart: the command code, the pause after the
// command word, and (monopolize only) the messages and going on past a host-active time-out.
struct Flavor {
  std::uint8_t code;
  Direction direction;
  bool pauseAfterCommand;
  const char* countZero;  // nullptr: the family is silent
  const char* countOver;
};

constexpr Flavor kOneTimeWrite{mb::HOST_CMD_WRITE, Direction::Write, true, nullptr, nullptr};
constexpr Flavor kOneTimeRead{mb::HOST_CMD_READ, Direction::Read, true, nullptr, nullptr};
constexpr Flavor kMonopolizeWrite{mb::HOST_CMD_MONOPOLIZE_WRITE, Direction::Write, false,
                                  " wt error! (num == 0)  \n", " wt error! (num >8) "};
constexpr Flavor kMonopolizeRead{mb::HOST_CMD_MONOPOLIZE_READ, Direction::Read, false,
                                 " rd error! (num == 0) ", " rd error! (num >8) "};

bool loud(const Flavor& f) { return f.countZero != nullptr; }

void say(DeviceLink& link, const Flavor& f, const char* message) {
  if (loud(f)) std::fputs(message, link.messages);
}

// Reads the host status up to limit times, pause apart. A poll that could not be read ends
// the wait at once as not reached: the host cannot be seen, and polling it on would only cost
// time. A card's host is polled through its relay, each poll a few exchanges and a relay
// pause: its wait also ends once the limit's worth of pauses has passed, so that a stuck card
// costs no more time than a stuck main board.
qvr::Outcome waitHostFreeBit(DeviceLink& link, Target target, std::uint8_t level, int limit, useconds_t pause) {
  const bool budgeted = target.isCard() && pause > 0;
  const auto budget = budgeted ? std::chrono::steady_clock::now() + std::chrono::microseconds(std::int64_t{limit} * pause)
                               : std::chrono::steady_clock::time_point{};
  Word status{};
  for (int poll = 0; poll < limit; ++poll) {
    const qvr::Outcome read = REG64_rd(link, target, mb::HOST_CMD_REG, static_cast<std::uint8_t>(status.size()), status.data());
    if (!read) return read;
    if ((status[0] & mb::kHostFreeBit) == level) return qvr::Outcome::Done;
    if (budgeted && std::chrono::steady_clock::now() >= budget) break;
    devicePause(link, pause);
  }
  return qvr::Outcome::HostTimeout;
}

qvr::Outcome fail(DeviceLink& link, DeviceFailure::Kind kind, Target target, int addr) {
  noteDeviceFailure(link, {kind, target, addr});
  return kind == DeviceFailure::Kind::HostTimeout ? qvr::Outcome::HostTimeout : qvr::Outcome::TransactionFailed;
}

// A wait that polled to its end without the host reaching the state awaited: the host is
// stuck (a poll that went unanswered is the link's failure, not the host's).
bool stuck(qvr::Outcome wait) { return wait.kind() == qvr::Outcome::HostTimeout; }
// An exchange of the wait went unanswered or could not be sent.
bool lost(qvr::Outcome wait) {
  return wait.kind() == qvr::Outcome::NoAnswer || wait.kind() == qvr::Outcome::SendFailed;
}

// How long a transaction waits for the host to read free before its command: the full wait,
// or (taking exclusive access) a short one after which a host still busy counts as held by
// another client: Busy, nothing sent, nothing said, no failure noted.
enum class FreeWait { Full, BusyMeansHeld };

// A host that is stuck ends the action once this transaction has said so: HostUnreachable.
// Taking exclusive access, a host that never reads free, or never reads free again after the
// command, reads as held by another client (Busy); one that never went active with the
// command returns HostTimeout (noted nowhere): another client's whole transaction may have
// come between the command and the first poll, and the caller tries again.
qvr::Outcome transaction(DeviceLink& link, Target target, const Flavor& f, int addr, std::uint8_t* data,
                std::uint8_t count, FreeWait freeWait = FreeWait::Full) {
  if (count == 0) {
    say(link, f, f.countZero);
    return qvr::Outcome::Refused;
  }
  if (count > mb::kMaxCount) {
    say(link, f, f.countOver);
    return qvr::Outcome::Refused;
  }
  using Kind = DeviceFailure::Kind;
  // Held, the host must read free at once: busy, it serves another client's transaction.
  const bool busyMeansHeld = freeWait == FreeWait::BusyMeansHeld;
  const bool mustBeFree = !busyMeansHeld && link.exclusiveHeld;
  qvr::Outcome free = waitHostFreeBit(link, target, 1,
                                      busyMeansHeld ? kBusyPollLimit : mustBeFree ? 1 : kStatusPollLimit,
                                      mustBeFree ? 0 : kStatusPollSleepUs);
  if (stuck(free) && busyMeansHeld) return qvr::Outcome::Busy;
  // A poll that went unanswered is the link's loss, never another client's hold.
  if (busyMeansHeld && lost(free)) return free;
  // Held, a host still at work after this run lost a reply is most likely at this run's own
  // work (a transaction whose end this run did not see, or did twice): it is waited for as
  // any host is, and only a host that never frees is stuck. Without a loss, it can only be
  // another client's.
  const bool ownLoss = std::any_of(link.failures.begin(), link.failures.end(),
                                   [](const DeviceFailure& d) { return d.kind == DeviceFailure::Kind::NoAnswer; });
  if (stuck(free) && mustBeFree && ownLoss) free = waitHostFreeBit(link, target, 1, kStatusPollLimit, kStatusPollSleepUs);
  if (stuck(free) && mustBeFree && !ownLoss) {
    noteDeviceFailure(link, {Kind::TransactionFailed, target, addr});
    throw ChassisShared{deviceEndpointText(link)};
  }
  if (!free) {
    say(link, f, " wait for host free timeout!");
    const qvr::Outcome failed = fail(link, Kind::HostTimeout, target, addr);
    if (stuck(free)) throw HostUnreachable{target};
    return failed;
  }
  Staging staging{};
  if (f.direction == Direction::Write) {
    std::copy_n(data, count, staging.begin());
    // Data registers the host may not hold must not be committed: a command after them
    // would write whatever an earlier transaction left there.
    if (!REG64_wt(link, target, mb::HOST_DATA1_REG, 4, &staging[4]) ||
        !REG64_wt(link, target, mb::HOST_DATA0_REG, 4, &staging[0])) {
      return fail(link, Kind::TransactionFailed, target, addr);
    }
  }
  Word command{f.code, count, 0, 0};
  qvr::putUInt16BE(&command[2], static_cast<std::uint16_t>(addr));
  REG64_wt(link, target, mb::HOST_CMD_REG, static_cast<std::uint8_t>(command.size()), command.data());
  if (f.pauseAfterCommand) devicePause(link, kCommandPauseUs);

  const qvr::Outcome taken = Check_host_status(link, target, 0);
  REG64_wt(link, target, mb::HOST_ACK_REG, static_cast<std::uint8_t>(command.size()), command.data());
  bool hostStuck = false;
  if (!taken) {
    if (busyMeansHeld) return stuck(taken) ? qvr::Outcome::HostTimeout : lost(taken) ? taken : qvr::Outcome::Busy;
    if (!loud(f)) {
      const qvr::Outcome failed = fail(link, Kind::HostTimeout, target, addr);
      if (stuck(taken)) throw HostUnreachable{target};
      return failed;
    }
    say(link, f, " wait for host active timeout! ");  // the monopolize family goes on
    noteDeviceFailure(link, {Kind::HostTimeout, target, addr});
    hostStuck = stuck(taken);
  }
  const qvr::Outcome done = wait_for_host_workdone(link, target);
  if (!done) {
    // Taking exclusive access, the host may have gone to another client's hold the moment
    // this command was done: busy, as above.
    if (busyMeansHeld) return lost(done) ? done : qvr::Outcome::Busy;
    say(link, f, " wait host work done timeout! ");
    const qvr::Outcome failed = fail(link, Kind::HostTimeout, target, addr);
    if (stuck(done) || hostStuck) throw HostUnreachable{target};
    return failed;
  }
  if (f.direction == Direction::Read) {
    // Both data registers must arrive; otherwise the caller's bytes stay as they were.
    if (!REG64_rd(link, target, mb::HOST_DATA0_REG, 4, &staging[0]) ||
        !REG64_rd(link, target, mb::HOST_DATA1_REG, 4, &staging[4])) {
      fail(link, Kind::TransactionFailed, target, addr);
      if (hostStuck) throw HostUnreachable{target};
      return qvr::Outcome::TransactionFailed;
    }
    std::copy_n(staging.begin(), count, data);
  }
  if (hostStuck) throw HostUnreachable{target};
  return qvr::Outcome::Done;
}

}  // namespace

qvr::Outcome Check_host_status(DeviceLink& link, Target target, std::uint8_t level) {
  return waitHostFreeBit(link, target, level, kStatusPollLimit, kStatusPollSleepUs);
}

qvr::Outcome wait_for_host_workdone(DeviceLink& link, Target target) {
  return waitHostFreeBit(link, target, 1, kWorkDonePollLimit, kWorkDonePollSleepUs);
}

// The write paths never change data; the shared transaction takes it mutable for reads.
qvr::Outcome ext_one_time_wt(DeviceLink& link, Target target, int addr, const std::uint8_t* data, std::uint8_t count) {
  return transaction(link, target, kOneTimeWrite, addr, const_cast<std::uint8_t*>(data), count);
}

qvr::Outcome ext_one_time_rd(DeviceLink& link, Target target, int addr, std::uint8_t* data, std::uint8_t count) {
  return transaction(link, target, kOneTimeRead, addr, data, count);
}

qvr::Outcome monopolizeCpu_w(DeviceLink& link, Target target, int addr, const std::uint8_t* data, std::uint8_t count) {
  return transaction(link, target, kMonopolizeWrite, addr, const_cast<std::uint8_t*>(data), count);
}

qvr::Outcome monopolizeCpu_r(DeviceLink& link, Target target, int addr, std::uint8_t* data, std::uint8_t count) {
  return transaction(link, target, kMonopolizeRead, addr, data, count);
}

qvr::Outcome exclusiveSwitch(DeviceLink& link, Target target, std::uint8_t state) {
  return monopolizeCpu_w(link, target, mb::kExclusiveSwitchAddress, &state, 1);
}

// The switch on the main board, then on the card.
void monopolizeCpu_open(DeviceLink& link, int card) {
  exclusiveSwitch(link, Target::mainBoard(), mb::kExclusiveTake);
  exclusiveSwitch(link, Target::captureCard(card), mb::kExclusiveTake);
}

void monopolizeCpu_close(DeviceLink& link, int card) {
  exclusiveSwitch(link, Target::mainBoard(), mb::kExclusiveRelease);
  exclusiveSwitch(link, Target::captureCard(card), mb::kExclusiveRelease);
}

namespace {

qvr::Outcome switchUnlessHeld(DeviceLink& link, Target target, std::uint8_t state) {
  return transaction(link, target, kMonopolizeWrite, mb::kExclusiveSwitchAddress, &state, 1, FreeWait::BusyMeansHeld);
}

// The opening release of the card, before the main board is held: true when it found the
// card held by another client, or (relayBusy set) its relay still busy. Its relay window
// belongs to whoever holds the main board, so a relay that reads busy to the end may be
// another client's while the card is present (the card presence register says so), or the
// card's own that does not answer; an absent card's relay ends the action as unreachable.
template <typename IsBusy>
bool releaseCardUnlessHeld(DeviceLink& link, int card, IsBusy isBusy, bool& relayBusy) {
  const std::size_t failuresBefore = link.failures.size();
  const Target cardTarget = Target::captureCard(card);
  // A relay that read busy on the last try is only polled until it reads done: no new
  // command goes into it before.
  if (relayBusy && relayReadsBusy(link, card)) return true;
  relayBusy = false;
  try {
    return isBusy(switchUnlessHeld(link, cardTarget, mb::kExclusiveRelease), cardTarget);
  } catch (const CardUnreachable&) {
    std::uint8_t absent = qvr::mainboard::kCardAbsentBits;
    if (!udp_REG64_rd(link, qvr::mainboard::kCardPresenceReg, 1, &absent) || (absent & (1u << card)) != 0) throw;
    link.failures.resize(failuresBefore);  // not known to be the card's failure
    relayBusy = true;
    return true;
  }
}

}  // namespace

// The protocol's order: release the main board, then the card; take the main board, then
// (when granted) the card. The card is reached through the main board's relay, which other
// users share: it is taken only while the main board is held. A host that reads busy at any
// step is held by another client: what this try took is given back, and the whole order is
// tried again after a pause, until link.busyWait has passed.
ExclusiveAccess acquireExclusiveAccess(DeviceLink& link, int card) {
  const auto giveUp = std::chrono::steady_clock::now() + link.busyWait;
  std::minstd_rand spread(std::random_device{}());
  // A host that did not go active with a switch command is tried again once (another
  // client's transaction may have come in between); twice in a row, it is stuck.
  int notTaken = 0;
  bool lastNotTaken = false;
  bool relayBusy = false;  // the card's relay read busy with the main board free: polled, not commanded
  // Whether the last try ended on a lost reply rather than on another client's hold: a wait
  // that ends so says the chassis did not answer, not that it was busy.
  bool lastLost = false;
  // A client holds the main board before it takes a card and releases the card first, so a
  // card host that reads busy (or does not go active) on every try while no try found the
  // main board held is not
  // another client's: it does not finish its own work. A single try may meet another
  // client's opening release on the card, so it takes two.
  bool boardHeldSeen = false;
  int cardBusyTries = 0;
  int tries = 0;
  auto isBusy = [&](qvr::Outcome o, Target target) {
    lastLost = lost(o);
    if (lastLost) return true;
    if (o.kind() == qvr::Outcome::Busy || o.kind() == qvr::Outcome::HostTimeout) {
      if (target.isCard()) {
        ++cardBusyTries;
      } else {
        boardHeldSeen = true;
      }
    }
    lastNotTaken = o.kind() == qvr::Outcome::HostTimeout;
    if (lastNotTaken && ++notTaken >= 2) {
      noteDeviceFailure(link, {DeviceFailure::Kind::HostTimeout, target, mb::kExclusiveSwitchAddress});
      throw HostUnreachable{target};
    }
    return o.kind() == qvr::Outcome::Busy || o.kind() == qvr::Outcome::HostTimeout;
  };
  for (;;) {
    ++tries;
    ExclusiveAccess held;
    held.cardIndex = card;
    const Target board = Target::mainBoard();
    bool busy = isBusy(switchUnlessHeld(link, board, mb::kExclusiveRelease), board);
    if (busy) relayBusy = false;  // the main board's holder: another client
    if (!busy && card >= 0) busy = releaseCardUnlessHeld(link, card, isBusy, relayBusy);
    if (!busy) {
      const qvr::Outcome take = switchUnlessHeld(link, board, mb::kExclusiveTake);
      busy = isBusy(take, board);
      held.mainBoard = static_cast<bool>(take);
    }
    if (!busy && held.mainBoard && card >= 0) {
      const Target cardTarget = Target::captureCard(card);
      const qvr::Outcome take = switchUnlessHeld(link, cardTarget, mb::kExclusiveTake);
      busy = isBusy(take, cardTarget);
      held.card = static_cast<bool>(take);
    }
    if (!busy) {
      link.exclusiveHeld = held.granted();
      return held;
    }
    if (held.mainBoard) switchUnlessHeld(link, board, mb::kExclusiveRelease);
    if (relayBusy && std::chrono::steady_clock::now() >= giveUp) throw RelayBusy{card};
    // A host that did not go active is tried again even when the wait is over: the second
    // try tells a stuck host from another client; so is a card host busy on the only try.
    const bool cardStuck = !boardHeldSeen && cardBusyTries == tries;
    if (std::chrono::steady_clock::now() >= giveUp && !lastNotTaken && !(cardStuck && tries < 2)) {
      if (lastLost) throw unreachable(link);
      if (cardStuck) {
        const Target cardTarget = Target::captureCard(card);
        noteDeviceFailure(link, {DeviceFailure::Kind::HostTimeout, cardTarget, mb::kExclusiveSwitchAddress});
        throw HostUnreachable{cardTarget};
      }
      throw ChassisBusy{deviceEndpointText(link)};
    }
    devicePause(link, kBusyPauseMinUs + static_cast<unsigned>(spread() % kBusyPauseSpreadUs));
    stopIfStopped(link);
  }
}

// A host that reads busy to the closing release is another client's (one that ignored this
// run's hold, or that took the host after a hold lapsed): there is nothing of this run's to
// release there, and waiting out that client's work would only cost time.
void releaseExclusiveAccess(DeviceLink& link, const ExclusiveAccess& held) {
  link.exclusiveHeld = false;
  if (held.cardIndex >= 0 && held.mainBoard) {
    switchUnlessHeld(link, Target::captureCard(held.cardIndex), mb::kExclusiveRelease);
  }
  switchUnlessHeld(link, Target::mainBoard(), mb::kExclusiveRelease);
}

namespace {

// Releases held where the run talks to the chassis now and, when replies from another port of
// its address moved the endpoint there, at the port the run started with as well: a session
// that a sender at the device's address took over still leaves the chassis free.
void releaseWhereItStarted(DeviceLink& link, const ExclusiveAccess& held) {
  const auto started = htons(static_cast<std::uint16_t>(link.ipport));
  if (link.udpsockaddr.sin_port == started) {
    releaseExclusiveAccess(link, held);
    return;
  }
  try {
    releaseExclusiveAccess(link, held);
  } catch (...) {
    link.udpsockaddr.sin_port = started;
    releaseExclusiveAccess(link, held);
    throw;
  }
  link.udpsockaddr.sin_port = started;
  releaseExclusiveAccess(link, held);
}

ExclusiveAccess mainBoardOnly() {
  ExclusiveAccess board;
  board.mainBoard = true;
  return board;
}

}  // namespace

bool withExclusiveAccess(DeviceLink& link, int card, const std::function<void()>& body) {
  ExclusiveAccess held;
  held.cardIndex = card;
  try {
    held = acquireExclusiveAccess(link, card);
    if (held.granted()) body();
  } catch (const Interrupted&) {
    releaseWhereItStarted(link, held);  // the card, then the main board: the chassis stays usable
    throw;
  } catch (const ChassisShared&) {
    releaseWhereItStarted(link, held);
    throw;
  } catch (const CardUnreachable&) {
    releaseWhereItStarted(link, mainBoardOnly());  // nothing more goes to the card
    throw;
  } catch (const HostUnreachable& e) {
    // Nothing more goes to the stuck mailbox: a card's gives the main board back, the main
    // board's own cannot be released.
    link.exclusiveHeld = false;
    if (e.target.isCard()) releaseWhereItStarted(link, mainBoardOnly());
    throw;
  }
  releaseWhereItStarted(link, held);
  return held.granted();
}

bool withExclusiveAccessOnBoardAndCards(DeviceLink& link, const std::vector<int>& cards,
                                        const std::function<void(std::vector<int>& held)>& body) {
  std::vector<int> held;
  auto releaseCards = [&] {
    link.exclusiveHeld = false;
    for (auto c = held.rbegin(); c != held.rend(); ++c) {
      try {
        switchUnlessHeld(link, Target::captureCard(*c), mb::kExclusiveRelease);
      } catch (const CardUnreachable&) {  // nothing more goes to it; the main board is released next
      } catch (const HostUnreachable&) {
      }
    }
    held.clear();
    link.exclusiveHeld = true;
  };
  return withExclusiveAccess(link, -1, [&] {
    try {
      for (int card : cards) {
        const Target target = Target::captureCard(card);
        link.exclusiveHeld = false;  // a card another client holds reads busy: not granted
        try {
          switchUnlessHeld(link, target, mb::kExclusiveRelease);
          if (switchUnlessHeld(link, target, mb::kExclusiveTake)) held.push_back(card);
        } catch (const CardUnreachable&) {
        } catch (const HostUnreachable&) {
        }
      }
      link.exclusiveHeld = true;
      body(held);
    } catch (...) {
      try {
        releaseCards();
      } catch (...) {  // what ended body is what the action reports; the main board is released next
      }
      throw;
    }
    releaseCards();
  });
}

void reportExclusiveAccessRefused(DeviceLink& link, bool writes) {
  std::fputs(writes ? "\nExclusive access to the chassis could not be taken: nothing was written\n"
                    : "\nExclusive access to the chassis could not be taken: nothing was read\n",
             link.messages);
}

}  // namespace qvr::detail
