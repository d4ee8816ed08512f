// Where an access goes and what became of it: the processor a register or memory access
// reaches, and the record of an exchange or transaction that failed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qvr/version.h"

namespace qvr {
inline namespace v1 {

// Which processor an access reaches: the main board by datagram, or capture card k through
// its relay window on the main board.
struct Target {
  int card = -1;  // -1: the main board
  static constexpr Target mainBoard() { return Target{-1}; }
  static constexpr Target captureCard(int k) { return Target{k}; }
  constexpr bool isCard() const { return card >= 0; }
  friend constexpr bool operator==(Target, Target) = default;
};

// What went wrong in one exchange or transaction, and where.
struct Failure {
  enum class Kind {
    SendFailed,         // a request could not be sent
    NoAnswer,           // an exchange went unanswered
    Refused,            // a request the library would not send (a write over 60 bytes)
    RelayGaveUp,        // a card's relay read busy to the end of its wait
    HostTimeout,        // a mailbox host did not reach the state awaited
    TransactionFailed,  // a mailbox transaction ended without its data
    NotAcknowledged,    // the restart was answered with something else
  };
  Kind kind;
  Target target;    // the processor the exchange or transaction was for
  int address = 0;  // the register, or the memory address of a transaction
};

// "no answer", "relay gave up", ...
const char* failureKindName(Failure::Kind kind);

// Why a call or a run ended before its end, besides the failures of its exchanges.
struct Stop {
  enum class Kind {
    DeviceUnreachable,       // endpoint: the device answered nothing, or three in a row (detail "unsent":
                             // the system would not send to it at all)
    CardUnreachable,         // card: its relay gave up
    Interrupted,             // signal, detail: what was written and what was not
    FileRefused,             // path, line (0: none), detail: the problem
    ExclusiveAccessRefused,  // detail: nothing was written (or read)
    InputRefused,            // detail: what the call refused before any traffic (a channel or card number,
                             // a setting, a network or streaming configuration, a document)
    NotFound,                // endpoint: not among discovery's replies, and its probes unanswered (detail
                             // "probes": asked directly, no discovery ran)
    Busy,                    // endpoint: another client held exclusive access for the whole wait
    Interleaved,             // endpoint: another client's transaction came between this call's
    BlockNotApplied,         // path: the network block ("1G address"), detail: why; no reset pulsed
    HostUnreachable,         // card (-1: the main board): its mailbox host stayed stuck
    Cancelled,               // detail: what was written and what was not (a library call's stop token)
    TimedOut,                // detail: the same (a library call's time ran out)
    Incomplete,              // detail: the sections of a checkout that could not be read ("channel 5, stream 5")
    RelayBusy,               // card: its relay read busy for the whole wait (another client, or a dead card)
    NotTheProtocol,          // endpoint: what answers there sends the requests back as they came (an
                             // echo service): it does not speak the chassis's protocol
    Unfinished,              // detail: units an earlier run wrote and the chassis has not taken, by this
                             // host's intent journal ("channel 5, network"); a commit completes them
  };
  // FileRefused: how far the file got. Open: nothing was read (it could not be opened, error
  // says why, or it is no regular file or too large); Read: reading it failed (error);
  // Content: it was read, and a line of it (or the whole) was not accepted.
  enum class FileStage { Open, Read, Content };
  Kind kind = Kind::DeviceUnreachable;
  std::string endpoint;
  int card = -1;
  int signal = 0;
  std::string path;
  int line = 0;
  std::string detail;
  FileStage fileStage = FileStage::Content;
  int error = 0;  // the errno of an open or read that failed

  static Stop deviceUnreachable(std::string endpoint) { return make(Kind::DeviceUnreachable, [&](Stop& s) { s.endpoint = std::move(endpoint); }); }
  static Stop cardUnreachable(int card) { return make(Kind::CardUnreachable, [&](Stop& s) { s.card = card; }); }
  static Stop interrupted(int signal, std::string what) {
    return make(Kind::Interrupted, [&](Stop& s) { s.signal = signal; s.detail = std::move(what); });
  }
  static Stop fileRefused(std::string path, int line, std::string problem, FileStage stage = FileStage::Content,
                          int error = 0) {
    return make(Kind::FileRefused, [&](Stop& s) {
      s.path = std::move(path);
      s.line = line;
      s.detail = std::move(problem);
      s.fileStage = stage;
      s.error = error;
    });
  }
  static Stop exclusiveAccessRefused(std::string detail = "nothing was written") {
    return make(Kind::ExclusiveAccessRefused, [&](Stop& s) { s.detail = std::move(detail); });
  }
  static Stop notFound(std::string endpoint) { return make(Kind::NotFound, [&](Stop& s) { s.endpoint = std::move(endpoint); }); }
  static Stop blockNotApplied(std::string block, std::string problem) {
    return make(Kind::BlockNotApplied, [&](Stop& s) { s.path = std::move(block); s.detail = std::move(problem); });
  }
  static Stop interleaved(std::string endpoint) {
    return make(Kind::Interleaved, [&](Stop& s) { s.endpoint = std::move(endpoint); });
  }
  static Stop busy(std::string endpoint) { return make(Kind::Busy, [&](Stop& s) { s.endpoint = std::move(endpoint); }); }
  static Stop cancelled(std::string what) { return make(Kind::Cancelled, [&](Stop& s) { s.detail = std::move(what); }); }
  static Stop timedOut(std::string what) { return make(Kind::TimedOut, [&](Stop& s) { s.detail = std::move(what); }); }
  static Stop hostUnreachable(int card) { return make(Kind::HostUnreachable, [&](Stop& s) { s.card = card; }); }
  static Stop relayBusy(int card) { return make(Kind::RelayBusy, [&](Stop& s) { s.card = card; }); }
  static Stop incomplete(std::string sections) {
    return make(Kind::Incomplete, [&](Stop& s) { s.detail = std::move(sections); });
  }
  static Stop notTheProtocol(std::string endpoint) {
    return make(Kind::NotTheProtocol, [&](Stop& s) { s.endpoint = std::move(endpoint); });
  }
  static Stop unfinished(std::string units) {
    return make(Kind::Unfinished, [&](Stop& s) { s.detail = std::move(units); });
  }
  static Stop refused(std::string detail) { return make(Kind::InputRefused, [&](Stop& s) { s.detail = std::move(detail); }); }

 private:
  template <typename Fill>
  static Stop make(Kind kind, Fill fill) {
    Stop s;
    s.kind = kind;
    fill(s);
    return s;
  }
};

// What a stop means, in the words the tool prints on standard error after its name
// ("no answer from 127.0.0.2:5442", "the mailbox of capture card 1 does not answer").
std::string to_string(const Stop& stop);
// One failed exchange or transaction in words: "no answer: main board register 0x4000".
std::string to_string(const Failure& failure);

// What a call came to: the one way the library reports what happened. Its value holds what
// was read (whole when the call completed); failures, each exchange or transaction that
// failed, in order; stops, why the call ended before its end or what it refused, the first
// being the one that decided it. Nothing is thrown for what a chassis, a file or a value
// given does: exceptions are left to faults of the caller's program (a moved-from Chassis,
// a Chassis made from text that is no address) and of memory.
template <typename T>
struct Result {
  T value{};
  std::vector<Failure> failures;
  std::vector<Stop> stops;
  // What the call found odd and went on with ("more than one chassis answers with MAC ...:
  // each address is listed apart"); no failure.
  std::vector<std::string> warnings;
  bool ok() const { return failures.empty() && stops.empty(); }
  // The stop that decided the call, or nullptr.
  const Stop* stop() const { return stops.empty() ? nullptr : &stops.front(); }
  // What went wrong in the tool's own words: the deciding stop, else the first failure;
  // empty for a call that went well.
  std::string message() const {
    if (!stops.empty()) return to_string(stops.front());
    if (!failures.empty()) return to_string(failures.front());
    return {};
  }
};
struct Nothing {};

// An IPv4 address as the chassis stores it, most significant byte first.
struct Ipv4 {
  std::array<std::uint8_t, 4> bytes{};
  std::string text() const {
    char t[16];
    std::snprintf(t, sizeof t, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return t;
  }
  friend bool operator==(const Ipv4&, const Ipv4&) = default;
};

}  // namespace v1
}  // namespace qvr
