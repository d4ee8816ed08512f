// Main-board register model of one emulated chassis, with its relay windows to the cards.
#include "chassis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include "protocol/channel_block.h"
#include "protocol/discovery_protocol.h"
#include "protocol/main_board_registers.h"
#include "protocol/network_blocks.h"
#include "protocol/streaming_layout.h"
#include "protocol/byte_order.h"
#include "protocol/relay_window.h"

namespace emu {

namespace {

namespace rd = qvr::regdgram;
namespace relay = qvr::relay;

// Main-board registers (the register map: protocol/main_board_registers.h).
constexpr auto kCardPresenceReg = static_cast<std::uint32_t>(qvr::mainboard::kCardPresenceReg);
constexpr auto kLinkSpeedReg = static_cast<std::uint32_t>(qvr::mainboard::kLinkSpeedReg);
constexpr auto kLampReg = static_cast<std::uint32_t>(qvr::mainboard::kLampReg);
constexpr auto kBusStatusReg = static_cast<std::uint32_t>(qvr::mainboard::kBusStatusReg);
constexpr auto kRestartReg = static_cast<std::uint32_t>(qvr::mainboard::kRestartReg);
using qvr::mainboard::kBusFree;
using qvr::mainboard::kRestartWord;

constexpr std::uint8_t kRelayDirectionBit = 0x80;  // cleared in byte 0 once the relay is done

}  // namespace

std::string hexBytes(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  return s;
}

std::string registerName(std::uint32_t addr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", addr);
  return buf;
}

std::string describeRegisterDatagram(const std::uint8_t* bytes, std::size_t len, bool reply) {
  if (len < rd::kHeaderSize) return "short datagram (" + std::to_string(len) + " bytes)";
  const bool read = (bytes[0] & rd::kDirectionMask) == rd::kDirectionRead;
  // A write's acknowledgement carries the marker in byte 1, in place of address bits 23-16.
  const std::uint32_t addr = rd::headerAddress(bytes) & (reply && !read ? 0xFF00FFFFu : 0xFFFFFFFFu);
  const std::string reg = registerName(addr);
  const std::size_t shown = std::min<std::size_t>(len - rd::kHeaderSize, rd::kMaxReadCount);
  const std::string data = hexBytes(bytes + rd::kDataOffset, shown);
  if (!reply) return read ? "read " + reg : "write " + reg + " = " + data;
  return read ? "reply " + reg + " = " + data : "ack write " + reg;
}

Chassis::Chassis(ChassisConfig cfg) : config(std::move(cfg)) {
  fillCardMemory();
  fillMainMemory();
  mainHost_.onMemoryWrite = [this](std::uint16_t addr, std::uint8_t count, Notes& notes) {
    mainMemoryWritten(addr, count, notes);
  };
  for (int card = 0; card < kCards; ++card) {
    cardHosts_[static_cast<std::size_t>(card)].onMemoryWrite = [this, card](std::uint16_t addr, std::uint8_t count,
                                                                            Notes& notes) {
      cardMemoryWritten(card, addr, count, notes);
    };
  }
}

// A new chassis: every channel holds the settings its defaults would load, its own MAC, and
// the input record of the signal at its input.
void Chassis::fillCardMemory() {
  namespace ch = qvr::channel;
  for (int c = 0; c < ch::kChannels; ++c) {
    auto& mem = cardHosts_[static_cast<std::size_t>(c / ch::kPortsPerCard)].memory;
    std::uint8_t* block = &mem[static_cast<std::size_t>(ch::blockBase(c))];
    const std::uint8_t mac[6] = {config.mac[0], config.mac[1], config.mac[2], config.mac[4], config.mac[5],
                                 static_cast<std::uint8_t>(0x10 + c)};
    std::copy(std::begin(mac), std::end(mac), block + ch::kMac);
    block[ch::kProgramNumber] = static_cast<std::uint8_t>(c + 1);
    block[ch::kAutoFlag] = 1;
    block[ch::kManualPreset] = 0;
    block[ch::kMute] = 0;
    block[ch::kAudioRate] = 3;
    char name[16];
    const int length = std::snprintf(name, sizeof name, "HDMI%02x%02x%02x", mac[3], mac[4], mac[5]);
    block[ch::kNameMarker] = ch::kNameMarkerValue;
    block[ch::kNameLength] = static_cast<std::uint8_t>(length);
    std::copy(name, name + length + 1, block + ch::kName);
    const int pids[4] = {262 + 10 * c, 263 + 10 * c, 260 + 10 * c, 261 + 10 * c};
    for (int i = 0; i < 4; ++i) qvr::putUInt16BE(block + ch::kPids + 2 * i, static_cast<std::uint16_t>(pids[i]));

    const InputSignal& in = config.inputs[static_cast<std::size_t>(c)];
    std::uint8_t* record = &mem[static_cast<std::size_t>(ch::portControlBase(c) + ch::kInputRecord)];
    std::fill(record, record + ch::kInputRecordSize, 0);
    if (in.present) {
      record[ch::kInputPresent] = 1;
      record[ch::kInputScan] = in.interlaced ? ch::kInterlacedBit : 0;
      record[ch::kInputFrameRate] = in.frameRate;
      qvr::putUInt16BE(record + ch::kInputWidth, in.width);
      qvr::putUInt16BE(record + ch::kInputHeight, in.height);
    }
  }
}

namespace {

void putIp(std::uint8_t* at, const std::string& text) {
  in_addr a{};
  inet_pton(AF_INET, text.c_str(), &a);
  const auto* octets = reinterpret_cast<const std::uint8_t*>(&a.s_addr);  // network order: a.b.c.d
  std::copy(octets, octets + 4, at);
}

}  // namespace

// A new main board: its network blocks hold its own addresses (netmask 255.0.0.0, gateway
// 127.0.0.1, DHCP off); every channel streams by UDP to 239.1.0.c:5000, disabled.
void Chassis::fillMainMemory() {
  namespace nw = qvr::network;
  namespace st = qvr::streaming;
  auto& mem = mainHost_.memory;
  portsBound();
  for (int block : {nw::k1GNetmaskBlock, nw::k100MNetmaskBlock}) {
    putIp(&mem[static_cast<std::size_t>(block + nw::kNetmask)], "255.0.0.0");
    putIp(&mem[static_cast<std::size_t>(block + nw::kGateway)], "127.0.0.1");
  }
  for (int c = 0; c < 16; ++c) {
    std::uint8_t* r = &mem[static_cast<std::size_t>(st::recordAddress(c))];
    std::fill(r, r + st::kRecordSize, 0);
    putIp(r + st::kDestination, "239.1.0." + std::to_string(c));
    qvr::putUInt16BE(r + st::kPort, 5000);
    mem[static_cast<std::size_t>(st::nullPacketAddress(c))] = 0;
    streamingOn[static_cast<std::size_t>(c)] = (r[st::kEnable] & st::kOnBit) != 0;
  }
}

void Chassis::portsBound() {
  namespace nw = qvr::network;
  auto& mem = mainHost_.memory;
  const std::pair<int, Link> blocks[] = {{nw::k1GAddressBlock, Link::G1}, {nw::k100MAddressBlock, Link::M100}};
  for (auto [block, link] : blocks) {
    const Address& a = config.ports[static_cast<std::size_t>(link)];
    putIp(&mem[static_cast<std::size_t>(block + nw::kAddress)], a.ip);
    qvr::putUInt16BE(&mem[static_cast<std::size_t>(block + nw::kPort)], a.port);
  }
}

std::array<Address, kLinks> Chassis::networkBlockAddresses() const {
  namespace nw = qvr::network;
  std::array<Address, kLinks> out;
  const std::pair<int, Link> blocks[] = {{nw::k1GAddressBlock, Link::G1}, {nw::k100MAddressBlock, Link::M100}};
  for (auto [block, link] : blocks) {
    const std::uint8_t* b = &mainHost_.memory[static_cast<std::size_t>(block)];
    out[static_cast<std::size_t>(link)] =
        Address{std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]),
                qvr::getUInt16BE(b + nw::kPort)};
  }
  return out;
}

