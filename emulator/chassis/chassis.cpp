// One emulated chassis: its datagrams answered, its restart, the bytes of memory that act,
// the lamps, and the exclusive holds that lapse.
#include "chassis/chassis.h"

#include <algorithm>
#include <chrono>

#include "protocol/channel_block.h"
#include "protocol/main_board_registers.h"
#include "protocol/network_blocks.h"
#include "protocol/register_datagram.h"
#include "protocol/streaming_layout.h"

namespace emu {

namespace {

namespace rd = qvr::regdgram;

}  // namespace

// Memory is filled before anything is taken, so each channel's taken record and block, and the
// taken network blocks, start from the filled contents. The callbacks set up below capture this,
// so the chassis has to stay at one address; copying is deleted and no move is declared.
Chassis::Chassis(ChassisSetup cfg) : config_(std::move(cfg)) {
  fillCardMemory();
  fillMainMemory();
  for (int c = 0; c < 16; ++c) {
    takeStreamingRecord(c);
    takeChannelBlock(c);
  }
  takeNetworkBlocks();
  mainHost_.onMemoryWrite = [this](std::uint16_t addr, std::uint8_t count, Notes& notes) {
    mainMemoryWritten(addr, count, notes);
  };
  mainHost_.onMemoryRead = [this] { memoryRead(); };
  // Each card's write callback captures its own card index by value, so a write on any card host
  // reaches cardMemoryWritten with the right card.
  for (int card = 0; card < kCards; ++card) {
    cardHosts_[static_cast<std::size_t>(card)].onMemoryWrite = [this, card](std::uint16_t addr, std::uint8_t count,
                                                                            Notes& notes) {
      cardMemoryWritten(card, addr, count, notes);
    };
    cardHosts_[static_cast<std::size_t>(card)].onMemoryRead = [this] { memoryRead(); };
  }
}

// Bytes of main-board memory that act: the channel update byte makes a channel take its
// streaming record; the card reset byte restarts a card.
void Chassis::mainMemoryWritten(std::uint16_t addr, std::uint8_t count, Notes& notes) {
  namespace st = qvr::streaming;
  using qvr::mainboard::kCardResetByte;
  using qvr::mainboard::kChannelUpdateByte;
  countMemoryWrite();
  // True when byte at lies in the written range [addr, addr + count); with addr 10 and count 4,
  // bytes 10 to 13 count and 14 does not. The sum is done in int, so it cannot wrap at 255.
  auto written = [&](int at) { return at >= addr && at < addr + count; };
  // A negative corruptMainWrites turns the fault off; otherwise the byte is XORed with a fixed
  // mask after the write, so memory keeps a value other than the one written.
  const int corrupt = config_.faults.corruptMainWrites;
  if (corrupt >= 0 && written(corrupt)) {
    mainHost_.memory[static_cast<std::size_t>(corrupt)] ^= 0x5A;
    notes.emplace_back(EventKind::Note, "main board memory at " + std::to_string(corrupt) + " keeps other bytes");
  }
  if (written(kChannelUpdateByte)) {
    // The memory byte holds 0 to 255, and only 0 to 15 names a channel. The enable bit is read
    // from the record first, so streamingOn_ follows the record as it is now.
    const int c = mainHost_.memory[kChannelUpdateByte];
    if (c < 16) {
      const std::uint8_t enable = mainHost_.memory[static_cast<std::size_t>(st::recordAddress(c) + st::kEnable)];
      streamingOn_[static_cast<std::size_t>(c)] = (enable & st::kOnBit) != 0;
      takeStreamingRecord(c);
      notes.emplace_back(EventKind::Note, "channel " + std::to_string(c) + " takes its streaming settings (" +
                                              (streamingOn_[static_cast<std::size_t>(c)] ? "enabled)" : "disabled)"));
    } else {
      notes.emplace_back(EventKind::Note, "channel update byte " + std::to_string(c) + ": no such channel");
    }
  }
  if (written(kCardResetByte)) {
    const int card = mainHost_.memory[kCardResetByte];
    // A card reset idles the card's host, returns its relay to its defaults (dropping owner,
    // shut-out clients and any busy access) and starts its four channels over; card 2 bumps
    // generations 8 to 11.
    if (card < kCards) {
      cardHosts_[static_cast<std::size_t>(card)].reset();
      relays_[static_cast<std::size_t>(card)] = Relay{};
      for (int port = 0; port < 4; ++port) ++generation_[static_cast<std::size_t>(4 * card + port)];
      streamsChanged_ = true;
      notes.emplace_back(EventKind::Note, "card " + std::to_string(card) + " restarts");
    } else {
      notes.emplace_back(EventKind::Note, "card reset byte " + std::to_string(card) + ": no such card");
    }
  }
}

// The lamp word is active low: every bit starts set and a lit channel clears its own bit. With
// only channel 5 lit the word is 0xFFDF. A configured lampWord overrides all of this.
std::uint16_t Chassis::lampWord() const {
  if (config_.lampWord) return *config_.lampWord;
  std::uint16_t word = 0xFFFF;
  for (int c = 0; c < 16; ++c) {
    const bool lit = streamingOn_[static_cast<std::size_t>(c)] && cardPresent(c / 4) &&
                     config_.inputs[static_cast<std::size_t>(c)].present;
    if (lit) word = static_cast<std::uint16_t>(word & ~(1u << c));
  }
  return word;
}

void Chassis::cardMemoryWritten(int card, std::uint16_t addr, std::uint8_t count, Notes& notes) {
  namespace ch = qvr::channel;
  countMemoryWrite();
  // One write may cover the apply bytes of several ports; each port whose apply byte falls in the
  // range takes its block, counts an apply and starts its stream over.
  for (int port = 0; port < ch::kPortsPerCard; ++port) {
    const int apply = ch::kPortControlBase + ch::kPortControlStride * port + ch::kApplyByte;
    if (apply >= addr && apply < addr + count) {
      const int channel = card * ch::kPortsPerCard + port;
      ++applied_[static_cast<std::size_t>(channel)];
      takeChannelBlock(channel);
      ++generation_[static_cast<std::size_t>(channel)];
      notes.emplace_back(EventKind::Note, "channel " + std::to_string(channel) + " takes its settings");
    }
  }
}

void Chassis::countMemoryWrite() {
  ++memoryWrites_;
  // A freezeAfterWrites of 0 never freezes. Once set, frozen_ stays set until setFaults clears it.
  if (config_.faults.freezeAfterWrites != 0 && memoryWrites_ >= config_.faults.freezeAfterWrites) frozen_ = true;
}

// The count is per address since the faults were set. Card registers reached through a relay are
// counted in the same map. A reply is dropped only when the access number equals nth exactly.
void Chassis::countRegisterAccess(std::uint32_t reg) {
  const unsigned n = ++registerAccesses_[reg];
  for (const Faults::RegisterReply& d : config_.faults.dropRegisterReplies) {
    if (d.reg == reg && d.nth == n) dropRegisterReply_ = true;
  }
}

void Chassis::memoryRead() {
  // Freezing here waits for a memory read after the write count is reached, not for the write
  // itself; 0 disables it.
  const unsigned at = config_.faults.freezeAtReadAfterWrites;
  if (at != 0 && memoryWrites_ >= at) frozen_ = true;
}

void Chassis::takeNetworkBlocks() {
  namespace nw = qvr::network;
  const int blocks[] = {nw::k1GAddressBlock, nw::k100MAddressBlock, nw::k1GNetmaskBlock, nw::k100MNetmaskBlock};
  // Block i is stored at offset 8 * i of takenNetwork_, which is the same slot that untaken
  // compares.
  for (std::size_t i = 0; i < 4; ++i) {
    std::copy_n(&mainHost_.memory[static_cast<std::size_t>(blocks[i])], nw::kBlockSize, takenNetwork_.begin() + 8 * i);
  }
}

std::vector<std::string> Chassis::untaken() const {
  namespace ch = qvr::channel;
  namespace nw = qvr::network;
  namespace st = qvr::streaming;
  std::vector<std::string> out;
  const auto& main = mainHost_.memory;
  const int blocks[] = {nw::k1GAddressBlock, nw::k100MAddressBlock, nw::k1GNetmaskBlock, nw::k100MNetmaskBlock};
  // "network" is reported once, whichever of the four blocks differs.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!std::equal(takenNetwork_.begin() + 8 * i, takenNetwork_.begin() + 8 * i + 8,
                    main.begin() + blocks[i])) {
      out.emplace_back("network");
      break;
    }
  }
  for (int c = 0; c < ch::kChannels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const auto& card = cardHosts_[static_cast<std::size_t>(c / ch::kPortsPerCard)].memory;
    // A channel on an absent card is never reported as untaken.
    if (cardPresent(c / ch::kPortsPerCard) &&
        !std::equal(takenBlock_[i].begin(), takenBlock_[i].end(), card.begin() + ch::blockBase(c))) {
      out.push_back("channel " + std::to_string(c));
    }
  }
  for (int c = 0; c < ch::kChannels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    // A stream is untaken if either its record or its null-packet byte differs from what it took.
    if (!std::equal(takenRecord_[i].begin(), takenRecord_[i].end(), main.begin() + st::recordAddress(c)) ||
        takenNullPacket_[i] != main[static_cast<std::size_t>(st::nullPacketAddress(c))]) {
      out.push_back("stream " + std::to_string(c));
    }
  }
  return out;
}

