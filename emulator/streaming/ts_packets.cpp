// Transport stream packets: PES headers, section and PES packetization, PCR and null packets.
#include "streaming/ts_packets.h"

#include <algorithm>

namespace emu::ts {

namespace {

// The fixed 4-byte packet header: sync byte, unit-start flag with the top 5 PID bits, the low 8
// PID bits, then adaptation control with the 4-bit continuity counter.
constexpr std::size_t kHeaderSize = 4;
// adaptation_field_control values, already shifted into bits 4-5 of header byte 3, so they can be
// OR-ed with the continuity counter.
constexpr std::uint8_t kPayloadOnly = 0x10, kAdaptationOnly = 0x20, kAdaptationAndPayload = 0x30;

// The PID is 13 bits: the low 5 bits of byte 1 and all of byte 2, so it ranges over 0 to 0x1FFF.
int pidAt(const std::uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// Writes the whole header; pid is cut to 13 bits and continuity to 4, so out-of-range inputs wrap
// instead of spilling into neighbouring fields.
void putHeader(Packet& p, int pid, bool unitStart, std::uint8_t control, std::uint8_t continuity) {
  p[0] = kSyncByte;
  p[1] = static_cast<std::uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<std::uint8_t>(pid & 0xFF);
  p[3] = static_cast<std::uint8_t>(control | (continuity & 0x0F));
}

// A 33-bit timestamp in the five bytes of a PES header, behind the 4-bit prefix.
void putTimestamp(std::vector<std::uint8_t>& out, std::uint8_t prefix, std::uint64_t t) {
  // Splits the 33 bits 3+15+15, each group followed by a marker bit of 1; e.g. t = 2^32 with
  // prefix 2 gives first byte 0x20 | 0x08 | 0x01 = 0x29.
  t &= (1ull << 33) - 1;
  out.push_back(static_cast<std::uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 0x01));
  out.push_back(static_cast<std::uint8_t>(t >> 22));
  out.push_back(static_cast<std::uint8_t>(((t >> 14) & 0xFE) | 0x01));
  out.push_back(static_cast<std::uint8_t>(t >> 7));
  out.push_back(static_cast<std::uint8_t>(((t << 1) & 0xFE) | 0x01));
}

// The inverse of putTimestamp: the masks and shifts drop the prefix and the three marker bits and
// join the 3+15+15 bits back into 33.
std::uint64_t readTimestamp(const std::uint8_t* b) {
  return (static_cast<std::uint64_t>(b[0] & 0x0E) << 29) | (static_cast<std::uint64_t>(b[1]) << 22) |
         (static_cast<std::uint64_t>(b[2] & 0xFE) << 14) | (static_cast<std::uint64_t>(b[3]) << 7) |
         (static_cast<std::uint64_t>(b[4]) >> 1);
}

}  // namespace

std::vector<std::uint8_t> pesPacket(std::uint8_t streamId, std::uint64_t pts, std::optional<std::uint64_t> dts,
                                    const std::uint8_t* data, std::size_t size) {
  // A DTS equal to the PTS is left out, which also shrinks the optional header from 10 bytes to 5.
  const bool withDts = dts && *dts != pts;
  const std::size_t headerData = withDts ? 10 : 5;
  std::vector<std::uint8_t> pes = {0x00, 0x00, 0x01, streamId};
  // Counts the 3 flag/header-length bytes, the timestamps and the data; e.g. 1000 bytes of audio
  // with PTS only give 3 + 5 + 1000 = 1008, written as 0x03 0xF0.
  const std::size_t length = 3 + headerData + size;  // what follows the length field
  const std::size_t field = length > 0xFFFF ? 0 : length;
  pes.push_back(static_cast<std::uint8_t>(field >> 8));
  pes.push_back(static_cast<std::uint8_t>(field & 0xFF));
  pes.push_back(0x80);                                  // '10', not scrambled, no priority
  pes.push_back(withDts ? 0xC0 : 0x80);                 // PTS (and DTS)
  pes.push_back(static_cast<std::uint8_t>(headerData));
  // The 4-bit prefix is '0011' for a PTS followed by a DTS, '0010' for a PTS alone and '0001' for
  // the DTS.
  putTimestamp(pes, withDts ? 0x3 : 0x2, pts);
  if (withDts) putTimestamp(pes, 0x1, *dts);
  pes.insert(pes.end(), data, data + size);
  return pes;
}

void packetize(const std::vector<std::uint8_t>& payload, int pid, bool section, bool randomAccess, Continuity& cc,
               std::vector<Packet>& out) {
  std::vector<std::uint8_t> bytes;
  const std::vector<std::uint8_t>* source = &payload;
  // Sections go out behind a zero pointer field, so the copy is one byte longer than the payload;
  // PES payload is used in place.
  if (section) {  // the pointer field: the section starts right after it
    bytes.reserve(payload.size() + 1);
    bytes.push_back(0x00);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    source = &bytes;
  }
  std::size_t at = 0;
  bool first = true;
  // The `|| first` makes an empty payload still produce one packet carrying the unit-start flag.
  while (at < source->size() || first) {
    Packet p;
    p.fill(0xFF);
    const std::size_t left = source->size() - at;
    // The first packet of a random access point carries a 2-byte adaptation field that says so.
    const std::size_t flagsField = (first && randomAccess) ? 2 : 0;
    std::size_t room = kPacketSize - kHeaderSize - flagsField;
    std::size_t adaptation = flagsField;
    // Only PES tails are stuffed through the adaptation field; e.g. 100 bytes left with no random
    // access give adaptation 84 (length byte 83, flags 0, then 82 bytes of the 0xFF fill). With
    // 183 left, adaptation is 1: just a zero length byte and no flags byte. A section tail keeps
    // its 0xFF fill after the payload.
    if (left < room && !section) {
      adaptation = kPacketSize - kHeaderSize - left;  // stuffing makes the payload end the packet
      room = left;
    }
    const std::size_t take = std::min(left, room);
    // Every packet here carries payload, so each one advances the PID's counter.
    putHeader(p, pid, first, adaptation > 0 ? kAdaptationAndPayload : kPayloadOnly, cc.take(pid));
    std::size_t pos = kHeaderSize;
    if (adaptation > 0) {
      p[pos] = static_cast<std::uint8_t>(adaptation - 1);  // the length byte is not counted
      if (adaptation > 1) p[pos + 1] = (first && randomAccess) ? 0x40 : 0x00;
      pos += adaptation;
    }
    std::copy_n(source->begin() + static_cast<std::ptrdiff_t>(at), take, p.begin() + static_cast<std::ptrdiff_t>(pos));
    at += take;
    first = false;
    out.push_back(p);
  }
}

// One adaptation field fills the whole packet: length 183, only the PCR flag set, and the rest
// 0xFF stuffing.
Packet pcrPacket(int pid, std::uint64_t pcr, std::uint8_t continuity) {
  Packet p;
  p.fill(0xFF);
  putHeader(p, pid, false, kAdaptationOnly, continuity);
  p[4] = static_cast<std::uint8_t>(kPacketSize - kHeaderSize - 1);
  p[5] = 0x10;  // PCR flag
  // The 27 MHz value splits into a 90 kHz base and a remainder below 300; e.g. pcr = 27000000
  // gives base 90000 and extension 0.
  const std::uint64_t base = (pcr / 300) & ((1ull << 33) - 1);
  const std::uint64_t extension = pcr % 300;
  p[6] = static_cast<std::uint8_t>(base >> 25);
  p[7] = static_cast<std::uint8_t>(base >> 17);
  p[8] = static_cast<std::uint8_t>(base >> 9);
  p[9] = static_cast<std::uint8_t>(base >> 1);
  // Byte 10 holds the base's lowest bit, six reserved 1 bits (0x7E) and bit 8 of the 9-bit
  // extension.
  p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | ((extension >> 8) & 1));
  p[11] = static_cast<std::uint8_t>(extension & 0xFF);
  return p;
}

