// The program specific information a channel's stream carries, as sections built by
// libdvbpsi: PAT, PMT and SDT of its one program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu::psi {

inline constexpr std::uint8_t kStreamTypeH264 = 0x1B;
inline constexpr std::uint8_t kStreamTypeMpeg1Audio = 0x03;
inline constexpr const char* kProvider = "QVR emulator";

using Section = std::vector<std::uint8_t>;

struct Program {
  std::uint16_t transportStreamId = 1;
  std::uint16_t networkId = 1;
  std::uint16_t number = 1;
  int pmtPid = 0, pcrPid = 0, videoPid = 0, audioPid = 0;
  std::string serviceName;
  std::uint8_t version = 0;
};

std::vector<Section> pat(const Program& p);
std::vector<Section> pmt(const Program& p);
std::vector<Section> sdt(const Program& p);

}  // namespace emu::psi
