// The discovery responder: each network port's answer to the discovery request, and the
// foreign and tricky datagrams the knobs put before it.
#include "chassis/chassis.h"

#include <algorithm>

#include "protocol/byte_order.h"
#include "protocol/discovery_protocol.h"

namespace emu {

std::array<std::vector<std::vector<std::uint8_t>>, kLinks> Chassis::discoveryReplies(const std::uint8_t* bytes,
                                                                                      std::size_t len, Notes& notes) {
  namespace dp = qvr::discovery;
  std::array<std::vector<std::vector<std::uint8_t>>, kLinks> out;
  if (len != dp::kRequest.size() || !std::equal(dp::kRequest.begin(), dp::kRequest.end(), bytes)) {
    notes.emplace_back(EventKind::Note, "not the discovery request (" + hexBytes(bytes, std::min<std::size_t>(len, 16)) +
                                            "): ignored");
    return out;
  }
  for (int l = 0; l < kLinks; ++l) {
    if (!config_.faults.discoveryAnswer[static_cast<std::size_t>(l)]) continue;
    std::vector<std::uint8_t> reply(dp::kReplySize, 0);
    std::copy(bytes, bytes + 4, reply.begin());
    reply[dp::kModel] = config_.modelCode[0];
    reply[dp::kModel + 1] = config_.modelCode[1];
    const Address& a = config_.ports[static_cast<std::size_t>(l)];
    putIp(&reply[dp::kAddress], a.ip);
    qvr::putUInt16BE(&reply[dp::kRegisterPort], config_.faults.advertisedPort >= 0
                                                    ? static_cast<std::uint16_t>(config_.faults.advertisedPort)
                                                    : a.port);
    std::copy(config_.mac.begin(), config_.mac.end(), reply.begin() + dp::kMac);
    auto& sends = out[static_cast<std::size_t>(l)];
    if (config_.faults.foreignDatagrams) {
      // A short datagram (model right, nothing after it), a wrong model, a wrong MAC prefix.
      sends.push_back({reply.begin(), reply.begin() + 6});
      std::vector<std::uint8_t> wrongModel = reply;
      wrongModel[dp::kModel] = 0x11;
      sends.push_back(wrongModel);
      std::vector<std::uint8_t> wrongPrefix = reply;
      wrongPrefix[dp::kMac + 1] = 0x00;
      sends.push_back(wrongPrefix);
    }
    if (config_.faults.discoveryTricks) {
      // Longer than a reply can be, and otherwise one of a chassis that does not exist.
      std::vector<std::uint8_t> oversized = reply;
      oversized[dp::kMac + 3] = 0xDD;
      oversized.push_back(0);
      sends.push_back(oversized);
      // A rejected datagram (wrong model) carrying a MAC, then 13 bytes that would make an
      // accepted reply of it with that MAC if its tail were still in the buffer.
      std::vector<std::uint8_t> rejected = reply;
      rejected[dp::kModel] = 0x11;
      rejected[dp::kMac + 3] = 0xCC;
      sends.push_back(rejected);
      sends.push_back({reply.begin(), reply.begin() + 13});
    }
    sends.push_back(reply);
  }
  return out;
}

}  // namespace emu
