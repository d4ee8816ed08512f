// Command line: usage errors, the version line, precedence, and the conversion of every
// option into the parsed command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "cli/cli.h"
#include "qvr/chassis.h"
#include "support.h"

namespace {

using qvrtest::runTool;

// The whole standard output of every usage error must equal this text, and --help must begin with
// it, so any change to the tool's usage text has to be copied here character for character,
// including the blank lines at both ends.
const std::string kUsage =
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
// This is all that -v, --version and their unique long prefixes may print on standard output;
// nothing else may appear beside it.
const std::string kVersion = "The tool'version is V1.0.0.0.1\n";

// Usage errors never reach the device: each case runs against a live chassis and checks
// that it received nothing.
TEST(CommandLine, UsageErrorsPrintTheUsageTextAndExit1) {
  // The live chassis gives every case a real address and port, so a case is refused only for its
  // own arguments, and the check after the loop proves that none of them sent anything.
  qvrtest::EmulatedChassis chassis;
  const std::string ip = chassis.ip(), port = chassis.port();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The flag is true only where getopt_long itself rejects the text: an unknown option, an
    // ambiguous prefix or a missing argument. The tool's own usage errors must leave standard
    // error empty.
    bool diagnosed;  // getopt_long has its own word on standard error
  };
  // Several cases still carry a valid action such as -Z or -G, and each must be refused anyway. -h
  // outranks the action, a stray word is refused wherever it stands, and a setting like -m without
  // -C is refused rather than ignored.
  const Case cases[] = {
      {"no arguments", {}, false},
      {"-h", {"-h"}, false},
      {"-h with an action", {"-i", ip, "-p", port, "-Z", "-h"}, false},
      {"unknown option", {"-i", ip, "-p", port, "-Z", "-x"}, true},
      {"unknown long option", {"--frobnicate"}, true},
      {"ambiguous long prefix", {"-i", ip, "-p", port, "--re"}, true},
      {"missing argument", {"-Z", "-i"}, true},
      {"stray word", {"-i", ip, "-p", port, "-Z", "extra"}, false},
      {"stray word first", {"extra", "-i", ip, "-p", port, "-Z"}, false},
      {"missing -i", {"-p", port, "-Z"}, false},
      {"missing -p", {"-i", ip, "-Z"}, false},
      {"no action", {"-i", ip, "-p", port}, false},
      {"settings without -C", {"-i", ip, "-p", port, "-m", "1", "-G"}, false},
  };
  for (const Case& c : cases) {
    const auto run = runTool(c.args);
    EXPECT_EQ(run.out, kUsage) << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    // Only the emptiness of standard error is compared with diagnosed; its text is streamed into
    // the message so that an unexpected diagnostic can be read.
    EXPECT_EQ(!run.err.empty(), c.diagnosed) << c.name << ": " << run.err;
  }
  // This is checked once, after every case, so a datagram sent by any one case fails the test
  // without naming that case.
  EXPECT_TRUE(chassis.received().empty());
}

