// Main-board register model of one emulated chassis.
#include "chassis.h"

#include <cstdio>

#include "transport/byte_order.h"

namespace emu {

namespace {

namespace rd = qvr::regdgram;

// Main-board registers.
constexpr std::uint32_t kCardPresenceReg = 0x4014;  // bits 0-3: card c absent
constexpr std::uint32_t kLinkSpeedReg = 0x4018;     // bit 0: 1 on the 1G port
constexpr std::uint32_t kLampReg = 0x401C;          // lamp word, big-endian, bit c = channel c
constexpr std::uint32_t kBusStatusReg = 0xFFF5;     // eight 0x80 bytes while the bus is free
constexpr std::uint8_t kBusFree = 0x80;

std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  return s;
}

std::string regText(std::uint32_t addr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", addr);
  return buf;
}

}  // namespace

std::string describeRegisterDatagram(const std::uint8_t* bytes, std::size_t len, bool reply) {
  if (len < rd::kHeaderSize) return "short datagram (" + std::to_string(len) + " bytes)";
  const bool read = (bytes[0] & rd::kDirectionMask) == rd::kDirectionRead;
  const std::string reg = regText(rd::headerAddress(bytes));
  const std::size_t shown = std::min<std::size_t>(len - rd::kHeaderSize, rd::kMaxReadCount);
  const std::string data = hex(bytes + rd::kDataOffset, shown);
  if (!reply) return read ? "read " + reg : "write " + reg + " = " + data;
  return read ? "reply " + reg + " = " + data : "ack write " + reg;
}

Chassis::Chassis(int index, ChassisConfig cfg) : config(std::move(cfg)), index_(index) {}

std::optional<Datagram> Chassis::handleDatagram(const std::uint8_t* bytes, std::size_t len, Link link,
                                                Notes& notes) {
  if (len != rd::kSize) {
    notes.emplace_back(EventKind::Violation,
                       "register datagram of " + std::to_string(len) + " bytes, not 64: ignored");
    return std::nullopt;
  }
  const std::uint8_t direction = bytes[0] & rd::kDirectionMask;
  if ((direction != rd::kDirectionRead && direction != rd::kDirectionWrite) ||
      (bytes[0] & rd::kReservedMask) != 0) {
    notes.emplace_back(EventKind::Violation, "bad direction bits in byte 0 (" + hex(bytes, 1) + "): ignored");
    return std::nullopt;
  }
  const std::uint32_t addr = rd::headerAddress(bytes);
  Datagram reply{};
  std::copy_n(bytes, rd::kSize, reply.begin());
  if (direction == rd::kDirectionRead) {
    // A read reply carries the request's header and the register's 8 bytes; the rest is 0.
    std::fill(reply.begin() + rd::kHeaderSize, reply.end(), 0);
    const RegisterBytes value = readRegister(addr, link, notes);
    std::copy(value.begin(), value.end(), reply.begin() + rd::kDataOffset);
  } else {
    writeRegister(addr, bytes + rd::kDataOffset, notes);
    reply[1] = rd::kWriteAckMarker;
  }
  return reply;
}

Chassis::RegisterBytes Chassis::readRegister(std::uint32_t addr, Link link, Notes& notes) {
  RegisterBytes value{};
  switch (addr) {
    case kCardPresenceReg:
      value[0] = config.absentCards;
      break;
    case kLinkSpeedReg:
      value[0] = link == Link::G1 ? 1 : 0;
      break;
    case kLampReg:
      qvr::putUInt16BE(value.data(), config.lampWord);
      break;
    case kBusStatusReg:
      value.fill(kBusFree);
      break;
    default:
      notes.emplace_back(EventKind::Note, "read of unknown register " + regText(addr) + ": zeros");
  }
  return value;
}

void Chassis::writeRegister(std::uint32_t addr, const std::uint8_t* data, Notes& notes) {
  (void)data;
  switch (addr) {
    case kBusStatusReg:  // the bus-status check clears it first; the bus stays free
      break;
    default:
      notes.emplace_back(EventKind::Note, "write to unknown register " + regText(addr) + ": ignored");
  }
  (void)index_;
}

}  // namespace emu
