// Option parsing: the option string, the long options and the usage text.
#include <arpa/inet.h>
#include <getopt.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "cli/cli.h"
#include "cli/exit_status.h"
#include "qvr/chassis.h"
#include "qvr/document.h"
#include "qvr/settings.h"


namespace {

// Long options that have no short letter.
enum LongOnly {
  // Numbering starts at 0x100, above any unsigned char, so getopt_long's return for a long-only
  // option never equals a short letter; printHelp and parseOptions tell the two apart by whether
  // the value is above 0xFF.
  kHelpOption = 0x100, kVersionOption, kJsonOption, kNoDiscoveryOption, kWaitOption, kCheckoutOption, kDiffOption,
  kCommitOption, kDryRunOption, kWithNetworkOption, kDiscoveryOption, kStateDirOption, kKeysOption, kHealthOption
};

// A colon after a letter marks an option that requires an argument, so -c, -G, -D, -A, -T, -t, -Z,
// -R, -v and -h take none. -h is listed so getopt_long returns it rather than diagnosing it, and
// parseOptions sends it to the usage text.
constexpr const char* kOptionString = "ci:p:C:GDm:AM:P:L:H:V:I:B:F:N:n:s:f:TtU:u:ZRr:d:vh";

// Long names carry blanks and are given as one quoted argument; getopt_long matches prefixes.
// "profile" is the long form of -P and "read" of -T (a read; it never restarts the chassis).
const option long_options[] = {
    {"get all the device", no_argument, nullptr, 'c'},
    {"local ip", required_argument, nullptr, 'i'},
    {"server port", required_argument, nullptr, 'p'},
    {"select capture", required_argument, nullptr, 'C'},
    {"get HDMI_inf", no_argument, nullptr, 'G'},
    {"load defaults", no_argument, nullptr, 'D'},
    {"mute", required_argument, nullptr, 'm'},
    {"auto Mode to output format", no_argument, nullptr, 'A'},
    {"manual mode to output format ", required_argument, nullptr, 'M'},
    {"profile", required_argument, nullptr, 'P'},
    {"level", required_argument, nullptr, 'L'},
    {"H", required_argument, nullptr, 'H'},
    {"V", required_argument, nullptr, 'V'},
    {"bitrate", required_argument, nullptr, 'B'},
    {"frame", required_argument, nullptr, 'F'},
    {"set prog Name", required_argument, nullptr, 'N'},
    {"set ProgramNumber", required_argument, nullptr, 'n'},
    {"set PID", required_argument, nullptr, 's'},
    {"set audio frequency select", required_argument, nullptr, 'f'},
    {"read", no_argument, nullptr, 'T'},
    {"read network Streaming", no_argument, nullptr, 'T'},
    {"read network IP", no_argument, nullptr, 't'},
    {"set network streaming", required_argument, nullptr, 'U'},
    {"set network IP", required_argument, nullptr, 'u'},
    {"refresh the status of the lamp ", no_argument, nullptr, 'Z'},
    {"restart the device", no_argument, nullptr, 'R'},
    {"reset the capture card", required_argument, nullptr, 'r'},
    {"reset the channel", required_argument, nullptr, 'd'},
    {"get the tool'version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {"json", no_argument, nullptr, kJsonOption},
    {"no-discovery", no_argument, nullptr, kNoDiscoveryOption},
    {"wait", required_argument, nullptr, kWaitOption},
    {"checkout", optional_argument, nullptr, kCheckoutOption},
    {"diff", required_argument, nullptr, kDiffOption},
    {"commit", required_argument, nullptr, kCommitOption},
    {"dry-run", no_argument, nullptr, kDryRunOption},
    {"with-network", no_argument, nullptr, kWithNetworkOption},
    {"discovery", no_argument, nullptr, kDiscoveryOption},
    {"state-dir", required_argument, nullptr, kStateDirOption},
    {"keys", no_argument, nullptr, kKeysOption},
    {"health", no_argument, nullptr, kHealthOption},
    {nullptr, 0, nullptr, 0},
};

// Printed by usage and as the first part of printHelp's text.
constexpr const char* kUsageText =
    "\n"
    "Usage: QVRNetConfigurationTool:\n"
    "-i : local ip\n"
    "-p : server port\n"
    "-C : select the channel(0-15)\n"
    "-D : set the default of the channel\n"
    "-m : set output mute(1:mute,0:normal) when audio and video are out of sync\n"
    "\n"
    "set output format,one of the following three:\n"
    "Auto mode -A <Auto mode : Output resolution, code rate and frame rate will be identical to inputs>\n"
    "Manualmode -M <1--7, 1:Super 1920*1080, 2:Ultra 1440*1080, 3:Excellent 1280*720, 4:Good 1120*640, "
    "5:Fair 960*540, 6:Poor 800*480, 7:Mobile 480*272>\n"
    "Advanced mode -P <H.264 Profile 0:high, 1:Main> -L <H.264 level:30/31/32/40/41/42> -H<size> "
    "-V<size>(1920*1080--480*272) -I <Max Bitrate/Ave Bitrate 1.20-3.00> -B <System BitRate 350--5000> "
    "-F <Encoding FrameRate 24--60>\n"
    "\n"
    "-N : set the program Name \n"
    "-n : set the Program Number\n"
    "-s : set the pid <pmt,prc,vpid,apid>\n"
    "-f : set the audio sampling rate <0: 48k,1: 44.1k,2: 32k,3: auto(only support hdmi)>\n"
    "-U : <config-file> set the network Streaming\n"
    "-u : <config-file> set the network IP\n"
    "-c : get all the devices\n"
    "-G : get the channel information(HDMI input and output formats) \n"
    "-T : get the information of network streaming\n"
    "-t : get the information of network ip\n"
    "-R : restart the device\n"
    "-r : reset the capture card(0-3)\n"
    "-d : reset the channel(0-15)\n"
    "-v : get the tool'version\n"
    "\n";

constexpr const char* kTool = "QVRNetConfigurationTool";
// Upper bound of --wait, checked in parseOptions; a larger number is refused, not clamped.
constexpr long kMaxWaitSeconds = 3600;


// What each number option accepts: the range its document key writes (where the channel
// block stores it unchanged), and the words that say so. -C, -r and -d take any whole number
// here; their actions check the range with messages of their own.
using F = qvr::doc::FieldId;
// For a rule with a key, the range is read from the document's field table at parse time, so an
// option and the key it sets share one range. min and max here are used only when key is empty,
// which is why keyed rules carry 0, 0.
struct NumberRule {
  int letter;
  std::optional<F> key;  // none: the range below
  long min, max;
  const char* accepted;
};
// Letters missing here (-I, -N, -s and the options without an argument) get no number check:
// numberOption returns nothing for them and leaves its refusal empty. -C, -r and -d carry the
// whole long range, so only a text that does not parse refuses them.
constexpr NumberRule kNumberRules[] = {
    {'p', {}, 1, 65535, "a UDP port, a whole number 1-65535"},  // sent to: 0 is no port
    {'C', {}, LONG_MIN, LONG_MAX, "a channel, a whole number 0-15"},
    {'m', F::mute, 0, 0, "0 (normal) or 1 (mute)"},
    {'M', F::preset, 0, 0, "a manual preset 1-7"},
    {'P', F::profile, 0, 0, "an H.264 profile, 0 (high) or 1 (main)"},
    {'L', F::level, 0, 0, "an H.264 level, a whole number (0-256 with -P 0, 1-65023 with -P 1)"},
    {'H', F::width, 0, 0, "a width, a whole number 0-65535"},
    {'V', F::height, 0, 0, "a height, a whole number 0-65535"},
    {'B', F::bitrate, 0, 0, "a system bitrate, a whole number 300-65535"},
    {'F', F::frame_rate, 0, 0, "a frame rate, a whole number 0-32767"},
    {'n', F::program_number, 0, 0, "a program number, a whole number 1-255"},
    {'f', F::audio_code, 0, 0, "an audio sampling rate code, 0 (48k), 1 (44.1k), 2 (32k) or 3 (auto)"},
    {'r', {}, LONG_MIN, LONG_MAX, "a capture card, a whole number 0-3"},
    {'d', {}, LONG_MIN, LONG_MAX, "a channel, a whole number 0-15"},
};

// Builds the one-line refusal: the tool name, the letter, the refused text in quotes, then
// expected and the accepted words, for example for -p 0 it ends with expected a UDP port, a whole
// number 1-65535.
std::string refusal(int letter, const char* text, const char* accepted) {
  return std::string(kTool) + ": -" + static_cast<char>(letter) + " \"" + text + "\": expected " + accepted;
}

// The number option letter's value, or the refusal of its text.
std::optional<long> numberOption(int letter, const char* text, std::string& refused) {
  // The first rule with a matching letter decides, and each letter appears once in the table. A
  // text that does not parse and a number outside the range give the same refusal.
  for (const NumberRule& rule : kNumberRules) {
    if (rule.letter != letter) continue;
    const std::optional<long> v = qvr::parseWholeNumber(text);
    const long min = rule.key ? qvr::doc::field(*rule.key).min : rule.min;
    const long max = rule.key ? qvr::doc::field(*rule.key).max : rule.max;
    if (!v || *v < min || *v > max) {
      refused = refusal(letter, text, rule.accepted);
      return std::nullopt;
    }
    return v;
  }
  // Callers tell this apart from a refusal by the refusal string, which stays empty here and is
  // set only on the path above.
  return std::nullopt;  // not a number option
}

// -I: a decimal number as strtod reads it, nothing left over, above 0 and finite once
// narrowed to the single precision it is kept in.
std::optional<float> ratioOption(const char* text) {
  // end marks where strtod stopped: end equal to text means no number was read, and any character
  // after it, as in 1.5x, refuses the whole text.
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  // The check runs on the float, not the double: 1e39 is a finite double but becomes infinity as a
  // float and is refused, and NaN fails the comparison with 0 because every comparison with NaN is
  // false. Zero and negative values are refused by the same comparison.
  const auto narrowed = static_cast<float>(v);
  if (!std::isfinite(narrowed) || !(narrowed > 0.0f)) return std::nullopt;
  return narrowed;
}

// -s: exactly four whole numbers separated by commas, each a PID a program may use.
bool pidsOption(const char* text, std::array<int, 4>& pids) {
  // Splits on commas from left to right, one part per PID, and writes into pids as it goes, so on
  // a false return pids may already hold the parts that passed.
  const std::string s = text;
  std::size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = s.find(',', from);
    // The first three parts must end at a comma and the fourth must not: 32,33,34 fails at the
    // fourth part for lack of a comma, and 32,33,34,35,36 fails because the fourth part finds one.
    if ((i < 3) != (comma != std::string::npos)) return false;
    const std::string part = s.substr(from, i < 3 ? comma - from : std::string::npos);
    const std::optional<long> v = qvr::parseWholeNumber(part);
    // All four PIDs are checked against the pmt key's range, the one range this option applies.
    const qvr::doc::Field& pid = qvr::doc::field(F::pid_pmt);
    if (!v || *v < pid.min || *v > pid.max) return false;
    pids[static_cast<std::size_t>(i)] = static_cast<int>(*v);
    from = comma + 1;
  }
  return true;
}

// -i: exactly four decimal octets, as the configuration files take an address. A text longer
// than the endpoint holds (17 characters) is left to its own refusal, which says so.
bool deviceAddress(const char* text) { return std::strlen(text) > 17 || qvr::parseIpv4(text).has_value(); }

}  // namespace