MailboxHost& Chassis::host(int processor) {
  // A processor that is neither kMainBoard nor a valid card index makes at() throw
  // std::out_of_range.
  return processor == kMainBoard ? mainHost_ : cardHosts_.at(static_cast<std::size_t>(processor));
}

// Bit card of absentCards set means absent; with absentCards 0x04, card 2 is absent.
bool Chassis::cardPresent(int card) const { return (config_.absentCards & (1u << card)) == 0; }

// An exclusive hold whose holder has sent the chassis nothing for the lapse time ends, so
// that a client that was killed cannot lock the chassis until it restarts.
void Chassis::lapseHolds(const std::string& client, Notes& notes) {
  // The sender's own holds are refreshed first, so a holder's datagram can never lapse its own
  // hold. A holdLapseMs of 0 means holds never lapse.
  const auto now = std::chrono::steady_clock::now();
  const auto lapse = std::chrono::milliseconds(config_.faults.holdLapseMs);
  auto check = [&](MailboxHost& h, const std::string& name) {
    if (h.exclusiveHolder.empty()) return;
    if (h.exclusiveHolder == client) {
      h.holderSeen = now;
    } else if (config_.faults.holdLapseMs != 0 && now - h.holderSeen > lapse) {
      notes.emplace_back(EventKind::Note, name + ": exclusive access of " + h.exclusiveHolder + " lapsed after " +
                                              std::to_string(config_.faults.holdLapseMs) + " ms without a datagram");
      h.exclusiveHolder.clear();
    }
  };
  check(mainHost_, "main board");
  for (int c = 0; c < kCards; ++c) check(cardHosts_[static_cast<std::size_t>(c)], "card " + std::to_string(c));
}