// A number option's text must be a whole number its field stores unchanged, and -i an IPv4
// address: each refusal is one line on standard error, status 1, and nothing is sent.
TEST(CommandLine, ValuesThatCannotBeStoredAsGivenAreRefused) {
  qvrtest::EmulatedChassis chassis;
  const std::string ip = chassis.ip(), port = chassis.port();
  struct Case {
    // The loop prepends -i and -p only when this list lacks "-i". Cases that test -i or -p must
    // therefore give both themselves.
    std::vector<std::string> args;  // after -i and -p, unless they are given here
    std::string err;                // after "QVRNetConfigurationTool: "
  };
  const std::string uPort = "expected a UDP port, a whole number 1-65535";
  // The level range depends on the profile. With no -P given, both 2147483647 and -1 are refused.
  const std::string level = "expected an H.264 level, a whole number (0-256 with -P 0, 1-65023 with -P 1)";
  const std::string ratio = "expected a decimal number above 0, such as 1.25";
  // The text must split into exactly four comma-separated fields, each from 16 to 8190. So 15,
  // 8191, 70000, an empty field, a trailing comma and a fifth field are all refused with this
  // message.
  const std::string pids = "expected four PIDs pmt,pcr,vpid,apid, each a whole number 16-8190";
  const std::string address = "expected an IPv4 address (a.b.c.d)";
  // PMT, video and audio PIDs must differ pairwise, and the PCR may not equal the PMT. The PCR may
  // still share the video PID, as the Parse test below accepts 0x11,020,020,300.
  const std::string distinct =
      "expected four PIDs with the PMT, video and audio PIDs all different, and the PCR PID not the PMT PID";
  // "0x1C8" is refused for its value, 456, which lies above 255, not for being hex, since the
  // Parse test accepts base-0 forms. "1e39" is refused because it lies beyond what a float can
  // hold. The last case shows that values are checked even when -v would win.
  const Case cases[] = {
      {{"-C", "five", "-D"}, "-C \"five\": expected a channel, a whole number 0-15"},
      {{"-C", "99999999999999999999", "-G"}, "-C \"99999999999999999999\": expected a channel, a whole number 0-15"},
      {{"-r", "abc"}, "-r \"abc\": expected a capture card, a whole number 0-3"},
      {{"-d", "1.0"}, "-d \"1.0\": expected a channel, a whole number 0-15"},
      {{"-i", ip, "-p", "abc", "-Z"}, "-p \"abc\": " + uPort},
      {{"-i", ip, "-p", "70000", "-Z"}, "-p \"70000\": " + uPort},
      {{"-i", ip, "-p", "-1", "-Z"}, "-p \"-1\": " + uPort},
      {{"-i", ip, "-p", "0", "-Z"}, "-p \"0\": " + uPort},  // was an internal error
      {{"-i", ip, "-p", "", "-Z"}, "-p \"\": " + uPort},
      {{"-i", ip, "-p", "5442 ", "-Z"}, "-p \"5442 \": " + uPort},
      {{"-C", "5", "-n", "0x1C8"}, "-n \"0x1C8\": expected a program number, a whole number 1-255"},
      {{"-C", "5", "-n", "0"}, "-n \"0\": expected a program number, a whole number 1-255"},
      {{"-C", "5", "-m", "2"}, "-m \"2\": expected 0 (normal) or 1 (mute)"},
      {{"-C", "5", "-M", "9"}, "-M \"9\": expected a manual preset 1-7"},
      {{"-C", "5", "-M", "0"}, "-M \"0\": expected a manual preset 1-7"},
      {{"-C", "5", "-P", "2"}, "-P \"2\": expected an H.264 profile, 0 (high) or 1 (main)"},
      {{"-C", "5", "-L", "2147483647"}, "-L \"2147483647\": " + level},
      {{"-C", "5", "-L", "-1"}, "-L \"-1\": " + level},
      {{"-C", "5", "-H", "65536"}, "-H \"65536\": expected a width, a whole number 0-65535"},
      {{"-C", "5", "-V", "-1"}, "-V \"-1\": expected a height, a whole number 0-65535"},
      {{"-C", "5", "-B", "99999"}, "-B \"99999\": expected a system bitrate, a whole number 300-65535"},
      {{"-C", "5", "-B", "-2147483648"}, "-B \"-2147483648\": expected a system bitrate, a whole number 300-65535"},
      {{"-C", "5", "-B", "299"}, "-B \"299\": expected a system bitrate, a whole number 300-65535"},
      {{"-C", "5", "-F", "2000000000"}, "-F \"2000000000\": expected a frame rate, a whole number 0-32767"},
      {{"-C", "5", "-f", "9"},
       "-f \"9\": expected an audio sampling rate code, 0 (48k), 1 (44.1k), 2 (32k) or 3 (auto)"},
      {{"-C", "5", "-I", "abc"}, "-I \"abc\": " + ratio},
      {{"-C", "5", "-I", "1.25x"}, "-I \"1.25x\": " + ratio},
      {{"-C", "5", "-I", "0"}, "-I \"0\": " + ratio},
      {{"-C", "5", "-I", "-1.5"}, "-I \"-1.5\": " + ratio},
      {{"-C", "5", "-I", "nan"}, "-I \"nan\": " + ratio},
      {{"-C", "5", "-I", "1e39"}, "-I \"1e39\": " + ratio},
      {{"-C", "5", "-s", "1,2"}, "-s \"1,2\": " + pids},
      {{"-C", "5", "-s", "300,301,302,303,304"}, "-s \"300,301,302,303,304\": " + pids},
      {{"-C", "5", "-s", "300,301,302,303,"}, "-s \"300,301,302,303,\": " + pids},
      {{"-C", "5", "-s", "300,,302,303"}, "-s \"300,,302,303\": " + pids},
      {{"-C", "5", "-s", "70000,301,302,303"}, "-s \"70000,301,302,303\": " + pids},
      {{"-C", "5", "-s", "15,301,302,303"}, "-s \"15,301,302,303\": " + pids},
      {{"-C", "5", "-s", "300,301,302,8191"}, "-s \"300,301,302,8191\": " + pids},
      {{"-C", "5", "-s", "300,300,300,300"}, "-s \"300,300,300,300\": " + distinct},
      {{"-C", "5", "-s", "300,300,302,303"}, "-s \"300,300,302,303\": " + distinct},  // PCR on the PMT
      {{"-C", "5", "-s", "300,301,302,302"}, "-s \"300,301,302,302\": " + distinct},
      {{"-C", "5", "-s", "300,301,300,303"}, "-s \"300,301,300,303\": " + distinct},
      {{"-i", "localhost", "-p", port, "-Z"}, "-i \"localhost\": " + address},
      {{"-i", ip + ".", "-p", port, "-Z"}, "-i \"" + ip + ".\": " + address},
      {{"-i", "999.1.1.1", "-p", port, "-Z"}, "-i \"999.1.1.1\": " + address},
      {{"-i", "", "-p", port, "-Z"}, "-i \"\": " + address},
      {{"-v", "-C", "x"}, "-C \"x\": expected a channel, a whole number 0-15"},  // checked whatever the action
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // After the four-word prefix, args[4] is the case's first option. In cases that give -i
    // themselves it is the word after -p's value, which still tells the failing case apart.
    if (std::find(args.begin(), args.end(), "-i") == args.end()) args.insert(args.begin(), {"-i", ip, "-p", port});
    const auto run = runTool(args);
    // A refusal is exactly one line: the program name, the option, its text quoted as given, and
    // what was expected.
    EXPECT_EQ(run.err, "QVRNetConfigurationTool: " + c.err + "\n") << args[4];
    // A value refusal prints no usage text, unlike the usage errors above, and says nothing on
    // standard output.
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.status, 1) << c.err;
  }
  EXPECT_TRUE(chassis.received().empty());
}