// Prints the usage text to standard output and ends the process with status 1; it does not return.
void usage() {
  std::fputs(kUsageText, stdout);
  std::exit(1);
}


// Prints the full help to standard output without exiting: the usage text, the long-only options,
// the long names that stand for letters, and the exit status table.
void printHelp() {
  std::fputs(kUsageText, stdout);
  std::fputs(
      "-Z : print the streaming lamps of channels 0-15 (0: lit)\n"
      "-h : print the usage text\n"
      "--help : print this text\n"
      "--version : print the version line\n"
      "--json : print the report of -c, -t, -T, -Z, -C n -G (and the one after -C n settings, -D, -U) as one\n"
      "         JSON document; what is printed besides goes to standard error\n"
      "--no-discovery : -t, -T, -U ask the chassis at -i/-p directly, without the multicast discovery\n"
      "--wait SECONDS : while another client holds the chassis, try again for this long (default 5, 0: once)\n"
      "--checkout [FILE] : write the chassis document (network, channels, streaming records) to FILE or\n"
      "         standard output (-), as text or (--json) JSON\n"
      "--diff FILE : one line per key of the document FILE that a --commit would write, and per unit written\n"
      "         and not taken by the chassis (status 3 when any)\n"
      "--commit FILE : write the keys of the document FILE that differ, and read them back\n"
      "--dry-run : with --commit, say what would be written and write nothing\n"
      "--with-network : with --commit or --diff, write or compare the network keys of a document checked out\n"
      "         from another chassis\n"
      "--discovery : --checkout, --diff, --commit run the multicast discovery first (without it they ask the\n"
      "         chassis at -i/-p directly)\n"
      "--state-dir DIR : the folder of the intent journal, where commits, channel writes, -u and -U note each unit\n"
      "         until the chassis took it (default $XDG_STATE_HOME/qvr, else ~/.local/state/qvr)\n"
      "--health : print each card's presence and each channel's input, MAC and lamp, a light read (no\n"
      "         channel's configuration)\n"
      "--keys : print the chassis document's keys, one a line: section, key, what a commit accepts, and what\n"
      "         a channel's defaults (-D) write; with --json, as one JSON document\n"
      "\n"
      "Long options, each given as one argument (quote the blanks); a unique prefix will do:\n",
      stdout);
  // Lists each long option whose value is a letter, skipping the terminator and the long-only
  // values above 0xFF that the text above describes. -T appears twice because two long names map
  // to it, and options that require an argument show VALUE.
  for (const option& o : long_options) {
    if (o.name == nullptr || o.val > 0xFF) continue;
    const std::string name = std::string("\"--") + o.name + "\"" + (o.has_arg == required_argument ? " VALUE" : "");
    std::printf("  %-44s -%c\n", name.c_str(), o.val);
  }
  std::fputs(
      "\n"
      "Numbers are whole numbers (0x.. hexadecimal, a leading 0 octal); -I is a decimal number.\n"
      "\n"
      "Exit status:\n",
      stdout);
  // The exit status table is built from exit_status::kMeanings, so the help shows exactly its
  // entries.
  for (const exit_status::Meaning& m : exit_status::kMeanings) std::printf("  %-12s %s\n", m.status, m.meaning);
}