// Its continuity field stays 0, because stampContinuity leaves null-PID packets alone.
Packet nullPacket() {
  Packet p;
  p.fill(0xFF);
  putHeader(p, kNullPid, false, kPayloadOnly, 0);
  return p;
}

void stampContinuity(std::uint8_t* p, Continuity& cc) {
  const int pid = pidAt(p);
  if (pid == kNullPid) return;
  // Bit 0x10 of byte 3 is the payload flag: such a packet takes the next count, while an
  // adaptation-only packet repeats the last one, as the standard allows for packets without
  // payload.
  const std::uint8_t counter = (p[3] & 0x10) ? cc.take(pid) : cc.current(pid);
  p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | counter);
}

void stampContinuity(Packet& p, Continuity& cc) { stampContinuity(p.data(), cc); }

int pidOf(const Packet& p) { return pidAt(p.data()); }

std::optional<std::uint64_t> pcrOf(const Packet& p) {
  // A PCR needs an adaptation field at least 7 bytes long (flags plus 6 PCR bytes) with the PCR
  // flag set; otherwise there is no value.
  if ((p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0) return std::nullopt;
  const std::uint64_t base = (static_cast<std::uint64_t>(p[6]) << 25) | (static_cast<std::uint64_t>(p[7]) << 17) |
                             (static_cast<std::uint64_t>(p[8]) << 9) | (static_cast<std::uint64_t>(p[9]) << 1) |
                             (p[10] >> 7);
  const std::uint64_t extension = (static_cast<std::uint64_t>(p[10] & 1) << 8) | p[11];
  return base * 300 + extension;
}

std::optional<std::uint64_t> ptsOf(const Packet& p) {
  // Only a packet that starts a unit and carries payload can begin a PES header.
  if ((p[1] & 0x40) == 0 || (p[3] & 0x10) == 0) return std::nullopt;
  std::size_t pos = 4;
  // Skips the adaptation field: its length byte plus that many bytes.
  if (p[3] & 0x20) pos += 1 + p[4];
  // The PTS ends at offset 14 from the PES start (4 bytes of start code and id, 2 of length, 3 of
  // flags and header length, then 5), so the header must fit in the packet and begin with the 00
  // 00 01 prefix.
  if (pos + 14 > kPacketSize || p[pos] != 0 || p[pos + 1] != 0 || p[pos + 2] != 1) return std::nullopt;
  // Bit 0x80 of the second flags byte is PTS_DTS_flags' high bit; without it the header carries no
  // PTS.
  if ((p[pos + 7] & 0x80) == 0) return std::nullopt;
  return readTimestamp(&p[pos + 9]);
}

}  // namespace emu::ts
