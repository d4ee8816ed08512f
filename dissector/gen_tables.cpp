// Writes the dissector: its tables as Lua, from the datasheet headers the tool and the
// emulator use (so that a layout changed there changes the dissector with the next build),
// then the dissector's own code:
//   gen_tables qvr.lua.in qvr.lua
#include <cstdio>
#include <string>

#include "protocol/channel_block.h"
#include "protocol/discovery_protocol.h"
#include "protocol/mailbox_registers.h"
#include "protocol/main_board_registers.h"
#include "protocol/network_blocks.h"
#include "protocol/register_datagram.h"
#include "protocol/relay_window.h"
#include "protocol/streaming_layout.h"

namespace {

namespace ch = qvr::channel;
namespace mb = qvr::mainboard;
namespace mx = qvr::mailbox;
namespace nw = qvr::network;
namespace rd = qvr::regdgram;
namespace rl = qvr::relay;
namespace st = qvr::streaming;

void constant(const char* name, long value) { std::printf("  %s = %ld,\n", name, value); }

// One memory field: where it starts, how long it is, its name and how its bytes read
// ("uint", "text", "ipv4", "mac", "bytes").
void field(int at, int size, const std::string& name, const char* kind) {
  std::printf("  {%d, %d, \"%s\", \"%s\"},\n", at, size, name.c_str(), kind);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_tables TEMPLATE OUTPUT\n");
    return 1;
  }
  std::FILE* code = std::fopen(argv[1], "rb");
  if (code == nullptr || std::freopen(argv[2], "wb", stdout) == nullptr) {
    std::fprintf(stderr, "gen_tables: cannot read %s or write %s\n", argv[1], argv[2]);
    return 1;
  }
  std::printf("-- Generated from the datasheet headers by gen_tables and dissector/qvr.lua.in; do not edit.\n");
  std::printf("local T = {}\n\nT.datagram = {\n");
  constant("size", rd::kSize);
  constant("header", static_cast<long>(rd::kHeaderSize));
  constant("direction_mask", rd::kDirectionMask);
  constant("read", rd::kDirectionRead);
  constant("write", rd::kDirectionWrite);
  constant("address_high_mask", rd::kAddressHighMask);
  constant("write_ack", rd::kWriteAckMarker);
  constant("max_read", static_cast<long>(rd::kMaxReadCount));
  std::printf("}\n\nT.registers = {\n");
  const auto reg = [](int address, const char* name) { std::printf("  [%d] = \"%s\",\n", address, name); };
  reg(mx::HOST_CMD_REG, "mailbox command/status");
  reg(mx::HOST_DATA0_REG, "mailbox data 0-3");
  reg(mx::HOST_DATA1_REG, "mailbox data 4-7");
  reg(mx::HOST_ACK_REG, "mailbox acknowledge");
  reg(mb::kCardPresenceReg, "card presence / board reset");
  reg(mb::kLinkSpeedReg, "link speed");
  reg(mb::kLampReg, "lamps");
  reg(mb::kRestartReg, "restart");
  reg(mb::kBusStatusReg, "bus status");
  std::printf("}\n\nT.main = {\n");
  constant("restart", mb::kRestartReg);
  constant("lamps", mb::kLampReg);
  std::printf("}\n\nT.mailbox = {\n");
  constant("command", mx::HOST_CMD_REG);
  constant("data0", mx::HOST_DATA0_REG);
  constant("data1", mx::HOST_DATA1_REG);
  constant("ack", mx::HOST_ACK_REG);
  constant("free_bit", mx::kHostFreeBit);
  std::printf("  commands = {[%d] = \"write\", [%d] = \"read\", [%d] = \"monopolize write\", [%d] = \"monopolize read\"},\n",
              mx::HOST_CMD_WRITE, mx::HOST_CMD_READ, mx::HOST_CMD_MONOPOLIZE_WRITE, mx::HOST_CMD_MONOPOLIZE_READ);
  std::printf("}\n\nT.relay = {\n");
  constant("base", rl::kWindowBase);
  constant("stride", rl::kWindowStride);
  constant("data_offset", rl::kDataOffset);
  constant("cards", rl::kCards);
  constant("read", rl::kRead);
  constant("busy", rl::kBusy);
  constant("poll_limit", rl::kPollLimit);
  std::printf("}\n\nT.discovery = {\n");
  constant("port", qvr::discovery::kPort);
  constant("model", static_cast<long>(qvr::discovery::kModel));
  constant("address", static_cast<long>(qvr::discovery::kAddress));
  constant("register_port", static_cast<long>(qvr::discovery::kRegisterPort));
  constant("mac", static_cast<long>(qvr::discovery::kMac));
  // A reply comes from the register port and begins as the request did.
  const auto& q = qvr::discovery::kRequest;
  constant("header", static_cast<long>(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3]);
  std::printf("}\n\nT.main_memory = {\n");
  field(nw::k1GAddressBlock + nw::kAddress, 4, "1G address", "ipv4");
  field(nw::k1GAddressBlock + nw::kPort, 2, "1G register port", "uint");
  field(nw::k1GAddressBlock + nw::kDhcp, 1, "DHCP", "uint");
  field(nw::k100MAddressBlock + nw::kAddress, 4, "100M address", "ipv4");
  field(nw::k100MAddressBlock + nw::kPort, 2, "100M register port", "uint");
  field(nw::k1GNetmaskBlock + nw::kNetmask, 4, "1G netmask", "ipv4");
  field(nw::k1GNetmaskBlock + nw::kGateway, 4, "1G gateway", "ipv4");
  field(nw::k100MNetmaskBlock + nw::kNetmask, 4, "100M netmask", "ipv4");
  field(nw::k100MNetmaskBlock + nw::kGateway, 4, "100M gateway", "ipv4");
  for (int c = 0; c < ch::kChannels; ++c) {
    const std::string record = "channel " + std::to_string(c) + " streaming ";
    const int at = st::recordAddress(c);
    field(at + st::kEnable, 1, record + "enable", "uint");
    field(at + st::kProtocol, 1, record + "protocol", "uint");
    field(at + st::kDestination, 4, record + "destination", "ipv4");
    field(at + st::kPort, 2, record + "port", "uint");
    field(st::nullPacketAddress(c), 1, "channel " + std::to_string(c) + " null packets", "uint");
  }
  field(mb::kChannelUpdateByte, 1, "channel update", "uint");
  field(mb::kCardResetByte, 1, "card reset", "uint");
  std::printf("}\n\nT.card_memory = {\n");
  for (int port = 0; port < ch::kPortsPerCard; ++port) {
    const int b = ch::blockBase(port);
    const std::string p = "port " + std::to_string(port) + " ";
    field(b + ch::kMac, 6, p + "MAC", "mac");
    field(b + ch::kProgramNumber, 1, p + "program number", "uint");
    field(b + ch::kAdvancedHeader, 2, p + "advanced header", "bytes");
    field(b + ch::kNameMarker, 1, p + "name marker", "uint");
    field(b + ch::kNameLength, 1, p + "name length", "uint");
    field(b + ch::kAutoFlag, 1, p + "auto mode", "uint");
    field(b + ch::kManualPreset, 1, p + "manual preset", "uint");
    field(b + ch::kMute, 1, p + "mute", "uint");
    field(b + ch::kAudioRate, 1, p + "audio rate", "uint");
    for (int s = 0; s < ch::kAdvancedSlotCount; ++s) {
      field(b + ch::kSlots + ch::kSlotSize * s, ch::kSlotSize, p + "slot " + std::to_string(s), "bytes");
    }
    field(b + ch::kName, ch::kNameAreaSize, p + "program name", "text");
    const char* pids[] = {"PMT PID", "PCR PID", "video PID", "audio PID"};
    for (int i = 0; i < 4; ++i) field(b + ch::kPids + 2 * i, 2, p + pids[i], "uint");
    const int control = ch::portControlBase(port);
    field(control + ch::kInputRecord, ch::kInputRecordSize, p + "input format record", "bytes");
    field(control + ch::kApplyByte, 1, p + "apply", "uint");
  }
  std::printf("}\n\n");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, code)) > 0;) std::fwrite(buffer, 1, n, stdout);
  std::fclose(code);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