// One option of a channel's settings (-m -A -M -P -L -H -V -I -B -F -N -n -s -f) into s, n
// being its number's value once checked: false when opt is none of them, and refusal set when
// its value is refused.
bool takeChannelSetting(int opt, long n, qvr::ChannelSettings& s, std::string& why) {
  // Records the refusal and returns true, so the caller learns the option was a channel setting
  // and then checks why to see that it was refused.
  auto refused = [&why](std::string text) {
    why = std::move(text);
    return true;
  };
  // n carries a value only for letters with a number rule. -A ignores it, and -I, -N and -s read
  // optarg themselves because they have no entry in kNumberRules.
  switch (opt) {
    case 'm': s.mute = static_cast<int>(n); break;
    case 'A': s.autoMode = true; break;
    case 'M': s.preset = static_cast<int>(n); break;
    case 'P': s.profile = static_cast<int>(n); break;
    case 'L': s.level = static_cast<int>(n); break;
    case 'H': s.width = static_cast<int>(n); break;
    case 'V': s.height = static_cast<int>(n); break;
    case 'I': {
      // optarg is getopt's global and still holds this option's argument, because parseOptions
      // calls in directly after getopt_long.
      const std::optional<float> ratio = ratioOption(optarg);
      if (!ratio) return refused(refusal('I', optarg, "a decimal number above 0, such as 1.25"));
      s.ratio = *ratio;
      break;
    }
    case 'B': s.bitrate = static_cast<int>(n); break;
    case 'F': s.frameRate = static_cast<int>(n); break;
    case 'N':
      // An empty name reads back as "0" on the card: it would not be stored as given.
      if (optarg[0] == '\0') return refused(refusal('N', optarg, "a program name of 1-15 bytes"));
      s.name = optarg;
      break;
    case 'n': s.programNumber = static_cast<int>(n); break;
    case 's': {
      std::array<int, 4> pids{};
      // Shape and range are checked first, then distinctness, so each refusal names the rule the
      // text broke.
      if (!pidsOption(optarg, pids)) {
        return refused(refusal('s', optarg, "four PIDs pmt,pcr,vpid,apid, each a whole number 16-8190"));
      }
      if (!qvr::pidsDistinct(pids)) {
        return refused(refusal('s', optarg, (std::string("four PIDs with ") + qvr::kPidsDistinctRule).c_str()));
      }
      s.pids = pids;
      break;
    }
    case 'f': s.audioCode = static_cast<int>(n); break;
    // Every other option returns false with why untouched, and parseOptions handles it in its own
    // switch.
    default: return false;
  }
  return true;
}

