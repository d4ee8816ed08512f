// Small types shared by the parts of an emulated chassis.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chassis_config.h"
#include "protocol/register_datagram.h"

namespace emu {

// The 8 bytes a register read delivers (reply bytes 4-11).
using RegisterBytes = std::array<std::uint8_t, qvr::regdgram::kMaxReadCount>;

// What the chassis has to say about one datagram besides its reply, in order.
using Notes = std::vector<std::pair<EventKind, std::string>>;

std::string hexBytes(const std::uint8_t* p, std::size_t n);
std::string registerName(std::uint32_t addr);
// Writes the dotted address text as four bytes, first octet first.
void putIp(std::uint8_t* at, const std::string& text);

}  // namespace emu