TEST(CommandLine, HelpAndVersion) {
  auto run = runTool({"--help"});
  // --help prints kUsage unchanged and then adds more. Only the prefix is compared exactly, and
  // the rest is searched line by line.
  EXPECT_EQ(run.out.substr(0, kUsage.size()), kUsage);
  const std::string more = run.out.substr(kUsage.size());
  // Each line is found with find, so its order within the extra text is not checked, only its
  // presence and exact spelling. That spelling includes the quoted long names with blanks and the
  // exit-status table.
  for (const char* line : {"-Z : print the streaming lamps of channels 0-15 (0: lit)\n", "-h : print the usage text\n",
                           "  \"--set network streaming\" VALUE              -U\n",
                           "  \"--refresh the status of the lamp \"          -Z\n",
                           "\nExit status:\n  0            the action ran and every exchange with the chassis was answered\n",
                           "  128 + signal interrupted (130 SIGINT, 143 SIGTERM, 129 SIGHUP), after releasing what it held\n"}) {
    EXPECT_NE(more.find(line), std::string::npos) << line << more;
  }
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // "--ver" is a unique prefix of --version. Followed by -Z, it still prints only the version line
  // and exits 0.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--ver", "-Z"}}) {
    run = runTool(args);
    EXPECT_EQ(run.out, kVersion);
    EXPECT_EQ(run.status, 0);
  }
}

