// The transport stream packetizer: PES headers, how payloads are cut and stuffed, sections,
// PCR packets and continuity counters, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "streaming/stream_clock.h"
#include "streaming/ts_packets.h"

namespace {

namespace ts = emu::ts;
using Bytes = std::vector<std::uint8_t>;

TEST(TsPackets, PesHeaderCarriesItsTimestamps) {
  const std::uint8_t es[3] = {0xAA, 0xBB, 0xCC};
  // PTS 0x1_2345_6789 (33 bits) behind the '0010' prefix, with its marker bits.
  const Bytes pes = ts::pesPacket(0xC0, 0x123456789ull, std::nullopt, es, 3);
  EXPECT_EQ(pes, (Bytes{0, 0, 1, 0xC0, 0, 11, 0x80, 0x80, 5, 0x29, 0x8D, 0x15, 0xCF, 0x13, 0xAA, 0xBB, 0xCC}));
  ts::Continuity cc;
  std::vector<ts::Packet> out;
  ts::packetize(pes, 0x101, false, false, cc, out);
  EXPECT_EQ(ts::ptsOf(out[0]), 0x123456789ull);
  const Bytes withDts = ts::pesPacket(0xE0, 900, 0, es, 3);
  EXPECT_EQ(withDts[7], 0xC0);  // PTS and DTS
  EXPECT_EQ(withDts[8], 10);
  EXPECT_EQ(withDts[9] >> 4, 0x3);
  EXPECT_EQ(withDts[14] >> 4, 0x1);
  // A video PES longer than a 16-bit length says 0.
  const Bytes big(70000, 0);
  const Bytes longPes = ts::pesPacket(0xE0, 0, std::nullopt, big.data(), big.size());
  EXPECT_EQ(longPes[4], 0);
  EXPECT_EQ(longPes[5], 0);
}

TEST(TsPackets, PayloadsAreCutAndTheLastPacketStuffed) {
  struct Case {
    std::size_t size;
    bool randomAccess;
    std::size_t packets;
    std::size_t lastAdaptation;  // bytes of the last packet's adaptation field, length byte included
  };
  const Case cases[] = {
      {1, false, 1, 183}, {183, false, 1, 1}, {184, false, 1, 0}, {185, false, 2, 183},
      {368, false, 2, 0}, {182, true, 1, 2},  {183, true, 2, 183}, {400, true, 3, 184 - (400 - 182 - 184)},
  };
  for (const Case& c : cases) {
    Bytes payload(c.size);
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<std::uint8_t>(i);
    ts::Continuity cc;
    std::vector<ts::Packet> out;
    ts::packetize(payload, 0x100, false, c.randomAccess, cc, out);
    ASSERT_EQ(out.size(), c.packets) << c.size;
    EXPECT_EQ(out[0][1] & 0x40, 0x40) << "unit start";
    if (c.randomAccess) {
      EXPECT_EQ(out[0][5] & 0x40, 0x40) << "random access";
    }
    const ts::Packet& last = out.back();
    const std::size_t adaptation = (last[3] & 0x20) ? last[4] + 1u : 0u;
    EXPECT_EQ(adaptation, c.lastAdaptation) << c.size;
    // The payload comes back whole, in order.
    Bytes back;
    for (const ts::Packet& p : out) {
      const std::size_t start = 4 + ((p[3] & 0x20) ? p[4] + 1u : 0u);
      back.insert(back.end(), p.begin() + static_cast<std::ptrdiff_t>(start), p.end());
    }
    EXPECT_EQ(back, payload) << c.size;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i][3] & 0x0F, static_cast<int>(i & 0x0F));
  }
}

TEST(TsPackets, SectionsFollowAPointerFieldAndEndInFF) {
  ts::Continuity cc;
  std::vector<ts::Packet> out;
  ts::packetize(Bytes{0x00, 0xB0, 0x0D}, 0, true, false, cc, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Bytes(out[0].begin(), out[0].begin() + 9), (Bytes{0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0xFF}));
  EXPECT_EQ(out[0][187], 0xFF);
}

// The PCR field's bytes, worked out by hand from its layout (33-bit base at 90 kHz, six
// reserved ones, 9-bit extension at 27 MHz): 270,000,150 is base 900,000 = 0x0DBBA0 and
// extension 150 = 0x96; 301 is base 1 and extension 1; the largest is all ones and 299.
TEST(TsPackets, PcrBytesAsTheLayoutGivesThem) {
  const struct {
    std::uint64_t pcr;
    Bytes field;  // bytes 6-11
  } cases[] = {
      {270000150ull, {0x00, 0x06, 0xDD, 0xD0, 0x7E, 0x96}},
      {301ull, {0x00, 0x00, 0x00, 0x00, 0xFE, 0x01}},
      {((1ull << 33) - 1) * 300 + 299, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2B}},
  };
  for (const auto& c : cases) {
    const ts::Packet p = ts::pcrPacket(0x107, c.pcr, 5);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 6), (Bytes{0x47, 0x01, 0x07, 0x25, 0xB7, 0x10})) << c.pcr;
    EXPECT_EQ(Bytes(p.begin() + 6, p.begin() + 12), c.field) << c.pcr;
  }
}

TEST(TsPackets, PcrAndContinuity) {
  for (const std::uint64_t pcr : {0ull, 299ull, 300ull, 27000000ull * 3600, (1ull << 33) * 300 - 1}) {
    EXPECT_EQ(ts::pcrOf(ts::pcrPacket(0x107, pcr, 0)), pcr);
  }
  ts::Continuity cc;
  ts::Packet payload = ts::nullPacket();
  payload[1] = 0x01;  // PID 0x100, payload only
  payload[2] = 0x00;
  ts::Packet pcr = ts::pcrPacket(0x100, 0, 0);
  ts::stampContinuity(payload, cc);
  ts::stampContinuity(pcr, cc);
  ts::stampContinuity(payload, cc);
  EXPECT_EQ(pcr[3] & 0x0F, 0);      // an adaptation-only packet repeats the count
  EXPECT_EQ(payload[3] & 0x0F, 1);
  ts::Packet null = ts::nullPacket();
  EXPECT_EQ(ts::pidOf(null), ts::kNullPid);
}

// The stream clock as a PCR carries it: 27 MHz, its 90 kHz base the PTS clock at the same
// moment and its extension the ticks between two of those; PCRs at a constant interval step
// by exactly that interval's ticks.
TEST(TsPackets, PcrRunsOnTheTwentySevenMegahertzClock) {
  namespace st = emu::stream;
  EXPECT_EQ(st::pcr27M(1000) - st::pcr27M(0), 27u);  // 1 us: 27 ticks, not one 90 kHz tick
  EXPECT_EQ(st::pcr27M(1000) % 300, 27u);
  for (const st::Nanos t : {st::Nanos{0}, st::Nanos{37000}, st::Nanos{1000000007}, st::Nanos{3600} * 1000000000}) {
    EXPECT_EQ(st::pcr27M(t + 25000000) - st::pcr27M(t), 675000u) << t;  // 25 ms
    EXPECT_EQ(st::pcr27M(t) / 300, st::pts90k(t)) << t;
  }
}

}  // namespace
