// Shared by the fuzz targets: a reader of the fuzz input as a sequence of chunks, and the
// tool's process state put back to its start between inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel/channel.h"
#include "cli/cli.h"
#include "discovery/discovery.h"
#include "transport/transport.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t byte() { return empty() ? 0 : *p_++; }
  // Up to n bytes into out; the number taken.
  std::size_t take(std::uint8_t* out, std::size_t n) {
    const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::memcpy(out, p_, k);
    p_ += k;
    return k;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

inline void noPause(unsigned) {}

enum class Silence { Allowed, Never };

// Answers every exchange of link from the next chunk of in: a length byte, then up to that
// many reply bytes. With silence allowed a length above 64 is an exchange that gets no
// reply; otherwise the length is taken modulo 65. The protocol's pauses are skipped. The link
// must not outlive in.
inline void answerExchangesFrom(DeviceLink& link, Input& in, Silence silence) {
  link.pause = noPause;
  link.exchange = [&in, silence](const std::uint8_t*, std::uint8_t* reply) {
    if (in.empty()) return false;
    const std::uint8_t length = in.byte();
    if (silence == Silence::Allowed && length > 64) return false;
    in.take(reply, length % 65);
    return true;
  };
}

inline void resetTool() { resetProcessState(); }

// Runs one step of a harness; whatever ends an action early in the tool (a device, card or
// mailbox found unreachable, and the like) ends that step only.
template <typename Step>
void step(Step run) {
  runUntilStopped(run);
}

}  // namespace fuzz
