/*
 * Writes a pcap capture of UDP datagrams under the raw IPv4 link type, so that each record holds
 * an IP packet directly. The constructor writes the global header once. Each write() then builds a
 * 20-byte IPv4 header and an 8-byte UDP header from the "ip:port" texts, adds the record header
 * and payload, and flushes at once.
 */
#include "server/pcap_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

// Readers tell the file's byte order from how this value reads back, so the version, record fields
// and lengths below are also written in native order.
constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;  // written in this machine's byte order
constexpr std::uint32_t kLinkTypeIpv4 = 228;
constexpr std::size_t kIpHeader = 20, kUdpHeader = 8;
// The largest payload whose IPv4 total length still fits 16 bits: 65535 - 28 = 65507. write() cuts
// longer payloads to this.
constexpr std::size_t kLargest = 65535 - kIpHeader - kUdpHeader;

// Splits at the last colon, so only the text after it is read as the port. Returns false without
// writing either output when there is no colon, the address is not dotted IPv4, or the port
// exceeds 65535. The address comes out in network order, ready for the header.
bool parseEndpoint(const std::string& text, std::uint8_t address[4], std::uint16_t& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  in_addr a{};
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
  const unsigned long p = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
  if (p > 0xFFFF) return false;
  std::memcpy(address, &a, 4);
  port = static_cast<std::uint16_t>(p);
  return true;
}

void putBE16(std::uint8_t* p, std::size_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

PcapWriter::PcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
  // Magic, version 2.4, time zone and accuracy 0, snapshot length, link type.
  const std::uint16_t version[] = {2, 4};
  const std::uint32_t rest[] = {0, 0, 65535, kLinkTypeIpv4};
  std::fwrite(&kMagicMicroseconds, sizeof kMagicMicroseconds, 1, file_);
  std::fwrite(version, sizeof version, 1, file_);
  std::fwrite(rest, sizeof rest, 1, file_);
  std::fflush(file_);
}

PcapWriter::~PcapWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool PcapWriter::write(const std::string& from, const std::string& to, const std::vector<std::uint8_t>& payload,
                       std::chrono::system_clock::time_point at) {
  // Starts all zero, so identification, flags, fragment offset and both checksums are 0. The IPv4
  // checksum is summed while its own field is still zero, as the header checksum requires.
  std::uint8_t head[kIpHeader + kUdpHeader] = {};
  std::uint16_t fromPort = 0, toPort = 0;
  // The endpoints are parsed straight into the source (offset 12) and destination (offset 16)
  // address fields.
  if (!parseEndpoint(from, &head[12], fromPort) || !parseEndpoint(to, &head[16], toPort)) return false;
  const std::size_t size = std::min(payload.size(), kLargest);
  head[0] = 0x45;  // IPv4, five words of header
  putBE16(&head[2], kIpHeader + kUdpHeader + size);
  head[8] = 1;    // TTL
  head[9] = 17;   // UDP
  std::uint32_t sum = 0;
  // One's-complement sum of the ten 16-bit header words, with carries folded back into the low 16
  // bits, then inverted.
  for (std::size_t i = 0; i < kIpHeader; i += 2) sum += static_cast<std::uint32_t>(head[i] << 8 | head[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  putBE16(&head[10], ~sum & 0xFFFF);
  putBE16(&head[20], fromPort);
  putBE16(&head[22], toPort);
  putBE16(&head[24], kUdpHeader + size);  // checksum 0: none
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  // Record header: seconds, microseconds, captured length and original length. The two lengths are
  // equal, both counting the headers plus the possibly cut payload.
  const std::uint32_t record[] = {static_cast<std::uint32_t>(us / 1000000), static_cast<std::uint32_t>(us % 1000000),
                                  static_cast<std::uint32_t>(sizeof head + size),
                                  static_cast<std::uint32_t>(sizeof head + size)};
  std::fwrite(record, sizeof record, 1, file_);
  std::fwrite(head, sizeof head, 1, file_);
  std::fwrite(payload.data(), 1, size, file_);
  std::fflush(file_);
  return true;
}

}  // namespace emu
