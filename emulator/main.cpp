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

#include "emulator.h"
#include "pcap_writer.h"

namespace {

constexpr const char* kUsage =
    "Usage: chassis-emulator [options]\n"
    "  --chassis N              emulate N chassis, 1-1024 (default 1); chassis n listens on\n"
    "                           127.0.0.(2+2n):5442 (100M) and 127.0.0.(3+2n):5442 (1G),\n"
    "                           from n = 126 on 127.1.k.(2+2m) and (3+2m), n = 126+100k+m\n"
    "  --port100m IP:PORT       100M port of chassis 0 (default 127.0.0.2:5442)\n"
    "  --port1g IP:PORT         1G port of chassis 0 (default 127.0.0.3:5442)\n"
    "  --mac XX:XX:XX:XX:XX:XX  MAC of chassis 0 (default 02:5a:7e:00:00:01)\n"
    "  --lamp WORD              force the lamp word of every chassis (default: derived, a\n"
    "                           lamp is lit while its channel streams and has an input)\n"
    "  --absent-cards BITS      bit c set: capture card c absent, 0-15 (default 0)\n"
    "  --silent                 answer nothing\n"
    "  --drop-every N           drop every Nth reply\n"
    "  --delay-ms D             send every reply D milliseconds late\n"
    "  --reply-from-other-port  answer from a second socket of the same address\n"
    "  --reply-length N         send only the first N bytes of every reply\n"
    "  --relay-always-busy      every card relay reads busy for good\n"
    "  --relay-busy-polls N     a relayed access reads busy for N polls\n"
    "  --host-fault KIND        stuck-free, stuck-active or never-done\n"
    "  --faulty-host P          the host fault applies to main or card 0-3 only\n"
    "  --host-take-polls N      a host reads free for N polls after a command\n"
    "  --host-work-polls N      a host reads active for N polls after the acknowledge\n"
    "  --no-exclusive           ignore exclusive access, as a device whose switch does\n"
    "                           nothing (default: held hosts and the card relays serve\n"
    "                           their holder alone; --exclusive says so explicitly)\n"
    "  --input C=SIGNAL         input of channel C: WIDTHxHEIGHT{p|i}RATE or none\n"
    "                           (default per port: 1920x1080p59, 1280x720p50, 1920x1080i50, none)\n"
    "  --restart-reply KIND     answer a restart with ack (default), echo, short or none\n"
    "  --restart-ms MS          answer nothing this long while restarting (default 0)\n"
    "  --hold-lapse-ms MS       an exclusive hold whose holder sent nothing this long ends\n"
    "                           (default 10000; 0: never)\n"
    "  --stranger-before-reply  127.0.0.250 sends a look-alike of every reply first\n"
    "  --junk-before-reply N    an N-byte datagram (0-3) comes before every reply\n"
    "  --duplicate-replies      every reply is sent twice\n"
    "  --late-copies            a copy of every reply goes out after the client's next request\n"
    "  --discovery-drip-ms MS   after a discovery request, a rejected datagram this often\n"
    "                           for 10 s\n"
    "  --discovery-strangers N  N look-alike discovery replies from 127.0.0.250, naming\n"
    "                           addresses that did not send them\n"
    "  --discovery-tricks       an oversized discovery reply, and a rejected datagram followed\n"
    "                           by a short one that would complete it\n"
    "  --pcap FILE              write every datagram received and sent to FILE (pcap, raw\n"
    "                           IPv4), as it passes, for Wireshark or tshark\n"
    "  --stream                 every streaming channel sends its MPEG transport stream to its\n"
    "                           destination (UDP or RTP), as its settings say\n"
    "  -v, --verbose            print the traffic log, one line per event, each after the\n"
    "                           milliseconds since start\n"
    "  --notes                  print only the log's notes: what the chassis did (moves,\n"
    "                           resets, restarts) and the faults (dropped replies, protocol\n"
    "                           violations), not every datagram\n"
    "  -h, --help               this text\n";

constexpr int kMaxChassis = 1024;  // as many as the tool's discovery table lists

// One line on what is wrong; the usage text only on --help.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "chassis-emulator: %s\n", why.c_str());
  std::exit(1);
}

// A whole number (0x.. hexadecimal, a leading 0 octal) of the option's range.
unsigned long number(const char* option, const char* text, unsigned long min, unsigned long max) {
  char* end = nullptr;
  errno = 0;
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

}  // namespace