// Bytes of main-board memory that act: the channel update byte makes a channel take its
// streaming record; the card reset byte restarts a card.
void Chassis::mainMemoryWritten(std::uint16_t addr, std::uint8_t count, Notes& notes) {
  namespace st = qvr::streaming;
  using qvr::mainboard::kCardResetByte;
  using qvr::mainboard::kChannelUpdateByte;
  auto written = [&](int at) { return at >= addr && at < addr + count; };
  if (written(kChannelUpdateByte)) {
    const int c = mainHost_.memory[kChannelUpdateByte];
    if (c < 16) {
      const std::uint8_t enable = mainHost_.memory[static_cast<std::size_t>(st::recordAddress(c) + st::kEnable)];
      streamingOn[static_cast<std::size_t>(c)] = (enable & st::kOnBit) != 0;
      notes.emplace_back(EventKind::Note, "channel " + std::to_string(c) + " takes its streaming settings (" +
                                              (streamingOn[static_cast<std::size_t>(c)] ? "enabled)" : "disabled)"));
    } else {
      notes.emplace_back(EventKind::Note, "channel update byte " + std::to_string(c) + ": no such channel");
    }
  }
  if (written(kCardResetByte)) {
    const int card = mainHost_.memory[kCardResetByte];
    if (card < kCards) {
      cardHosts_[static_cast<std::size_t>(card)].reset();
      relays_[static_cast<std::size_t>(card)] = Relay{};
      notes.emplace_back(EventKind::Note, "card " + std::to_string(card) + " restarts");
    } else {
      notes.emplace_back(EventKind::Note, "card reset byte " + std::to_string(card) + ": no such card");
    }
  }
}

