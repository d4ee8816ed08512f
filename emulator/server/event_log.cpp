// The traffic log's lines: each event as the log prints it, and which a printer shows.
#include <chrono>
#include <cstdio>
#include <string>

#include "server/emulator.h"

namespace emu {

// The line reads as "c<chassis> <link> <symbol>", then "<peer> to|from <local>" for datagrams, a
// marker for violations and drops, and then the decoded text. Only Received puts "to" between peer
// and local.
std::string Event::line() const {
  static constexpr const char* kKinds[] = {"<-", "->", "xx", "!!", "--", "=="};
  std::string s;
  s.append("c").append(std::to_string(chassis)).append(" ").append(linkName(link)).append(" ");
  // Indexes by the enum's numeric value, so kKinds must list its six symbols in EventKind's
  // declaration order.
  s.append(kKinds[static_cast<int>(kind)]);
  if (!peer.empty()) {
    s.append(" ").append(peer).append(kind == EventKind::Received ? " to " : " from ").append(local);
  }
  if (kind == EventKind::Violation) s.append(" protocol violation:");
  if (kind == EventKind::Dropped) s.append(" dropped:");
  return s.append(" ").append(text);
}

// At All every event shows; at Notes only Note, Dropped and Violation do.
bool shownAt(const Event& e, LogLevel level) {
  return level == LogLevel::All || e.kind == EventKind::Note || e.kind == EventKind::Dropped ||
         e.kind == EventKind::Violation;
}

std::string timedLine(const Event& e, std::chrono::steady_clock::time_point start) {
  // An event 1.5 s after start prints as "  1500.000 ", padded to ten characters.
  const double ms = std::chrono::duration<double, std::milli>(e.at - start).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%10.3f ", ms);
  return stamp + e.line();
}

}  // namespace emu
