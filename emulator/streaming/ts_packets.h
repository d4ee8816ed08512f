// MPEG transport stream packets as the chassis's encoders send them: PES packets of the
// elementary streams, PSI sections, PCR packets and null packets, each 188 bytes, with the
// continuity counter of its PID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace emu::ts {

inline constexpr std::size_t kPacketSize = 188;
inline constexpr std::uint8_t kSyncByte = 0x47;
inline constexpr int kPatPid = 0x0000;
inline constexpr int kSdtPid = 0x0011;
inline constexpr int kNullPid = 0x1FFF;
inline constexpr std::uint8_t kVideoStreamId = 0xE0;
inline constexpr std::uint8_t kAudioStreamId = 0xC0;
inline constexpr std::uint64_t kPcrHz = 27000000;  // the system clock
inline constexpr std::uint64_t kPtsHz = 90000;

using Packet = std::array<std::uint8_t, kPacketSize>;

// The next continuity counter of each PID (4 bits, counted by packets that carry payload).
class Continuity {
 public:
  std::uint8_t take(int pid) { return static_cast<std::uint8_t>(next_[static_cast<std::size_t>(pid & 0x1FFF)]++ & 0x0F); }
  // The counter of the last packet with payload on pid, which a packet without payload repeats.
  std::uint8_t current(int pid) const {
    return static_cast<std::uint8_t>((next_[static_cast<std::size_t>(pid & 0x1FFF)] - 1) & 0x0F);
  }

 private:
  std::array<std::uint8_t, 8192> next_{};
};

// A PES packet of one access unit: PTS, and DTS when it differs (90 kHz units, 33 bits).
// Video PES packets carry no length (0) when they would not fit 16 bits.
std::vector<std::uint8_t> pesPacket(std::uint8_t streamId, std::uint64_t pts, std::optional<std::uint64_t> dts,
                                    const std::uint8_t* data, std::size_t size);

// Cuts payload (a PES packet, or a section behind its pointer field) into packets on pid:
// payload_unit_start on the first, random_access on the first when asked, and the last filled
// with adaptation-field stuffing (PES) or 0xFF bytes (sections, as the standard asks).
void packetize(const std::vector<std::uint8_t>& payload, int pid, bool section, bool randomAccess, Continuity& cc,
               std::vector<Packet>& out);

// An adaptation-only packet on pid carrying pcr (27 MHz); it takes no continuity count.
Packet pcrPacket(int pid, std::uint64_t pcr, std::uint8_t continuity);

Packet nullPacket();

// Sets the continuity counter of a packet as it is sent: the next of its PID when it carries
// payload, the current one when it carries only an adaptation field.
// The same in place, for a packet within a datagram.
void stampContinuity(Packet& p, Continuity& cc);
void stampContinuity(std::uint8_t* packet, Continuity& cc);

// The PID of a packet, its PCR when it carries one (27 MHz), and the PTS of the PES packet
// it starts (90 kHz): for checks of captured streams.
int pidOf(const Packet& p);
std::optional<std::uint64_t> pcrOf(const Packet& p);
std::optional<std::uint64_t> ptsOf(const Packet& p);

}  // namespace emu::ts