int main(int argc, char** argv) {
  enum {
    kPort100, kPort1g, kMac, kLamp, kAbsent, kSilent, kDrop, kDelay, kOther, kLength, kChassis,
    kRelayBusy, kRelayPolls, kHostFault, kFaultyHost, kTakePolls, kWorkPolls, kExclusive, kNoExclusive, kInput,
    kRestartReply, kRestartMs, kNotes, kHoldLapse, kStranger, kJunk, kDuplicate, kLateCopies, kDrip, kStrangers, kTricks,
    kStream,
    kPcap
  };
  const option longOptions[] = {
      {"chassis", required_argument, nullptr, kChassis},
      {"port100m", required_argument, nullptr, kPort100},
      {"port1g", required_argument, nullptr, kPort1g},
      {"mac", required_argument, nullptr, kMac},
      {"lamp", required_argument, nullptr, kLamp},
      {"absent-cards", required_argument, nullptr, kAbsent},
      {"silent", no_argument, nullptr, kSilent},
      {"drop-every", required_argument, nullptr, kDrop},
      {"delay-ms", required_argument, nullptr, kDelay},
      {"reply-from-other-port", no_argument, nullptr, kOther},
      {"reply-length", required_argument, nullptr, kLength},
      {"relay-always-busy", no_argument, nullptr, kRelayBusy},
      {"relay-busy-polls", required_argument, nullptr, kRelayPolls},
      {"host-fault", required_argument, nullptr, kHostFault},
      {"faulty-host", required_argument, nullptr, kFaultyHost},
      {"host-take-polls", required_argument, nullptr, kTakePolls},
      {"host-work-polls", required_argument, nullptr, kWorkPolls},
      {"exclusive", no_argument, nullptr, kExclusive},
      {"no-exclusive", no_argument, nullptr, kNoExclusive},
      {"input", required_argument, nullptr, kInput},
      {"restart-reply", required_argument, nullptr, kRestartReply},
      {"restart-ms", required_argument, nullptr, kRestartMs},
      {"verbose", no_argument, nullptr, 'v'},
      {"notes", no_argument, nullptr, kNotes},
      {"stream", no_argument, nullptr, kStream},
      {"pcap", required_argument, nullptr, kPcap},
      {"hold-lapse-ms", required_argument, nullptr, kHoldLapse},
      {"stranger-before-reply", no_argument, nullptr, kStranger},
      {"junk-before-reply", required_argument, nullptr, kJunk},
      {"duplicate-replies", no_argument, nullptr, kDuplicate},
      {"late-copies", no_argument, nullptr, kLateCopies},
      {"discovery-drip-ms", required_argument, nullptr, kDrip},
      {"discovery-strangers", required_argument, nullptr, kStrangers},
      {"discovery-tricks", no_argument, nullptr, kTricks},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int count = 1;
  std::optional<emu::LogLevel> log;
  bool stream = false;
  std::string pcapPath;
  emu::ChassisSetup first = emu::defaultChassis(0);
  emu::ChassisSetup common;  // knobs that apply to every chassis
  for (int opt; (opt = getopt_long(argc, argv, "vh", longOptions, nullptr)) != -1;) {
    switch (opt) {
      case kChassis: count = static_cast<int>(number("--chassis", optarg, 1, kMaxChassis)); break;
      case kPort100: first.ports[0] = address("--port100m", optarg); break;
      case kPort1g: first.ports[1] = address("--port1g", optarg); break;
      case kMac: {
        unsigned m[6];
        if (std::sscanf(optarg, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) {
          fail(std::string("--mac \"") + optarg + "\": expected six hexadecimal bytes XX:XX:XX:XX:XX:XX");
        }
        for (int i = 0; i < 6; ++i) first.mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m[i]);
        break;
      }
      case kLamp: common.lampWord = static_cast<std::uint16_t>(number("--lamp", optarg, 0, 0xFFFF)); break;
      case kAbsent: common.absentCards = static_cast<std::uint8_t>(number("--absent-cards", optarg, 0, 0xF)); break;
      case kSilent: common.faults.silent = true; break;
      case kDrop: common.faults.dropEvery = static_cast<unsigned>(number("--drop-every", optarg, 0, 1000000)); break;
      case kDelay: common.faults.delayMs = static_cast<unsigned>(number("--delay-ms", optarg, 0, 600000)); break;
      case kOther: common.faults.replyFromOtherPort = true; break;
      case kLength: common.faults.replyLength = static_cast<unsigned>(number("--reply-length", optarg, 0, 64)); break;
      case kRelayBusy: common.faults.relayAlwaysBusy = true; break;
      case kRelayPolls: common.faults.relayBusyPolls = static_cast<unsigned>(number("--relay-busy-polls", optarg, 0, 1000000)); break;
      case kHostFault:
        common.faults.hostFault = choice<emu::HostFault>(
            "--host-fault", optarg,
            {{"stuck-free", emu::HostFault::StuckFree}, {"stuck-active", emu::HostFault::StuckActive},
             {"never-done", emu::HostFault::NeverDone}});
        break;
      case kFaultyHost:
        if (std::string(optarg) == "main") {
          common.faults.faultyHost = emu::kMainBoard;
        } else if (std::string(optarg).find_first_not_of("0123") != std::string::npos || std::strlen(optarg) != 1) {
          fail(std::string("--faulty-host \"") + optarg + "\": expected main or a card 0-3");
        } else {
          common.faults.faultyHost = optarg[0] - '0';
        }
        break;
      case kTakePolls: common.faults.hostTakePolls = static_cast<unsigned>(number("--host-take-polls", optarg, 0, 1000000)); break;
      case kWorkPolls: common.faults.hostWorkPolls = static_cast<unsigned>(number("--host-work-polls", optarg, 0, 1000000)); break;
      case kExclusive: common.faults.exclusiveEnforced = true; break;
      case kNoExclusive: common.faults.exclusiveEnforced = false; break;
      case kInput: {
        const std::string assignment = optarg;  // CHANNEL=SIGNAL
        const auto eq = assignment.find('=');
        emu::InputSignal signal;
        if (eq == std::string::npos || !emu::parseInputSignal(assignment.substr(eq + 1), signal)) {
          fail("--input \"" + assignment + "\": expected CHANNEL=WIDTHxHEIGHT{p|i}RATE or CHANNEL=none");
        }
        common.inputs[number("--input", assignment.substr(0, eq).c_str(), 0, 15)] = signal;
        break;
      }
      case kRestartReply:
        common.faults.restartReply = choice<emu::RestartReply>(
            "--restart-reply", optarg,
            {{"ack", emu::RestartReply::Acknowledge}, {"echo", emu::RestartReply::Echo},
             {"short", emu::RestartReply::Short}, {"none", emu::RestartReply::None}});
        break;
      case kRestartMs: common.faults.restartSilenceMs = static_cast<unsigned>(number("--restart-ms", optarg, 0, 600000)); break;
      case 'v': log = emu::LogLevel::All; break;
      case kNotes: log = emu::LogLevel::Notes; break;
      case kStream:
        if (!emu::Emulator::streamingBuiltIn()) fail("--stream: this build has no streaming (built without QVR_STREAMING)");
        stream = true;
        break;
      case kPcap: pcapPath = optarg; break;
      case kHoldLapse: common.faults.holdLapseMs = static_cast<unsigned>(number("--hold-lapse-ms", optarg, 0, 3600000)); break;
      case kStranger: common.faults.strangerBeforeReply = true; break;
      case kJunk: common.faults.junkBeforeReply = 1 + static_cast<unsigned>(number("--junk-before-reply", optarg, 0, 3)); break;
      case kDuplicate: common.faults.duplicateReplies = true; break;
      case kLateCopies: common.faults.lateCopies = true; break;
      case kDrip: common.faults.discoveryDripMs = static_cast<unsigned>(number("--discovery-drip-ms", optarg, 1, 10000)); break;
      case kStrangers:
        common.faults.discoveryStrangers = static_cast<unsigned>(number("--discovery-strangers", optarg, 0, 100));
        break;
      case kTricks: common.faults.discoveryTricks = true; break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      default: fail("see chassis-emulator --help");  // getopt_long has named the option
    }
  }
  if (optind < argc) fail(std::string("unexpected argument \"") + argv[optind] + "\" (see --help)");

  std::vector<emu::ChassisSetup> configs;
  for (int n = 0; n < count; ++n) {
    emu::ChassisSetup c = n == 0 ? first : emu::defaultChassis(n);
    if (common.lampWord) c.lampWord = common.lampWord;
    c.absentCards = common.absentCards;
    c.faults = common.faults;
    c.inputs = common.inputs;
    configs.push_back(c);
  }

  // SIGINT and SIGTERM are taken with sigwait on this thread; the serving thread never sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  emu::Emulator emulator(configs);
  if (stream) emulator.enableStreaming();
  emulator.keepEvents(0);  // nothing per datagram is kept: the log is printed or dropped
  std::unique_ptr<emu::PcapWriter> pcap;
  if (!pcapPath.empty()) {
    try {
      pcap = std::make_unique<emu::PcapWriter>(pcapPath);
    } catch (const std::exception& e) {
      fail(std::string("--pcap: ") + e.what());
    }
  }
  if (log || pcap) {
    const auto start = std::chrono::steady_clock::now();
    // The capture's times are the wall clock's, from the steady clock the events carry.
    const auto wallStart = std::chrono::system_clock::now();
    emulator.onEvent([start, wallStart, log, writer = pcap.get()](const emu::Event& e) {
      if (writer != nullptr && (e.kind == emu::EventKind::Received || e.kind == emu::EventKind::Sent)) {
        const auto at = wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(e.at - start);
        if (e.kind == emu::EventKind::Received) {
          writer->write(e.peer, e.local, e.bytes, at);
        } else {
          writer->write(e.local, e.peer, e.bytes, at);
        }
      }
      if (!log || !emu::shownAt(e, *log)) return;
      std::printf("%s\n", emu::timedLine(e, start).c_str());
      std::fflush(stdout);
    });
  }
  try {
    emulator.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chassis-emulator: %s\n", e.what());
    return 1;
  }
  for (int n = 0; n < count; ++n) {
    for (emu::Link link : {emu::Link::M100, emu::Link::G1}) {
      std::printf("chassis %d %s listening on %s\n", n, emu::linkName(link), emulator.address(n, link).text().c_str());
    }
  }
  std::puts("ready");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  emulator.stop();
  return 0;
}