TEST(CommandLine, VersionWinsOverEverything) {
  // None of these lists carries -i or -p, and one carries other actions and settings too. Each
  // must still print the version alone with an empty standard error.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-v"},
           {"--get the tool'version"},
           {"--get the"},  // unique prefix
           {"-c", "-v"},
           {"-Z", "-v", "-C", "3", "-G"},  // no -i or -p needed
       }) {
    const auto run = runTool(args);
    EXPECT_EQ(run.out, kVersion);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(CommandLine, OnlyTheFirstActionByPrecedenceRuns) {
  qvrtest::EmulatedChassis chassis;
  const std::vector<std::string> device{"-i", chassis.ip(), "-p", chassis.port()};
  // These are the exact bytes the -Z run sends to read the lamps; the last step of this test
  // checks that they are the only datagram it sends.
  const auto lampRead = qvrtest::datagram({0xC0, 0x00, 0x40, 0x1C});
  // The lambda reads chassis.received() afresh at each call, so it sees only what arrived since
  // the latest clearEvents.
  auto lampWasRead = [&] {
    const auto all = chassis.received();
    return std::find(all.begin(), all.end(), lampRead) != all.end();
  };
  // -c needs no device and takes precedence over every device action: the listing only.
  auto run = runTool({"-c", "-i", chassis.ip(), "-p", chassis.port(), "-Z", "-C", "3", "-G", "-R"});
  // The listing's opening text proves that -c ran. lampWasRead() being false proves that -Z, -G
  // and -R, all present, did not run.
  EXPECT_EQ(run.out.substr(0, 17), "ip_port: QVR5240:");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(lampWasRead());
  // -T and -t come before -Z.
  chassis->clearEvents();
  run = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-t", "-Z"});
  // The network report opening here shows that -t ran, and the missing lamp read shows that -Z did
  // not.
  EXPECT_EQ(run.out.substr(0, 13), "IP_Port_100M ");
  EXPECT_FALSE(lampWasRead());
  // -Z is the last action; with nothing else it runs and reads the lamps once.
  chassis->clearEvents();
  run = runTool({"-i", chassis.ip(), "-p", chassis.port(), "-Z"});
  EXPECT_EQ(run.status, 0);
  // The whole received list must equal one lamp read, so -Z sends nothing else and reads only
  // once.
  EXPECT_EQ(chassis.received(), std::vector<qvrtest::Bytes>{lampRead});
}

TEST(CommandLine, OverlongIpIsRefusedBeforeAnythingIsSent) {
  qvrtest::EmulatedChassis chassis;
  // The address is padded with blanks to exactly 17 characters, and ip18 adds one more. The length
  // check must come before the address check, or the trailing blanks would draw the "expected an
  // IPv4 address" refusal instead.
  const std::string ip17 = chassis.ip() + std::string(17 - chassis.ip().size(), ' ');
  const std::string ip18 = ip17 + " ";
  auto run = runTool({"-i", ip18, "-p", chassis.port(), "-Z"});
  // This refusal goes to standard output, not standard error, and ends with status 1.
  EXPECT_EQ(run.out, "The IP address \"" + ip18 + "\" is too long: at most 17 characters\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(chassis.received().empty());
}

// -i takes exactly four decimal octets, as the configuration files do: the short and numeric
// forms a socket library takes would send to another address ("127.0.2" is 127.0.0.2, "10"
// is 0.0.0.10), and trailing blanks are no part of an address.
TEST(CommandLine, OnlyFourDecimalOctetsAreAnAddress) {
  qvrtest::EmulatedChassis chassis;
  // Each form is paired with -N, a write, so accepting a wrong address would have sent a datagram
  // somewhere. The form with a trailing blank, the octet 256 and the empty octet are refused the
  // same way.
  for (const std::string ip : {"127.0.2", "10", "2130706434", "0x7f000002", "127.0.0.2 ", "127.0.0.256", "127..0.2"}) {
    const auto run = runTool({"-i", ip, "-p", chassis.port(), "-C", "5", "-N", "typo"});
    EXPECT_EQ(run.status, 1) << ip;
    EXPECT_EQ(run.err, "QVRNetConfigurationTool: -i \"" + ip + "\": expected an IPv4 address (a.b.c.d)\n") << ip;
  }
  EXPECT_TRUE(chassis.received().empty());
  // Text after the fourth octet makes parseIpv4 fail rather than be cut off.
  EXPECT_FALSE(qvr::parseIpv4("127.0.0.2%00x"));
  EXPECT_EQ(qvr::parseIpv4("127.0.0.2")->text(), "127.0.0.2");
  // An address the system will not send to is said so, not taken for a silent device.
  const auto unsent = runTool({"-i", "255.255.255.255", "-p", "5442", "-Z"});  // broadcast, not allowed
  EXPECT_EQ(unsent.status, 2);
  EXPECT_EQ(unsent.err,
            "QVRNetConfigurationTool: cannot send to 255.255.255.255:5442: the system refuses datagrams to it\n");
}

// In-process parsing, for the conversions into the option globals.
class Parse : public testing::Test {
 protected:
  // parseOptions fills the tool's option globals, so they are reset before each test to keep one
  // test's parse from leaking into the next.
  void SetUp() override { qvrtest::resetToolState(); }
  // The method builds an argv as main would receive it: the program name first, then the
  // arguments, then a terminating nullptr. The pointers refer into store_, a member that outlives
  // the call, so text the result points at stays valid for the test.
  CommandLine parse(std::vector<std::string> args) {
    store_ = std::move(args);
    store_.insert(store_.begin(), "QVRNetConfigurationTool");
    argv_.clear();
    for (auto& a : store_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    const ParsedArguments parsed = parseOptions(static_cast<int>(store_.size()), argv_.data());
    // Any result other than Run fails here, with the refusal text attached. Settings without -C,
    // or without -i and -p, still parse as Run, so the run, not parseOptions, must refuse them.
    EXPECT_EQ(parsed.kind, ParsedArguments::Kind::Run) << parsed.refusal;
    return parsed.cl;
  }
  std::vector<std::string> store_;
  std::vector<char*> argv_;
};

// Parsing only: these addresses are text and nothing is sent to them.
TEST_F(Parse, NumbersAreReadAsStrtolBase0ReadsThemAndKeptAsGiven) {
  // Base 0 reads 0x1542 as 5442, 010 as 8, 0377 as 255 and +65535 as 65535. In the PIDs, 0x11 is
  // 17 and 020 is 16, giving {17, 16, 16, 300}. The -r value 260 and the -d value -1 parse even
  // though they are outside the ranges of those resets.
  auto cl = parse({"-p", "0x1542", "-r", "260", "-d", "-1", "-C", "010", "-i", "10.0.0.5", "-n", "0377", "-f", "0x3",
                   "-M", "7", "-B", "+65535", "-I", "3e0", "-s", "0x11,020,020,300"});
  EXPECT_EQ(cl.port, 5442);
  EXPECT_EQ(cl.card, 260);  // the resets check their ranges on the number as given
  EXPECT_EQ(cl.resetChannel, -1);
  EXPECT_EQ(cl.channel, 8);  // octal
  EXPECT_STREQ(cl.ip, "10.0.0.5");
  EXPECT_TRUE(cl.i && cl.p && cl.r && cl.d && cl.C);
  const qvr::ChannelSettings& ch = cl.options.channel;
  EXPECT_EQ((*ch.programNumber), 255);
  EXPECT_EQ((*ch.audioCode), 3);
  EXPECT_EQ((*ch.preset), 7);
  EXPECT_EQ((*ch.bitrate), 65535);
  EXPECT_FLOAT_EQ((*ch.ratio), 3.0f);
  EXPECT_EQ((*ch.pids), (std::array<int, 4>{17, 16, 16, 300}));  // the PCR on the video PID
}

TEST_F(Parse, EverySettingSetsItsFlagAndValue) {
  // Every option is given at once, and each one simply sets its field. -A and -M both land, so
  // choosing among the output modes and actions happens after parsing.
  auto cl = parse({"-A", "-M", "3", "-P", "1", "-L", "41", "-H", "1280", "-V", "720", "-I", "1.5", "-B", "8000",
                   "-F", "60", "-N", "abc", "-s", "256,257,258,259", "-T", "-t", "-U", "s.conf", "-u", "n.conf",
                   "-G", "-D", "-Z", "-R", "-c", "-v"});
  const qvr::ChannelSettings& ch = cl.options.channel;
  EXPECT_TRUE(ch.autoMode);
  EXPECT_TRUE(ch.preset.has_value());
  EXPECT_EQ((*ch.preset), 3);
  EXPECT_EQ((*ch.profile), 1);
  EXPECT_EQ((*ch.level), 41);
  EXPECT_EQ((*ch.width), 1280);
  EXPECT_EQ((*ch.height), 720);
  EXPECT_FLOAT_EQ((*ch.ratio), 1.5f);
  EXPECT_EQ((*ch.bitrate), 8000);
  EXPECT_EQ((*ch.frameRate), 60);
  EXPECT_TRUE(ch.name.has_value());
  // store_[19] is "abc": index 0 is the program name and "abc" is the nineteenth argument, so a
  // change to the argument list above moves this index.
  EXPECT_EQ((*ch.name), store_[19].data());
  EXPECT_TRUE(ch.pids.has_value());
  EXPECT_EQ((*ch.pids)[0], 256u);
  EXPECT_EQ((*ch.pids)[3], 259u);
  EXPECT_TRUE(cl.options.readStreaming);
  EXPECT_TRUE(cl.options.readNetwork);
  EXPECT_STREQ(cl.options.streamingFile, "s.conf");
  EXPECT_STREQ(cl.options.networkFile, "n.conf");
  EXPECT_TRUE(cl.U && cl.u && cl.G && cl.D && cl.Z && cl.R && cl.c && cl.v);
}

// Parsing only, as above: nothing is sent to this address.
TEST_F(Parse, LongOptionsWithBlanksAndPrefixes) {
  // Long names may contain blanks. They may take their value after "=", as "--server port=5442"
  // does, or be unique prefixes such as "--select" and "--refresh". They may also end in a blank,
  // as the manual-mode name does.
  auto cl = parse({"--local ip", "10.0.0.5", "--server port=5442", "--select", "5", "--get HDMI_inf",
                   "--manual mode to output format ", "4", "--profile", "1", "--set prog Name", "cam",
                   "--set PID", "301,302,303,304", "--refresh"});
  EXPECT_STREQ(cl.ip, "10.0.0.5");
  EXPECT_EQ(cl.port, 5442);
  EXPECT_EQ(cl.channel, 5);
  EXPECT_TRUE(cl.G && cl.Z);
  EXPECT_EQ((*cl.options.channel.preset), 4);
  EXPECT_TRUE(cl.options.channel.profile.has_value());  // "profile" is -P, not the server port
  EXPECT_EQ((*cl.options.channel.profile), 1);
  EXPECT_EQ((*cl.options.channel.name), "cam");
  EXPECT_EQ((*cl.options.channel.pids)[2], 303u);

  // "read" reads the streaming settings; it never restarts the chassis.
  cl = parse({"--read"});
  EXPECT_TRUE(cl.options.readStreaming);
  EXPECT_FALSE(cl.R);
  // Only "--load" is left here to set cl.D, and "--auto" sets autoMode. No -C appears, yet the
  // channel settings still parse.
  cl = parse({"--read network IP", "--restart the device", "--reset the capture card", "2",
              "--reset the channel", "9", "--get all", "--load", "--auto", "--mute", "1", "--level", "40",
              "--H", "1920", "--V", "1080", "--bitrate", "3000", "--frame", "30", "--set ProgramNumber", "7",
              "--set audio", "2", "--set network streaming", "a", "--set network IP", "b"});
  EXPECT_TRUE(cl.options.readNetwork);
  EXPECT_TRUE(cl.R && cl.r && cl.d && cl.c && cl.D && cl.U && cl.u);
  EXPECT_EQ(cl.card, 2);
  EXPECT_EQ(cl.resetChannel, 9);
  const qvr::ChannelSettings& ch = cl.options.channel;
  EXPECT_TRUE(ch.autoMode && ch.mute.has_value() && ch.level.has_value() && ch.width.has_value() && ch.height.has_value() &&
              ch.bitrate.has_value() && ch.frameRate.has_value() && ch.programNumber.has_value() && ch.audioCode.has_value());
  EXPECT_EQ((*ch.programNumber), 7);
  EXPECT_EQ((*ch.audioCode), 2);
}

}  // namespace
