// Mailbox host model. A command moves the host from free to active (after hostTakePolls
// status polls), the acknowledge makes it do the work, and it reads free again after
// hostWorkPolls polls.
#include "chassis/mailbox_host.h"

#include <algorithm>

#include "protocol/mailbox_registers.h"
#include "protocol/byte_order.h"

namespace emu {

namespace {

namespace mb = qvr::mailbox;

const char* commandName(std::uint8_t code) {
  switch (code) {
    case mb::HOST_CMD_WRITE: return "write";
    case mb::HOST_CMD_READ: return "read";
    case mb::HOST_CMD_MONOPOLIZE_WRITE: return "monopolize write";
    case mb::HOST_CMD_MONOPOLIZE_READ: return "monopolize read";
    default: return nullptr;
  }
}

// A transaction whose client stopped carrying it on for this long is dropped, so that a
// client that went away cannot keep the host from the others.
constexpr auto kAbandonedAfter = std::chrono::milliseconds(500);

// How long a host that ignored a command reads busy to its sender: longer than any client's
// wait for the work of a command to be done (600 polls 5 ms apart, each through the card
// relay at worst).
constexpr auto kIgnoredReadsBusy = std::chrono::seconds(6);

}  // namespace

bool MailboxHost::isMailboxRegister(std::uint32_t addr) {
  return addr == mb::HOST_CMD_REG || addr == mb::HOST_DATA0_REG || addr == mb::HOST_DATA1_REG ||
         addr == mb::HOST_ACK_REG;
}

void MailboxHost::reset() {
  state_ = State::Free;
  stuck_ = false;
  countdown_ = 0;
  exclusiveHolder.clear();
  ignored_.clear();
  staleData_.clear();
  dataClient_.clear();
}

void MailboxHost::noteAccess(const std::string& client, const HostBehaviour&, Notes& notes) {
  if (state_ == State::Free) return;
  const auto now = std::chrono::steady_clock::now();
  if (client == commandClient_) {
    commandSeen_ = now;
  } else if (now - commandSeen_ > kAbandonedAfter) {
    notes.emplace_back(EventKind::Violation, name_ + ": transaction of " + commandClient_ + " abandoned: dropped");
    state_ = State::Free;
    stuck_ = false;
  }
}

void MailboxHost::reserveFor(const std::string& client, Notes& notes) {
  if (!dataClient_.empty() && dataClient_ != client) {
    notes.emplace_back(EventKind::Violation, name_ + ": data registers loaded by " + dataClient_ + " dropped");
    staleData_.add(dataClient_, std::chrono::steady_clock::now());
    dataClient_.clear();
  }
  if (state_ != State::Free && commandClient_ != client) {
    notes.emplace_back(EventKind::Violation, name_ + ": transaction of " + commandClient_ + " dropped");
    state_ = State::Free;
    stuck_ = false;
  }
}

bool MailboxHost::wasIgnored(const std::string& client) {
  const auto now = std::chrono::steady_clock::now();
  ignored_.erase(std::remove_if(ignored_.begin(), ignored_.end(), [&](const auto& e) { return e.second <= now; }),
                 ignored_.end());
  return std::any_of(ignored_.begin(), ignored_.end(), [&](const auto& e) { return e.first == client; });
}

// A command the host does not take. With exclusive access enforced its sender must not take
// another client's work finishing for its own: to it the host reads busy until its wait for
// the work to be done has run out, so its transaction fails.
void MailboxHost::ignore(const std::string& client, const HostBehaviour& b, Notes& notes, std::string text) {
  notes.emplace_back(EventKind::Violation, std::move(text));
  if (b.exclusiveEnforced && !wasIgnored(client)) {
    ignored_.emplace_back(client, std::chrono::steady_clock::now() + kIgnoredReadsBusy);
  }
}

bool MailboxHost::readsFree(const std::string& client, const HostBehaviour& b) {
  // Each status poll moves a countdown of the take and work phases.
  if (state_ == State::Taking) {
    if (countdown_ > 0) {
      --countdown_;
    } else {
      state_ = State::Active;
    }
  } else if (state_ == State::Working && !stuck_) {
    if (countdown_ > 0) {
      --countdown_;
    } else {
      state_ = State::Free;
    }
  }
  if (b.fault == HostFault::StuckFree) return true;
  if (b.fault == HostFault::StuckActive) return false;
  if (b.exclusiveEnforced) {
    if (wasIgnored(client)) return false;
    // A host that serves one client shows that client's transaction to it alone: to every
    // other it reads busy, as it does while another client holds exclusive access.
    if (!exclusiveHolder.empty() && exclusiveHolder != client) return false;
    if (state_ != State::Free && commandClient_ != client) return false;
  }
  return state_ == State::Free || state_ == State::Taking;
}

RegisterBytes MailboxHost::read(std::uint32_t addr, const std::string& client, const HostBehaviour& b,
                                Notes& notes) {
  RegisterBytes value{};
  noteAccess(client, b, notes);
  switch (addr) {
    case mb::HOST_CMD_REG:
      value[0] = readsFree(client, b) ? mb::kHostFreeBit : 0;
      break;
    case mb::HOST_DATA0_REG:
      std::copy_n(staging_.begin(), 4, value.begin());
      break;
    case mb::HOST_DATA1_REG:
      std::copy_n(staging_.begin() + 4, 4, value.begin());
      break;
    default:
      notes.emplace_back(EventKind::Violation, name_ + ": read of the acknowledge register");
  }
  return value;
}

void MailboxHost::write(std::uint32_t addr, const std::uint8_t* data, const std::string& client,
                        const HostBehaviour& b, Notes& notes) {
  noteAccess(client, b, notes);
  switch (addr) {
    case mb::HOST_CMD_REG: command(data, client, b, notes); break;
    case mb::HOST_DATA0_REG:
    case mb::HOST_DATA1_REG:
      if (b.exclusiveEnforced && !dataRegisterWrite(client, b, notes)) break;
      std::copy_n(data, 4, staging_.begin() + (addr == mb::HOST_DATA1_REG ? 4 : 0));
      break;
    case mb::HOST_ACK_REG: acknowledge(data, client, b, notes); break;
    default: break;
  }
}

// With exclusive access enforced the data registers belong to the first client that loads
// them while the host is free to it, until its command (or kAbandonedAfter without a write
// from it). Any other client's bytes are refused and its next command ignored: that command
// would carry someone else's bytes.
bool MailboxHost::dataRegisterWrite(const std::string& client, const HostBehaviour& b, Notes& notes) {
  const auto now = std::chrono::steady_clock::now();
  if (!dataClient_.empty() && dataClient_ != client && now - dataSeen_ > kAbandonedAfter) dataClient_.clear();
  std::string other;
  if (staleData_.contains(client, now, b.refusedLapse)) {
    other = "an earlier data register write of it stands refused";  // until its next command
  } else if (!exclusiveHolder.empty() && exclusiveHolder != client) {
    other = exclusiveHolder + " holds exclusive access";
  } else if (state_ != State::Free && client != commandClient_) {
    other = commandClient_ + "'s transaction is under way";
  } else if (!dataClient_.empty() && dataClient_ != client) {
    other = dataClient_ + " loaded them for its command";
  }
  if (!other.empty()) {
    notes.emplace_back(EventKind::Violation, name_ + ": data register written by " + client + " while " + other +
                                                 ": ignored");
    staleData_.add(client, now);
    return false;
  }
  dataClient_ = client;
  dataSeen_ = now;
  return true;
}

void MailboxHost::command(const std::uint8_t* word, const std::string& client, const HostBehaviour& b,
                          Notes& notes) {
  const std::string text = name_ + ": command " + hexBytes(word, 4);
  // The data registers a client loaded are for this command of it, taken or not.
  if (dataClient_ == client) dataClient_.clear();
  if (staleData_.contains(client, std::chrono::steady_clock::now(), b.refusedLapse)) {
    staleData_.remove(client);
    ignore(client, b, notes, text + " from " + client + " after its data registers were refused or overwritten: ignored");
    return;
  }
  if (state_ != State::Free) {
    ignore(client, b, notes, text + " while the host is active: ignored");
    return;
  }
  if (b.exclusiveEnforced && !dataClient_.empty() && dataClient_ != client &&
      std::chrono::steady_clock::now() - dataSeen_ <= kAbandonedAfter) {
    ignore(client, b, notes, text + " from " + client + " while " + dataClient_ + "'s data registers await its command: ignored");
    return;
  }
  if (commandName(word[0]) == nullptr) {
    ignore(client, b, notes, text + ": unknown command code: ignored");
    return;
  }
  if (word[1] < 1 || word[1] > mb::kMaxCount) {
    ignore(client, b, notes, text + ": count outside 1-8: ignored");
    return;
  }
  if (b.exclusiveEnforced && !exclusiveHolder.empty() && exclusiveHolder != client) {
    ignore(client, b, notes, text + " from " + client + " while " + exclusiveHolder +
                                 " holds exclusive access: ignored");
    return;
  }
  std::copy_n(word, 4, command_.begin());
  commandClient_ = client;
  dataClient_.clear();
  commandSeen_ = std::chrono::steady_clock::now();
  state_ = State::Taking;
  countdown_ = b.takePolls;
}

void MailboxHost::acknowledge(const std::uint8_t* word, const std::string& client, const HostBehaviour& b,
                              Notes& notes) {
  const std::string text = name_ + ": acknowledge " + hexBytes(word, 4);
  if (state_ != State::Taking && state_ != State::Active) {
    notes.emplace_back(EventKind::Violation, text + " without a command: ignored");
    return;
  }
  if (b.exclusiveEnforced && client != commandClient_) {
    notes.emplace_back(EventKind::Violation, text + " from " + client + ", not from " + commandClient_ + ": ignored");
    return;
  }
  if (!std::equal(command_.begin(), command_.end(), word)) {
    notes.emplace_back(EventKind::Violation, text + " does not repeat the command " + hexBytes(command_.data(), 4));
    return;
  }
  work(client, notes);
  state_ = State::Working;
  countdown_ = b.workPolls;
  stuck_ = b.fault == HostFault::NeverDone;
}

void MailboxHost::work(const std::string& client, Notes& notes) {
  const std::uint8_t code = command_[0];
  const std::uint8_t count = command_[1];
  const std::uint16_t addr = qvr::getUInt16BE(&command_[2]);
  const bool isWrite = code == mb::HOST_CMD_WRITE || code == mb::HOST_CMD_MONOPOLIZE_WRITE;
  std::string text = name_ + " " + commandName(code) + " " + registerName(addr) + " =";
  if (isWrite) {
    if (code == mb::HOST_CMD_MONOPOLIZE_WRITE && addr == mb::kExclusiveSwitchAddress) {
      // The exclusive-access switch: its byte takes (1) or releases (0) the host.
      if (staging_[0] == mb::kExclusiveTake) {
        exclusiveHolder = client;
        holderSeen = std::chrono::steady_clock::now();
      } else {
        exclusiveHolder.clear();
      }
    } else {
      for (std::uint8_t i = 0; i < count; ++i) memory[static_cast<std::uint16_t>(addr + i)] = staging_[i];
    }
  } else {
    for (std::uint8_t i = 0; i < count; ++i) staging_[i] = memory[static_cast<std::uint16_t>(addr + i)];
  }
  text += " " + hexBytes(staging_.data(), count);
  if (code == mb::HOST_CMD_MONOPOLIZE_WRITE && addr == mb::kExclusiveSwitchAddress) {
    text += staging_[0] == mb::kExclusiveTake ? " (exclusive access taken by " + client + ")"
                                               : " (exclusive access released)";
  }
  notes.emplace_back(EventKind::Mailbox, text);
  if (isWrite && code == mb::HOST_CMD_WRITE && onMemoryWrite) onMemoryWrite(addr, count, notes);
  if (code == mb::HOST_CMD_READ && onMemoryRead) onMemoryRead();
}

}  // namespace emu
