// A capture file of UDP datagrams (pcap, raw IPv4 link type, so that no Ethernet header is
// made up), as Wireshark and tshark read it: what the emulator receives and sends, with the
// times they passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace emu {

class PcapWriter {
 public:
  // Creates path; std::runtime_error naming it when it cannot.
  explicit PcapWriter(const std::string& path);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // One datagram from "ip:port" to "ip:port" (IPv4, TTL 1), written through at once so that
  // a capture cut short still reads. False when an address does not read.
  bool write(const std::string& from, const std::string& to, const std::vector<std::uint8_t>& payload,
             std::chrono::system_clock::time_point at);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace emu
