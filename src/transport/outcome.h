// What one exchange or mailbox transaction came to: the layers' own result, not part of the
// library's installed interface (its calls say what happened in failures and stops).
#pragma once

namespace qvr {
inline namespace v1 {

// What one exchange or mailbox transaction came to; true when it was done.
class Outcome {
 public:
  enum Kind {
    Done,               // answered (an exchange), or carried out (a transaction)
    SendFailed,         // the request could not be sent
    NoAnswer,           // the exchange went unanswered
    Refused,            // not sent: a count the datagram or the relay cannot carry
    HostTimeout,        // a mailbox host did not reach the state awaited
    TransactionFailed,  // a mailbox transaction ended without its data
    Busy,               // a mailbox host read busy to this client: another one holds it
  };
  constexpr Outcome(Kind kind = Done) : kind_(kind) {}
  constexpr explicit operator bool() const { return kind_ == Done; }
  constexpr Kind kind() const { return kind_; }
  friend constexpr bool operator==(Outcome, Outcome) = default;

 private:
  Kind kind_;
};

}  // namespace v1
}  // namespace qvr
