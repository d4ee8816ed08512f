// Option parsing: the option string, the long options and the usage text.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "cli/options.h"

int Mute_EN;
int Mute_Num;
int AutoMode;
int Manual_EN;
int Manual_Num;
int Profile_EN;
int Profile_Num;
int Level_EN;
int Level_Num;
int H_EN;
int H_Num;
int V_EN;
int V_Num;
int ImageChangeRate_EN;
float ImageChangeRate_Num = 1.25f;
int Bitrate_EN;
int Bitrate_Num;
int Frame_EN;
int Frame_Num;
int Progname_EN;
char* Str_Progname;
int Prognumber_EN;
std::uint8_t Program_Num;
int Pid_EN;
unsigned PID[4];
int Audio_Freq_EN;
std::uint8_t Audio_Freq_Num;
std::uint8_t Read_Streaming_EN;
std::uint8_t Read_IP_Setting_EN;
char* Streaming_file;
char* Network_file;

namespace {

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
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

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

// Numbers are not validated: strtol with base 0 (so 0x.. is hexadecimal and 0.. octal),
// text that is no number gives 0, and narrow fields keep the low bits.
int toInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 0)); }
std::uint8_t toU8(const char* text) { return static_cast<std::uint8_t>(std::strtol(text, nullptr, 0)); }
std::uint16_t toU16(const char* text) { return static_cast<std::uint16_t>(std::strtol(text, nullptr, 0)); }

}  // namespace

void usage() {
  std::fputs(kUsageText, stdout);
  std::exit(1);
}

void resetOptionState() {
  Mute_EN = Mute_Num = AutoMode = Manual_EN = Manual_Num = 0;
  Profile_EN = Profile_Num = Level_EN = Level_Num = H_EN = H_Num = V_EN = V_Num = 0;
  ImageChangeRate_EN = 0;
  ImageChangeRate_Num = 1.25f;
  Bitrate_EN = Bitrate_Num = Frame_EN = Frame_Num = 0;
  Progname_EN = 0;
  Str_Progname = nullptr;
  Prognumber_EN = 0;
  Program_Num = 0;
  Pid_EN = 0;
  PID[0] = PID[1] = PID[2] = PID[3] = 0;
  Audio_Freq_EN = 0;
  Audio_Freq_Num = 0;
  Read_Streaming_EN = Read_IP_Setting_EN = 0;
  Streaming_file = Network_file = nullptr;
}

CommandLine parseCommandLine(int argc, char** argv) {
  const std::optional<CommandLine> cl = parseOptions(argc, argv);
  if (!cl) usage();
  return *cl;
}

std::optional<CommandLine> parseOptions(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  CommandLine cl;
  optind = 0;  // full re-initialisation of getopt, so a driver may parse more than once
  for (;;) {
    const int opt = getopt_long(argc, argv, kOptionString, long_options, nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'c': cl.c = true; break;
      case 'i': cl.i = true; cl.ip = optarg; break;
      case 'p': cl.p = true; cl.port = toU16(optarg); break;
      case 'C': cl.C = true; cl.channel = toU16(optarg); break;
      case 'G': cl.G = true; break;
      case 'D': cl.D = true; break;
      case 'm': Mute_EN = 1; Mute_Num = toInt(optarg); break;
      case 'A': AutoMode = 1; break;
      case 'M': Manual_EN = 1; Manual_Num = toInt(optarg); break;
      case 'P': Profile_EN = 1; Profile_Num = toInt(optarg); break;
      case 'L': Level_EN = 1; Level_Num = toInt(optarg); break;
      case 'H': H_EN = 1; H_Num = toInt(optarg); break;
      case 'V': V_EN = 1; V_Num = toInt(optarg); break;
      case 'I': ImageChangeRate_EN = 1; ImageChangeRate_Num = static_cast<float>(std::atof(optarg)); break;
      case 'B': Bitrate_EN = 1; Bitrate_Num = toInt(optarg); break;
      case 'F': Frame_EN = 1; Frame_Num = toInt(optarg); break;
      case 'N': Progname_EN = 1; Str_Progname = optarg; break;
      case 'n': Prognumber_EN = 1; Program_Num = toU8(optarg); break;
      case 's': Pid_EN = 1; std::sscanf(optarg, "%u,%u,%u,%u", &PID[0], &PID[1], &PID[2], &PID[3]); break;
      case 'f': Audio_Freq_EN = 1; Audio_Freq_Num = toU8(optarg); break;
      case 'T': Read_Streaming_EN = 1; break;
      case 't': Read_IP_Setting_EN = 1; break;
      case 'U': cl.U = true; Streaming_file = optarg; break;
      case 'u': cl.u = true; Network_file = optarg; break;
      case 'Z': cl.Z = true; break;
      case 'R': cl.R = true; break;
      case 'r': cl.r = true; cl.card = toU8(optarg); break;
      case 'd': cl.d = true; cl.resetChannel = toU8(optarg); break;
      case 'v': cl.v = true; break;
      default: return std::nullopt;  // -h, an unknown option or a missing argument (diagnosed)
    }
  }
  if (optind < argc) return std::nullopt;  // stray words
  return cl;
}