std::uint16_t Chassis::lampWord() const {
  if (config.lampWord) return *config.lampWord;
  std::uint16_t word = 0xFFFF;
  for (int c = 0; c < 16; ++c) {
    const bool lit = streamingOn[static_cast<std::size_t>(c)] && cardPresent(c / 4) &&
                     config.inputs[static_cast<std::size_t>(c)].present;
    if (lit) word = static_cast<std::uint16_t>(word & ~(1u << c));
  }
  return word;
}

std::array<std::vector<std::vector<std::uint8_t>>, kLinks> Chassis::discoveryReplies(const std::uint8_t* bytes,
                                                                                      std::size_t len, Notes& notes) {
  namespace dp = qvr::discovery;
  std::array<std::vector<std::vector<std::uint8_t>>, kLinks> out;
  if (len != dp::kRequest.size() || !std::equal(dp::kRequest.begin(), dp::kRequest.end(), bytes)) {
    notes.emplace_back(EventKind::Note, "not the discovery request (" + hexBytes(bytes, std::min<std::size_t>(len, 16)) +
                                            "): ignored");
    return out;
  }
  for (int l = 0; l < kLinks; ++l) {
    if (!config.faults.discoveryAnswer[static_cast<std::size_t>(l)]) continue;
    std::vector<std::uint8_t> reply(dp::kReplySize, 0);
    std::copy(bytes, bytes + 4, reply.begin());
    reply[dp::kModel] = config.modelCode[0];
    reply[dp::kModel + 1] = config.modelCode[1];
    const Address& a = config.ports[static_cast<std::size_t>(l)];
    putIp(&reply[dp::kAddress], a.ip);
    qvr::putUInt16BE(&reply[dp::kRegisterPort], config.faults.advertisedPort >= 0
                                                    ? static_cast<std::uint16_t>(config.faults.advertisedPort)
                                                    : a.port);
    std::copy(config.mac.begin(), config.mac.end(), reply.begin() + dp::kMac);
    auto& sends = out[static_cast<std::size_t>(l)];
    if (config.faults.foreignDatagrams) {
      // A short datagram (model right, nothing after it), a wrong model, a wrong MAC prefix.
      sends.push_back({reply.begin(), reply.begin() + 6});
      std::vector<std::uint8_t> wrongModel = reply;
      wrongModel[dp::kModel] = 0x11;
      sends.push_back(wrongModel);
      std::vector<std::uint8_t> wrongPrefix = reply;
      wrongPrefix[dp::kMac + 1] = 0x00;
      sends.push_back(wrongPrefix);
    }
    if (config.faults.discoveryTricks) {
      // Longer than a reply can be, and otherwise one of a chassis that does not exist.
      std::vector<std::uint8_t> oversized = reply;
      oversized[dp::kMac + 3] = 0xDD;
      oversized.push_back(0);
      sends.push_back(oversized);
      // A rejected datagram (wrong model) carrying a MAC, then 13 bytes that would make an
      // accepted reply of it with that MAC if its tail were still in the buffer.
      std::vector<std::uint8_t> rejected = reply;
      rejected[dp::kModel] = 0x11;
      rejected[dp::kMac + 3] = 0xCC;
      sends.push_back(rejected);
      sends.push_back({reply.begin(), reply.begin() + 13});
    }
    sends.push_back(reply);
  }
  return out;
}

