// The program specific information a channel's stream carries, as sections built by
// libdvbpsi: PAT, PMT and SDT of its one program.
#pragma once

#include <cstddef>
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
  bool highDefinition = false;  // the video has 720 lines or more (the SDT's service type)
  std::uint8_t version = 0;
};

// A name as the text of a DVB descriptor: ASCII as it is; anything else is marked UTF-8 by
// the character-table byte 0x15 in front, with each byte that is not part of well-formed
// UTF-8 replaced by U+FFFD, so that nothing malformed goes out. Cut at a whole character so
// that it holds at most limit bytes.
std::string dvbText(const std::string& name, std::size_t limit);

std::vector<Section> pat(const Program& p);
std::vector<Section> pmt(const Program& p);
std::vector<Section> sdt(const Program& p);

}  // namespace emu::psi
