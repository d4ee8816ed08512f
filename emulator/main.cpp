// chassis-emulator: serves emulated chassis on loopback until SIGINT or SIGTERM. Prints one
// line per listening socket and then "ready", so scripts wait for it instead of sleeping.
#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "server/emulator.h"
#include "server/pcap_writer.h"

namespace {

// This is the upper bound --chassis accepts.
constexpr int kMaxChassis = 1024;  // as many as the tool's discovery table lists

// One line on what is wrong; the usage text only on --help.
[[noreturn]] void fail(const std::string& why) {
  // Every parse error ends the process with status 1, before any socket is opened.
  std::fprintf(stderr, "chassis-emulator: %s\n", why.c_str());
  std::exit(1);
}

// A whole number (0x.. hexadecimal, a leading 0 octal) of the option's range.
unsigned long number(const char* option, const char* text, unsigned long min, unsigned long max) {
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoul take "0x10" as 16 and "010" as 8. The '-' test rejects negative text,
  // which strtoul would otherwise wrap to a huge value. A check of *end rejects trailing
  // characters such as "12ms".
  const unsigned long v = std::strtoul(text, &end, 0);
  if (*text == '\0' || *text == '-' || *end != '\0' || errno == ERANGE || v < min || v > max) {
    fail(std::string(option) + " \"" + text + "\": expected a whole number " + std::to_string(min) + "-" +
         std::to_string(max));
  }
  return v;
}

// The value named by text among the option's words.
template <typename T>
T choice(const char* option, const std::string& text, std::initializer_list<std::pair<const char*, T>> words) {
  // The first matching word wins, and known collects every word for the error text, e.g. "expected
  // one of ack, echo, short, none". fail does not return, so no value is needed after the loop.
  std::string known;
  for (const auto& [word, value] : words) {
    if (text == word) return value;
    known += known.empty() ? word : std::string(", ") + word;
  }
  fail(std::string(option) + " \"" + text + "\": expected one of " + known);
}

emu::Address address(const char* option, const char* text) {
  const std::string s = text;
  const auto colon = s.rfind(':');
  if (colon == std::string::npos) fail(std::string(option) + " \"" + s + "\": expected IP:PORT");
  return emu::Address{s.substr(0, colon), static_cast<std::uint16_t>(number(option, s.c_str() + colon + 1, 0, 65535))};
}


// What the options set up: the chassis, and how the emulator serves and logs them.
struct Setup {
  int count = 1;
  std::optional<emu::LogLevel> log;
  bool stream = false;
  std::string pcapPath;
  // Only chassis 0 takes first, which is where --port100m, --port1g and --mac land. main copies
  // the faults, inputs and absent cards from common into every chassis.
  emu::ChassisSetup first = emu::defaultChassis(0);
  emu::ChassisSetup common;  // knobs that apply to every chassis
};

// One option: its name, its value's name (nullptr: it takes none), its help (nullptr: not
// listed; "\n" starts a continuation line), and what it sets.
struct EmulatorOption {
  const char* name;
  const char* value;
  const char* help;
  void (*apply)(Setup& s, const char* option, const char* value);
};

// Counts start at 0; only max varies from option to option.
unsigned count(const char* option, const char* text, unsigned long max) {
  return static_cast<unsigned>(number(option, text, 0, max));
}

// A table entry's index becomes its getopt value, kFirstLong plus the index. Reordering the table
// therefore changes those values but nothing else, because main maps them back through the same
// table.
const EmulatorOption kOptions[] = {
    {"chassis", "N",
     "emulate N chassis, 1-1024 (default 1); chassis n listens on\n"
     "127.0.0.(2+2n):5442 (100M) and 127.0.0.(3+2n):5442 (1G),\n"
     "from n = 126 on 127.1.k.(2+2m) and (3+2m), n = 126+100k+m",
     [](Setup& s, const char* o, const char* v) { s.count = static_cast<int>(number(o, v, 1, kMaxChassis)); }},
    {"port100m", "IP:PORT", "100M port of chassis 0 (default 127.0.0.2:5442)",
     [](Setup& s, const char* o, const char* v) { s.first.ports[0] = address(o, v); }},
    {"port1g", "IP:PORT", "1G port of chassis 0 (default 127.0.0.3:5442)",
     [](Setup& s, const char* o, const char* v) { s.first.ports[1] = address(o, v); }},
    {"mac", "XX:XX:XX:XX:XX:XX", "MAC of chassis 0 (default 02:5a:7e:00:00:01)",
     [](Setup& s, const char* o, const char* v) {
       unsigned m[6];
       // All six fields must be hexadecimal, or the option fails.
       if (std::sscanf(v, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) {
         fail(std::string(o) + " \"" + v + "\": expected six hexadecimal bytes XX:XX:XX:XX:XX:XX");
       }
       for (int i = 0; i < 6; ++i) s.first.mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m[i]);
     }},
    {"lamp", "WORD",
     "force the lamp word of every chassis (default: derived, a\n"
     "lamp is lit while its channel streams and has an input)",
     [](Setup& s, const char* o, const char* v) { s.common.lampWord = static_cast<std::uint16_t>(number(o, v, 0, 0xFFFF)); }},
    {"absent-cards", "BITS", "bit c set: capture card c absent, 0-15 (default 0)",
     [](Setup& s, const char* o, const char* v) { s.common.absentCards = static_cast<std::uint8_t>(number(o, v, 0, 0xF)); }},
    {"silent", nullptr, "answer nothing", [](Setup& s, const char*, const char*) { s.common.faults.silent = true; }},
    {"drop-every", "N", "drop every Nth reply",
     [](Setup& s, const char* o, const char* v) { s.common.faults.dropEvery = count(o, v, 1000000); }},
    {"delay-ms", "D", "send every reply D milliseconds late",
     [](Setup& s, const char* o, const char* v) { s.common.faults.delayMs = count(o, v, 600000); }},
    {"reply-from-other-port", nullptr, "answer from a second socket of the same address",
     [](Setup& s, const char*, const char*) { s.common.faults.replyFromOtherPort = true; }},
    {"reply-length", "N", "send only the first N bytes of every reply",
     [](Setup& s, const char* o, const char* v) { s.common.faults.replyLength = count(o, v, 64); }},
    {"relay-always-busy", nullptr, "every card relay reads busy for good",
     [](Setup& s, const char*, const char*) { s.common.faults.relayAlwaysBusy = true; }},
    {"relay-busy-polls", "N", "a relayed access reads busy for N polls",
     [](Setup& s, const char* o, const char* v) { s.common.faults.relayBusyPolls = count(o, v, 1000000); }},
    {"host-fault", "KIND", "stuck-free, stuck-active or never-done",
     [](Setup& s, const char* o, const char* v) {
       s.common.faults.hostFault = choice<emu::HostFault>(o, v,
                                                          {{"stuck-free", emu::HostFault::StuckFree},
                                                           {"stuck-active", emu::HostFault::StuckActive},
                                                           {"never-done", emu::HostFault::NeverDone}});
     }},
    {"faulty-host", "P", "the host fault applies to main or card 0-3 only",
     [](Setup& s, const char* o, const char* v) {
       // "main" selects the main board. Anything else must be exactly one character from 0 to 3,
       // so "12" or "4" fails.
       const std::string host = v;
       if (host == "main") {
         s.common.faults.faultyHost = emu::kMainBoard;
       } else if (host.size() != 1 || host.find_first_not_of("0123") != std::string::npos) {
         fail(std::string(o) + " \"" + host + "\": expected main or a card 0-3");
       } else {
         s.common.faults.faultyHost = host[0] - '0';
       }
     }},
    {"host-take-polls", "N", "a host reads free for N polls after a command",
     [](Setup& s, const char* o, const char* v) { s.common.faults.hostTakePolls = count(o, v, 1000000); }},
    {"host-work-polls", "N", "a host reads active for N polls after the acknowledge",
     [](Setup& s, const char* o, const char* v) { s.common.faults.hostWorkPolls = count(o, v, 1000000); }},
    {"no-exclusive", nullptr,
     "ignore exclusive access, as a device whose switch does\n"
     "nothing (default: held hosts and the card relays serve\n"
     "their holder alone; --exclusive says so explicitly)",
     [](Setup& s, const char*, const char*) { s.common.faults.exclusiveEnforced = false; }},
    {"exclusive", nullptr, nullptr, [](Setup& s, const char*, const char*) { s.common.faults.exclusiveEnforced = true; }},
    {"input", "C=SIGNAL",
     "input of channel C: WIDTHxHEIGHT{p|i}RATE or none\n"
     "(default per port: 1920x1080p59, 1280x720p50, 1920x1080i50, none)",
     [](Setup& s, const char* o, const char* v) {
       // The text is split at the first '='. The signal is parsed before the channel, and the
       // channel must be 0-15, which keeps the index inside inputs.
       const std::string assignment = v;  // CHANNEL=SIGNAL
       const auto eq = assignment.find('=');
       emu::InputSignal signal;
       if (eq == std::string::npos || !emu::parseInputSignal(assignment.substr(eq + 1), signal)) {
         fail(std::string(o) + " \"" + assignment + "\": expected CHANNEL=WIDTHxHEIGHT{p|i}RATE or CHANNEL=none");
       }
       s.common.inputs[number(o, assignment.substr(0, eq).c_str(), 0, 15)] = signal;
     }},
    {"restart-reply", "KIND", "answer a restart with ack (default), echo, short or none",
     [](Setup& s, const char* o, const char* v) {
       s.common.faults.restartReply = choice<emu::RestartReply>(
           o, v, {{"ack", emu::RestartReply::Acknowledge}, {"echo", emu::RestartReply::Echo},
                  {"short", emu::RestartReply::Short}, {"none", emu::RestartReply::None}});
     }},
    {"restart-ms", "MS", "answer nothing this long while restarting (default 0)",
     [](Setup& s, const char* o, const char* v) { s.common.faults.restartSilenceMs = count(o, v, 600000); }},
    {"hold-lapse-ms", "MS",
     "an exclusive hold whose holder sent nothing this long ends\n"
     "(default 10000; 0: never)",
     [](Setup& s, const char* o, const char* v) { s.common.faults.holdLapseMs = count(o, v, 3600000); }},
    {"stranger-before-reply", nullptr, "127.0.0.250 sends a look-alike of every reply first",
     [](Setup& s, const char*, const char*) { s.common.faults.strangerBeforeReply = true; }},
    {"junk-before-reply", "N", "an N-byte datagram (0-3) comes before every reply",
     [](Setup& s, const char* o, const char* v) { s.common.faults.junkBeforeReply = 1 + count(o, v, 3); }},
    {"duplicate-replies", nullptr, "every reply is sent twice",
     [](Setup& s, const char*, const char*) { s.common.faults.duplicateReplies = true; }},
    {"late-copies", nullptr, "a copy of every reply goes out after the client's next request",
     [](Setup& s, const char*, const char*) { s.common.faults.lateCopies = true; }},
    {"discovery-drip-ms", "MS",
     "after a discovery request, a rejected datagram this often\n"
     "for 10 s",
     [](Setup& s, const char* o, const char* v) {
       // The minimum here is 1 ms, not 0 as for the other counts.
       s.common.faults.discoveryDripMs = static_cast<unsigned>(number(o, v, 1, 10000));
     }},
    {"discovery-strangers", "N",
     "N look-alike discovery replies from 127.0.0.250, naming\n"
     "addresses that did not send them",
     [](Setup& s, const char* o, const char* v) { s.common.faults.discoveryStrangers = count(o, v, 100); }},
    {"discovery-tricks", nullptr,
     "an oversized discovery reply, and a rejected datagram followed\n"
     "by a short one that would complete it",
     [](Setup& s, const char*, const char*) { s.common.faults.discoveryTricks = true; }},
    {"pcap", "FILE",
     "write every datagram received and sent to FILE (pcap, raw\n"
     "IPv4), as it passes, for Wireshark or tshark",
     [](Setup& s, const char*, const char* v) { s.pcapPath = v; }},
    {"stream", nullptr,
     "every streaming channel sends its MPEG transport stream to its\n"
     "destination (UDP or RTP), as its settings say",
     [](Setup& s, const char* o, const char*) {
       // A build without streaming rejects --stream while the options are read, before anything
       // starts.
       if (!emu::Emulator::streamingBuiltIn()) fail(std::string(o) + ": this build has no streaming (built without QVR_STREAMING)");
       s.stream = true;
     }},
    {"verbose", nullptr,
     "print the traffic log, one line per event, each after the\n"
     "milliseconds since start",
     [](Setup& s, const char*, const char*) { s.log = emu::LogLevel::All; }},
    {"notes", nullptr,
     "print only the log's notes: what the chassis did (moves,\n"
     "resets, restarts) and the faults (dropped replies, protocol\n"
     "violations), not every datagram",
     [](Setup& s, const char*, const char*) { s.log = emu::LogLevel::Notes; }},
};

// The usage text, from the table: "  --name VALUE" in 24 columns, then the help, its
// continuation lines under it.
std::string usage() {
  // Each synopsis is padded to 24 columns after a two-space indent, plus one space: 27 columns,
  // the same as the continuation indent. A synopsis longer than 24 is written whole with two
  // spaces after it, so its help starts further right.
  std::string text = "Usage: chassis-emulator [options]\n";
  auto entry = [&text](const std::string& synopsis, const std::string& help) {
    char line[40];
    std::snprintf(line, sizeof line, "  %-24s ", synopsis.c_str());
    text += synopsis.size() > 24 ? "  " + synopsis + "  " : std::string(line);
    std::size_t from = 0;
    // Each '\n' in a help text ends a line, and the text after it starts 27 spaces in, under the
    // first line's help.
    for (std::size_t nl; (nl = help.find('\n', from)) != std::string::npos; from = nl + 1) {
      text += help.substr(from, nl - from) + "\n" + std::string(27, ' ');
    }
    text += help.substr(from) + "\n";
  };
  for (const EmulatorOption& o : kOptions) {
    // Entries with no help, such as --exclusive, still parse but are left out of the usage text.
    if (o.help == nullptr) continue;
    // verbose is the one table entry with a short form, -v, matching the 'v' main gives it.
    const std::string name = std::string(o.name) == "verbose" ? "-v, --verbose" : std::string("--") + o.name;
    entry(o.value != nullptr ? name + " " + o.value : name, o.help);
  }
  entry("-h, --help", "this text");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // 0x100 lies above every single-byte character, so table values cannot clash with 'v', 'h' or
  // getopt_long's '?'.
  constexpr int kFirstLong = 0x100;  // getopt's values of the table's options: kFirstLong + index
  std::vector<option> longOptions;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const EmulatorOption& o = kOptions[i];
    longOptions.push_back({o.name, o.value != nullptr ? required_argument : no_argument, nullptr,
                           std::string(o.name) == "verbose" ? 'v' : kFirstLong + static_cast<int>(i)});
  }
  longOptions.push_back({"help", no_argument, nullptr, 'h'});
  // getopt_long needs this all-zero entry to find the end of the array.
  longOptions.push_back({nullptr, 0, nullptr, 0});
  Setup setup;
  // An unknown option or a missing value makes getopt_long print its own message and return a
  // value no table entry has. chosen then stays null, and the run fails.
  for (int opt; (opt = getopt_long(argc, argv, "vh", longOptions.data(), nullptr)) != -1;) {
    if (opt == 'h') {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
    const EmulatorOption* chosen = nullptr;
    if (opt == 'v') {
      for (const EmulatorOption& o : kOptions) {
        if (std::string(o.name) == "verbose") chosen = &o;
      }
    } else if (opt >= kFirstLong && opt < kFirstLong + static_cast<int>(std::size(kOptions))) {
      chosen = &kOptions[opt - kFirstLong];
    }
    if (chosen == nullptr) fail("see chassis-emulator --help");  // getopt_long has named the option
    // Options are applied in command-line order, so of --exclusive and --no-exclusive the last one
    // given wins.
    chosen->apply(setup, (std::string("--") + chosen->name).c_str(), optarg);
  }
  // The emulator takes no positional arguments.
  if (optind < argc) fail(std::string("unexpected argument \"") + argv[optind] + "\" (see --help)");
  const int count = setup.count;
  const std::optional<emu::LogLevel> log = setup.log;
  const bool stream = setup.stream;
  const std::string pcapPath = setup.pcapPath;
  const emu::ChassisSetup& first = setup.first;
  const emu::ChassisSetup& common = setup.common;

  std::vector<emu::ChassisSetup> configs;
  for (int n = 0; n < count; ++n) {
    // Every chassis, including chassis 0, has its absent cards, faults and inputs replaced by the
    // common ones. The lamp word is copied only when common.lampWord tests true.
    emu::ChassisSetup c = n == 0 ? first : emu::defaultChassis(n);
    if (common.lampWord) c.lampWord = common.lampWord;
    c.absentCards = common.absentCards;
    c.faults = common.faults;
    c.inputs = common.inputs;
    configs.push_back(c);
  }

  // SIGINT and SIGTERM are taken with sigwait on this thread; the serving thread never sees them.
  sigset_t stopSignals;
  // The mask is set before the emulator is constructed and started, because threads inherit the
  // mask of the thread that creates them.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  emu::Emulator emulator(configs);
  if (stream) emulator.enableStreaming();
  emulator.keepEvents(0);  // nothing per datagram is kept: the log is printed or dropped
  std::unique_ptr<emu::PcapWriter> pcap;
  if (!pcapPath.empty()) {
    // An unopenable capture file ends the run, as a bad option does.
    try {
      pcap = std::make_unique<emu::PcapWriter>(pcapPath);
    } catch (const std::exception& e) {
      fail(std::string("--pcap: ") + e.what());
    }
  }
  if (log || pcap) {
    // Each event's steady-clock offset from start is added to the wall time taken here. For
    // example, an event 1.5 s in is stamped wallStart plus 1.5 s.
    const auto start = std::chrono::steady_clock::now();
    // The capture's times are the wall clock's, from the steady clock the events carry.
    const auto wallStart = std::chrono::system_clock::now();
    emulator.onEvent([start, wallStart, log, writer = pcap.get()](const emu::Event& e) {
      // A received datagram is written from peer to local and a sent one from local to peer, so
      // the capture's source and destination follow the direction.
      if (writer != nullptr && (e.kind == emu::EventKind::Received || e.kind == emu::EventKind::Sent)) {
        const auto at = wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(e.at - start);
        if (e.kind == emu::EventKind::Received) {
          writer->write(e.peer, e.local, e.bytes, at);
        } else {
          writer->write(e.local, e.peer, e.bytes, at);
        }
      }
      // Without a log level, only the capture is written. Each printed line is flushed at once so
      // that a reading script sees it promptly.
      if (!log || !emu::shownAt(e, *log)) return;
      std::printf("%s\n", emu::timedLine(e, start).c_str());
      std::fflush(stdout);
    });
  }
  try {
    // If start fails, for example on a socket that cannot be bound, the message goes to stderr and
    // the run returns 1 before "ready" is printed.
    emulator.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chassis-emulator: %s\n", e.what());
    return 1;
  }
  for (int n = 0; n < count; ++n) {
    for (emu::Link link : {emu::Link::M100, emu::Link::G1}) {
      // Two lines are printed for each chassis, 100M then 1G, before "ready".
      std::printf("chassis %d %s listening on %s\n", n, emu::linkName(link), emulator.address(n, link).text().c_str());
    }
  }
  std::puts("ready");
  std::fflush(stdout);
  int signal = 0;
  // This blocks until SIGINT or SIGTERM, then stops the emulator and exits with 0.
  sigwait(&stopSignals, &signal);
  emulator.stop();
  return 0;
}