void Chassis::cardMemoryWritten(int card, std::uint16_t addr, std::uint8_t count, Notes& notes) {
  namespace ch = qvr::channel;
  for (int port = 0; port < ch::kPortsPerCard; ++port) {
    const int apply = ch::kPortControlBase + ch::kPortControlStride * port + ch::kApplyByte;
    if (apply >= addr && apply < addr + count) {
      const int channel = card * ch::kPortsPerCard + port;
      ++applied[static_cast<std::size_t>(channel)];
      notes.emplace_back(EventKind::Note, "channel " + std::to_string(channel) + " takes its settings");
    }
  }
}

MailboxHost& Chassis::host(int processor) {
  return processor == kMainBoard ? mainHost_ : cardHosts_.at(static_cast<std::size_t>(processor));
}

bool Chassis::cardPresent(int card) const { return (config.absentCards & (1u << card)) == 0; }

// An exclusive hold whose holder has sent the chassis nothing for the lapse time ends, so
// that a client that was killed cannot lock the chassis until it restarts.
void Chassis::lapseHolds(const std::string& client, Notes& notes) {
  const auto now = std::chrono::steady_clock::now();
  const auto lapse = std::chrono::milliseconds(config.faults.holdLapseMs);
  auto check = [&](MailboxHost& h, const std::string& name) {
    if (h.exclusiveHolder.empty()) return;
    if (h.exclusiveHolder == client) {
      h.holderSeen = now;
    } else if (config.faults.holdLapseMs != 0 && now - h.holderSeen > lapse) {
      notes.emplace_back(EventKind::Note, name + ": exclusive access of " + h.exclusiveHolder + " lapsed after " +
                                              std::to_string(config.faults.holdLapseMs) + " ms without a datagram");
      h.exclusiveHolder.clear();
    }
  };
  check(mainHost_, "main board");
  for (int c = 0; c < kCards; ++c) check(cardHosts_[static_cast<std::size_t>(c)], "card " + std::to_string(c));
}

HostBehaviour Chassis::behaviour(int processor) const {
  const Faults& f = config.faults;
  const bool faulty = f.faultyHost == kAllProcessors || f.faultyHost == processor;
  return HostBehaviour{faulty ? f.hostFault : HostFault::None, f.hostTakePolls, f.hostWorkPolls,
                       f.exclusiveEnforced};
}

