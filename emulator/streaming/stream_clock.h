// A stream's clock: nanoseconds since the stream began, as the 90 kHz PTS/DTS clock and the
// 27 MHz PCR (the system clock the PTS is a 300th of, so a PCR carries the extension between
// two 90 kHz ticks).
#pragma once

#include <cstdint>

#include "streaming/ts_packets.h"

namespace emu::stream {

using Nanos = std::int64_t;

inline constexpr std::uint64_t kClockBase = 10 * ts::kPtsHz;  // the stream clock starts at 10 s

inline std::uint64_t pts90k(Nanos t) { return kClockBase + static_cast<std::uint64_t>(t) * 9 / 100000; }
inline std::uint64_t pcr27M(Nanos t) { return kClockBase * 300 + static_cast<std::uint64_t>(t) * 27 / 1000; }

}  // namespace emu::stream
