// What an emulated chassis is made of and how it misbehaves: its ports and addresses, its
// inputs, the fault knobs, and the kinds of event its log records. Shared by the parts of the
// chassis and the emulator that runs them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

// The two network ports of a chassis main board.
enum class Link { M100 = 0, G1 = 1 };
inline constexpr int kLinks = 2;
const char* linkName(Link link);

struct Address {
  std::string ip;
  std::uint16_t port = 0;  // 0: an ephemeral port, resolved when the socket is bound
  std::string text() const;
};

// The address of the stranger on the segment that the hostile knobs send from.
inline constexpr const char* kStrangerAddress = "127.0.0.250";

// Processors of a chassis: capture cards 0-3 and the main board.
inline constexpr int kMainBoard = -1;
inline constexpr int kAllProcessors = -2;
inline constexpr int kCards = 4;

enum class HostFault {
  None,
  StuckFree,    // the status always reads free
  StuckActive,  // the status always reads active
  NeverDone,    // after an acknowledge the host stays active for good
};

enum class RestartReply {
  Acknowledge,  // the register-write acknowledgement (byte 1 = 0x88)
  Echo,         // the request sent back unchanged
  Short,        // only the first 8 bytes of the acknowledgement
  None,         // no answer at all
};

struct Faults {
  bool silent = false;             // answer nothing at all
  bool silentRegisters = false;    // answer discovery, but no register datagram
  unsigned dropEvery = 0;          // drop every Nth reply of the chassis (0: drop none)
  std::vector<unsigned> dropReplies;  // reply numbers to drop (1 = the chassis's first reply)
  // The reply to the nth access (from when the faults were set, 1 = the first) that reaches
  // register reg: on the main board, or on a card through its relay (the reply to the relay
  // command that carries the access).
  struct RegisterReply {
    std::uint32_t reg = 0;
    unsigned nth = 1;
  };
  std::vector<RegisterReply> dropRegisterReplies;
  int linkSpeed = -1;              // 0-255: register 0x4018 reads this on both ports
  int advertisedPort = -1;         // 0-65535: discovery replies carry this register port

  // Discovery.
  std::array<bool, kLinks> discoveryAnswer{true, true};  // which ports answer discovery
  unsigned discoveryGapMs = 0;     // delay between the replies of the two ports
  bool foreignDatagrams = false;   // a short, a wrong-model and a wrong-prefix datagram
                                   // before each discovery reply
  unsigned delayMs = 0;            // send every reply this many milliseconds late
  bool replyFromOtherPort = false;  // answer from a second socket on the same address
  unsigned replyLength = 0;        // send only the first N bytes of every reply (0: all)

  // Hostile and broken networks.
  bool strangerBeforeReply = false;  // another address sends a look-alike reply first
  unsigned junkBeforeReply = 0;      // 1 + N: an N-byte datagram (N < 4) from the port first
  bool duplicateReplies = false;     // every reply sent twice
  bool lateCopies = false;           // a copy of every reply goes out just before the client's
                                     // next reply, after its next request
  unsigned discoveryDripMs = 0;      // after a discovery request, a rejected datagram this often
                                     // (for 10 s)
  unsigned discoveryStrangers = 0;   // look-alike discovery replies from another address,
                                     // naming addresses that did not send them
  bool discoveryTricks = false;      // an oversized reply, and a rejected datagram followed by
                                     // a short one that would complete it

  // Card relay.
  bool relayAlwaysBusy = false;  // every relay reads busy for good
  unsigned relayBusyPolls = 0;   // a relayed access reads busy for this many polls
  std::uint32_t relayDoneWord = 0;  // non-zero: a finished relay reads this word

  // Mailbox hosts.
  HostFault hostFault = HostFault::None;
  int faultyHost = kAllProcessors;  // processor the host fault applies to
  unsigned hostTakePolls = 0;       // status polls that still read free after a command
  unsigned hostWorkPolls = 0;       // status polls that still read active after the acknowledge
  int corruptMainWrites = -1;       // 0-65535: main-board memory at this address keeps other
                                    // bytes than a write brings (a failing memory cell)
  bool exclusiveEnforced = true;    // hosts and card relays serve their holder alone
  unsigned freezeAfterWrites = 0;   // after this many memory writes (every processor's) the
                                    // chassis serves and answers nothing until its faults are set
                                    // again;
                                    // 0: never (a controller to be killed at an exact step)
  unsigned freezeAtReadAfterWrites = 0;  // as freezeAfterWrites, from the first memory read
                                         // begun after this many writes: the writes and
                                         // their acknowledges done, the read-back lost
  bool boardResetUnanswered = false;  // writes to the board reset register go unserved and
                                      // unanswered (a board whose reset line is broken)
  unsigned holdLapseMs = 10000;     // an exclusive hold whose holder sent nothing this long ends
                                    // (0: never)

  // Restart.
  RestartReply restartReply = RestartReply::Acknowledge;
  unsigned restartSilenceMs = 0;    // the chassis answers nothing this long while it restarts
};

// The HDMI signal at a channel's input, as the card measures it.
struct InputSignal {
  bool present = true;
  std::uint16_t width = 1920;
  std::uint16_t height = 1080;
  std::uint8_t frameRate = 60;
  bool interlaced = false;
};

// "1920x1080p60", "720x576i50" or "none"; false when text is neither.
bool parseInputSignal(const std::string& text, InputSignal& signal);

// The default mix of inputs across the sixteen channels, so that reports show every kind.
std::array<InputSignal, 16> defaultInputs();

struct ChassisSetup {
  std::array<std::uint8_t, 6> mac{0x02, 0x5A, 0x7E, 0x00, 0x00, 0x01};
  std::array<Address, kLinks> ports{Address{"127.0.0.2", 5442}, Address{"127.0.0.3", 5442}};
  // Lamp word (bit c = 0: lamp of channel c lit). Unless forced, channel c's lamp is lit
  // while its streaming is enabled, its card present and a signal at its input.
  std::optional<std::uint16_t> lampWord;
  std::array<std::uint8_t, 2> modelCode{0x52, 0x40};  // sent in discovery replies
  std::uint8_t absentCards = 0x00;  // bit c set: capture card c is absent
  std::array<InputSignal, 16> inputs = defaultInputs();
  Faults faults;
};

// The default configuration of chassis number n of a process: its own pair of loopback
// addresses (127.0.0.2+2n and 127.0.0.3+2n) and MAC 02:5a:7e:00:00:01+n.
ChassisSetup defaultChassis(int n);

enum class EventKind { Received, Sent, Dropped, Violation, Note, Mailbox };

}  // namespace emu