std::optional<std::vector<std::uint8_t>> Chassis::handleDatagram(const std::uint8_t* bytes, std::size_t len,
                                                                 Link link, const std::string& client, Notes& notes) {
  if (len != rd::kSize) {
    notes.emplace_back(EventKind::Violation,
                       "register datagram of " + std::to_string(len) + " bytes, not 64: ignored");
    return std::nullopt;
  }
  const std::uint8_t direction = bytes[0] & rd::kDirectionMask;
  if ((direction != rd::kDirectionRead && direction != rd::kDirectionWrite) ||
      (bytes[0] & rd::kReservedMask) != 0) {
    notes.emplace_back(EventKind::Violation, "bad direction bits in byte 0 (" + hexBytes(bytes, 1) + "): ignored");
    return std::nullopt;
  }
  lapseHolds(client, notes);
  const std::uint32_t addr = rd::headerAddress(bytes);
  Datagram reply{};
  std::copy_n(bytes, rd::kSize, reply.begin());
  if (direction == rd::kDirectionRead) {
    // A read reply carries the request's header and the register's 8 bytes; the rest is 0.
    std::fill(reply.begin() + rd::kHeaderSize, reply.end(), 0);
    const RegisterBytes value = readRegister(addr, link, client, notes);
    std::copy(value.begin(), value.end(), reply.begin() + rd::kDataOffset);
  } else {
    writeRegister(addr, bytes + rd::kDataOffset, client, notes);
    reply[1] = rd::kWriteAckMarker;
  }
  std::vector<std::uint8_t> out(reply.begin(), reply.end());
  if (restartRequested_) {
    restartRequested_ = false;
    switch (config.faults.restartReply) {
      case RestartReply::Acknowledge: break;
      case RestartReply::Echo: out[1] = bytes[1]; break;
      case RestartReply::Short: out.resize(8); break;
      case RestartReply::None: restart(notes); return std::nullopt;
    }
    restart(notes);
  }
  return out;
}

// A restart keeps every setting; it idles the relays and hosts and releases exclusive
// access, and the chassis answers nothing while it lasts.
void Chassis::restart(Notes& notes) {
  mainHost_.reset();
  for (auto& h : cardHosts_) h.reset();
  relays_ = {};
  restartingUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.faults.restartSilenceMs);
  notes.emplace_back(EventKind::Note, "chassis restarts (settings kept, exclusive access released)");
}

bool Chassis::relayRegister(std::uint32_t addr, int& card, bool& isCommand) const {
  for (int c = 0; c < relay::kCards; ++c) {
    if (addr == static_cast<std::uint32_t>(relay::commandRegister(c)) ||
        addr == static_cast<std::uint32_t>(relay::dataRegister(c))) {
      card = c;
      isCommand = addr == static_cast<std::uint32_t>(relay::commandRegister(c));
      return true;
    }
  }
  return false;
}

RegisterBytes Chassis::readRegister(std::uint32_t addr, Link link, const std::string& client, Notes& notes) {
  RegisterBytes value{};
  int card = 0;
  bool isCommand = false;
  if (relayRegister(addr, card, isCommand)) return relayRead(card, isCommand, client, notes);
  if (MailboxHost::isMailboxRegister(addr)) return mainHost_.read(addr, client, behaviour(kMainBoard), notes);
  switch (addr) {
    case kCardPresenceReg:
      value[0] = config.absentCards;
      break;
    case kLinkSpeedReg:
      value[0] = config.faults.linkSpeed >= 0 ? static_cast<std::uint8_t>(config.faults.linkSpeed)
                                              : (link == Link::G1 ? 1 : 0);
      break;
    case kLampReg:
      qvr::putUInt16BE(value.data(), lampWord());
      break;
    case kBusStatusReg:
      value.fill(kBusFree);
      break;
    default:
      notes.emplace_back(EventKind::Note, "read of unknown register " + registerName(addr) + ": zeros");
  }
  return value;
}