// Walks argv once with getopt_long. Each option goes through the number check, then through
// takeChannelSetting into the channel settings, then through the switch for the rest. The first
// refusal stops the walk and is returned with kind Refused, and only a walk that ends with no
// leftover words returns kind Run.
ParsedArguments parseOptions(int argc, char** argv) {
  ParsedArguments parsed;
  if (argc <= 1) return parsed;  // the usage text
  CommandLine& cl = parsed.cl;
  qvr::Options& o = cl.options;
  // Returns a copy of parsed, so each refusal site can return the lambda's result directly.
  auto refuse = [&parsed](std::string why) {
    parsed.kind = ParsedArguments::Kind::Refused;
    parsed.refusal = std::move(why);
    return parsed;
  };
  // With glibc, optind set to 0 also resets getopt's internal scanning state, which setting it to
  // 1 would not.
  optind = 0;  // full re-initialisation of getopt, so a driver may parse more than once
  for (;;) {
    const int opt = getopt_long(argc, argv, kOptionString, long_options, nullptr);
    if (opt == -1) break;
    std::string refused;
    // Only short letters with an argument are looked up; long-only options, whose values are above
    // 0xFF, check their arguments in their own cases.
    const std::optional<long> number = (opt <= 0xFF && optarg != nullptr) ? numberOption(opt, optarg, refused)
                                                                          : std::nullopt;
    if (!refused.empty()) return refuse(refused);
    // Zero is a placeholder for options that are not number options; each case that uses n is one
    // whose number passed the check above.
    const long n = number.value_or(0);  // the value of a number option, checked above
    // A channel setting is taken here and skips the switch; a true return with a refusal set still
    // stops the walk.
    if (takeChannelSetting(opt, n, o.channel, refused)) {
      if (!refused.empty()) return refuse(refused);
      continue;
    }
    switch (opt) {
      case 'c': cl.c = true; break;
      case 'i':
        // deviceAddress lets a text longer than 17 characters through, so this refusal covers only
        // a shorter text that is not four decimal octets.
        if (!deviceAddress(optarg)) return refuse(refusal('i', optarg, "an IPv4 address (a.b.c.d)"));
        cl.i = true;
        cl.ip = optarg;
        break;
      // The cast is exact because the rule for -p has already limited n to 1-65535.
      case 'p': cl.p = true; cl.port = static_cast<std::uint16_t>(n); break;
      // For -C, -r and -d, n is kept as a long with no range check here.
      case 'C': cl.C = true; cl.channel = n; break;
      case 'G': cl.G = true; break;
      case 'D': cl.D = true; break;
      case 'T': o.readStreaming = true; break;
      case 't': o.readNetwork = true; break;
      case 'U': cl.U = true; o.streamingFile = optarg; break;
      case 'u': cl.u = true; o.networkFile = optarg; break;
      case 'Z': cl.Z = true; break;
      case 'R': cl.R = true; break;
      case 'r': cl.r = true; cl.card = n; break;
      case 'd': cl.d = true; cl.resetChannel = n; break;
      case 'v': case kVersionOption: cl.v = true; break;
      case kKeysOption: cl.keys = true; break;
      case kHealthOption: cl.health = true; break;
      case kJsonOption: o.json = true; break;
      case kNoDiscoveryOption: o.noDiscovery = true; break;
      // --wait is long-only, so it bypasses numberOption and checks its own range of 0-3600
      // seconds.
      case kWaitOption: {
        const std::optional<long> seconds = qvr::parseWholeNumber(optarg);
        if (!seconds || *seconds < 0 || *seconds > kMaxWaitSeconds) {
          return refuse(std::string(kTool) + ": --wait \"" + optarg + "\": expected seconds, a whole number 0-3600");
        }
        o.waitSeconds = static_cast<int>(*seconds);
        break;
      }
      // optarg is set only for the --checkout=FILE form, because getopt_long never takes an
      // optional argument from the next word.
      case kCheckoutOption:
        cl.checkout = true;
        // --checkout FILE as well as --checkout=FILE: a following word that is not an option.
        if (optarg != nullptr) {
          o.checkoutFile = optarg;
        } else if (optind < argc && (argv[optind][0] != '-' || std::string(argv[optind]) == "-")) {
          o.checkoutFile = argv[optind++];
        }
        break;
      case kDiffOption: cl.diff = true; o.documentFile = optarg; break;
      case kCommitOption: cl.commit = true; o.documentFile = optarg; break;
      case kDryRunOption: o.dryRun = true; break;
      case kWithNetworkOption: o.withNetwork = true; break;
      case kDiscoveryOption: o.discovery = true; break;
      case kStateDirOption:
        // Only the first character is checked: any text starting with a slash is accepted.
        if (optarg[0] != '/') {
          return refuse(std::string(kTool) + ": --state-dir \"" + optarg + "\": expected an absolute path of a folder");
        }
        o.stateDir = optarg;
        break;
      // --help returns at once with kind Help; options after it are not parsed.
      case kHelpOption: parsed.kind = ParsedArguments::Kind::Help; return parsed;
      // getopt_long returns a question mark for an unknown option or a missing argument after
      // printing its own message; that and -h return parsed with its initial kind.
      default: return parsed;  // -h, an unknown option or a missing argument (diagnosed): the usage text
    }
  }
  // GNU getopt_long moves non-option words to the end and stops with optind at the first of them,
  // so any such word sends the run to the usage text instead of running.
  if (optind < argc) return parsed;  // stray words
  parsed.kind = ParsedArguments::Kind::Run;
  return parsed;
}