std::chrono::milliseconds Chassis::refusedLapse() const {
  return std::chrono::milliseconds(config_.faults.holdLapseMs != 0 ? config_.faults.holdLapseMs : 10000);
}

HostBehaviour Chassis::behaviour(int processor) const {
  const Faults& f = config_.faults;
  // The host fault applies only to the named processor, or to every processor with kAllProcessors;
  // all other hosts get HostFault::None.
  const bool faulty = f.faultyHost == kAllProcessors || f.faultyHost == processor;
  return HostBehaviour{faulty ? f.hostFault : HostFault::None, f.hostTakePolls, f.hostWorkPolls,
                       f.exclusiveEnforced, refusedLapse()};
}

std::optional<std::vector<std::uint8_t>> Chassis::handleDatagram(const std::uint8_t* bytes, std::size_t len,
                                                                 Link link, const std::string& client, Notes& notes) {
  // Length and direction are checked before any state changes, so a malformed datagram neither
  // refreshes holds nor counts an access.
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
  // The drop flag is cleared before counting, so dropsRegisterReply always describes this datagram
  // alone.
  dropRegisterReply_ = false;
  countRegisterAccess(addr);
  Datagram reply{};
  // The reply starts as a copy of the request, which keeps its header, including the address.
  std::copy_n(bytes, rd::kSize, reply.begin());
  if (direction == rd::kDirectionRead) {
    // A read reply carries the request's header and the register's 8 bytes; the rest is 0.
    std::fill(reply.begin() + rd::kHeaderSize, reply.end(), 0);
    const RegisterBytes value = readRegister(addr, link, client, notes);
    std::copy(value.begin(), value.end(), reply.begin() + rd::kDataOffset);
  } else {
    // With boardResetUnanswered, a write to this register is neither performed nor answered.
    if (config_.faults.boardResetUnanswered && addr == static_cast<std::uint32_t>(qvr::mainboard::kCardPresenceReg)) {
      notes.emplace_back(EventKind::Note, "board reset register written: unanswered (fault)");
      return std::nullopt;
    }
    writeRegister(addr, bytes + rd::kDataOffset, client, notes);
    reply[1] = rd::kWriteAckMarker;
  }
  // The reply is returned as a vector so that the Short restart reply can cut it to 8 bytes.
  std::vector<std::uint8_t> out(reply.begin(), reply.end());
  // A pending restart request is consumed here. The reply is shaped by restartReply and then the
  // chassis restarts; with None the restart happens and nothing is sent.
  if (restartRequested_) {
    restartRequested_ = false;
    switch (config_.faults.restartReply) {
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
  // Memory is untouched, so the settings survive; only the hosts and relays go idle. restarting()
  // reads true until restartSilenceMs has passed from now.
  mainHost_.reset();
  for (auto& h : cardHosts_) h.reset();
  relays_ = {};
  restartingUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.faults.restartSilenceMs);
  notes.emplace_back(EventKind::Note, "chassis restarts (settings kept, exclusive access released)");
}

}  // namespace emu