void Chassis::writeRegister(std::uint32_t addr, const std::uint8_t* data, const std::string& client,
                            Notes& notes) {
  int card = 0;
  bool isCommand = false;
  if (relayRegister(addr, card, isCommand)) {
    Relay& r = relays_[static_cast<std::size_t>(card)];
    if (!relayWriteAllowed(card, isCommand, client, notes)) return;
    if (isCommand) {
      startRelay(card, data, client, notes);
    } else {
      if (r.busy && r.commandClient == client) {
        notes.emplace_back(EventKind::Violation, "card " + std::to_string(card) + " relay data written while busy");
      }
      std::copy_n(data, r.data.size(), r.data.begin());
    }
    return;
  }
  if (MailboxHost::isMailboxRegister(addr)) {
    mainHost_.write(addr, data, client, behaviour(kMainBoard), notes);
    return;
  }
  switch (addr) {
    case kBusStatusReg:  // the bus-status check clears it first; the bus stays free
      break;
    case kRestartReg:
      if (std::memcmp(data, kRestartWord, 8) == 0) {
        restartRequested_ = true;
      } else {
        notes.emplace_back(EventKind::Note, "write to the restart register without the restart word: ignored");
      }
      break;
    case kCardPresenceReg:  // written, it is the board reset: FF FF FF FF asserts, 00 .. releases
      if (data[0] == 0xFF) {
        resetAsserted_ = true;
        notes.emplace_back(EventKind::Note, "board reset asserted");
      } else if (data[0] == 0x00 && resetAsserted_) {
        resetAsserted_ = false;
        boardResetPending = true;
        notes.emplace_back(EventKind::Note, "board reset released: taking the addresses of the network blocks");
      } else {
        notes.emplace_back(EventKind::Note, "board reset register written " + hexBytes(data, 4) + ": ignored");
      }
      break;
    default:
      notes.emplace_back(EventKind::Note, "write to unknown register " + registerName(addr) + ": ignored");
  }
}

// With exclusive access enforced the relay windows belong to the client holding the main
// board, and a window serves one client's access at a time (from its first write until it
// polls a write done or reads a read's data): the window holds one data word, and another
// client's access in between would hand one client's bytes to the other's access. An access
// left unfinished gives the window up after kRelayOwnerLapse.
constexpr auto kRelayOwnerLapse = std::chrono::milliseconds(100);

bool Chassis::relayOpenTo(Relay& r, const std::string& client) const {
  // The holder of the main board takes the window over even from an access under way.
  const std::string& holder = mainHost_.exclusiveHolder;
  if (!holder.empty()) return holder == client;
  if (!r.owner.empty() && r.owner != client && std::chrono::steady_clock::now() - r.ownerSeen > kRelayOwnerLapse) {
    r.owner.clear();
  }
  return r.owner.empty() || r.owner == client;
}

// A write the window does not take shuts its client out: its polls read busy until it
// writes again, so its access runs out instead of finishing on another client's work.
bool Chassis::relayWriteAllowed(int card, bool isCommand, const std::string& client, Notes& notes) {
  if (!config.faults.exclusiveEnforced) return true;
  Relay& r = relays_[static_cast<std::size_t>(card)];
  auto& out = r.shutOut;
  out.erase(std::remove(out.begin(), out.end(), client), out.end());
  if (!relayOpenTo(r, client)) {
    notes.emplace_back(EventKind::Violation, "card " + std::to_string(card) + " relay " +
                                                 (isCommand ? "command" : "data") + " written by " + client +
                                                 " while it serves " +
                                                 (mainHost_.exclusiveHolder.empty() ? r.owner : mainHost_.exclusiveHolder) +
                                                 ": ignored");
    out.push_back(client);
    return false;
  }
  r.owner = client;
  r.ownerSeen = std::chrono::steady_clock::now();
  if (client == mainHost_.exclusiveHolder) cardHosts_[static_cast<std::size_t>(card)].reserveFor(client, notes);
  return true;
}

RegisterBytes Chassis::relayRead(int card, bool isCommand, const std::string& client, Notes& notes) {
  Relay& r = relays_[static_cast<std::size_t>(card)];
  const bool guarded = config.faults.exclusiveEnforced;
  if (guarded) {
    const bool shutOut = std::find(r.shutOut.begin(), r.shutOut.end(), client) != r.shutOut.end();
    if (shutOut || !relayOpenTo(r, client)) {
      RegisterBytes busy{};
      busy[0] = relay::kBusy;
      return isCommand ? busy : RegisterBytes{};
    }
    r.ownerSeen = std::chrono::steady_clock::now();
  }
  if (isCommand) {
    RegisterBytes value = pollRelay(card);
    // A write is over once it reads done; a read once its data has been read.
    if (guarded && !r.busy && r.command[0] == relay::kWrite) r.owner.clear();
    return value;
  }
  if (r.busy) notes.emplace_back(EventKind::Violation, "card " + std::to_string(card) + " relay data read while busy");
  if (guarded && r.command[0] == relay::kRead) r.owner.clear();
  return r.data;
}

// A relayed access runs on the card at once; the relay then reads busy for relayBusyPolls
// polls (for good when the card is absent or the relay is stuck) before it reads done.
void Chassis::startRelay(int card, const std::uint8_t* word, const std::string& client, Notes& notes) {
  Relay& r = relays_[static_cast<std::size_t>(card)];
  const std::string name = "card " + std::to_string(card) + " relay";
  // A client that writes a new command while its own access still reads busy breaks the
  // protocol (a slow card could carry out the wrong one). An access whose client has gone
  // (another process's, given up) is simply replaced.
  if (r.busy && r.commandClient == client) notes.emplace_back(EventKind::Violation, name + " command written while busy");
  r.commandClient = client;
  std::copy_n(word, r.command.size(), r.command.begin());
  r.busy = true;
  r.busyPolls = config.faults.relayBusyPolls;
  if (!cardPresent(card) || config.faults.relayAlwaysBusy) return;  // nothing answers behind it

  const std::uint32_t cardReg = qvr::getUInt16BE(&r.command[2]);
  const bool read = r.command[0] == relay::kRead;
  if (!read && r.command[0] != relay::kWrite) {
    notes.emplace_back(EventKind::Violation, name + " command " + hexBytes(word, 4) + ": unknown direction");
    return;
  }
  MailboxHost& h = cardHosts_[static_cast<std::size_t>(card)];
  if (!MailboxHost::isMailboxRegister(cardReg)) {
    notes.emplace_back(EventKind::Note, name + ": unknown card register " + registerName(cardReg));
    if (read) r.data.fill(0);
    return;
  }
  if (read) {
    r.data = h.read(cardReg, client, behaviour(card), notes);
  } else {
    h.write(cardReg, r.data.data(), client, behaviour(card), notes);
  }
}

RegisterBytes Chassis::pollRelay(int card) {
  Relay& r = relays_[static_cast<std::size_t>(card)];
  RegisterBytes value{};
  const bool stuck = !cardPresent(card) || config.faults.relayAlwaysBusy;
  if (r.busy && (stuck || r.busyPolls > 0)) {
    if (!stuck) --r.busyPolls;
    value[0] = relay::kBusy;
    return value;
  }
  r.busy = false;
  if (config.faults.relayDoneWord != 0) {
    qvr::putUInt32BE(value.data(), config.faults.relayDoneWord);
    return value;
  }
  std::copy(r.command.begin(), r.command.end(), value.begin());
  value[0] = static_cast<std::uint8_t>(value[0] & ~kRelayDirectionBit);
  return value;
}

}  // namespace emu
