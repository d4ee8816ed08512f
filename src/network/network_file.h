// The network configuration file (-u), read whole before anything is sent.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "config/config_lines.h"

struct NetworkFile {
  std::array<std::uint8_t, 4> ip100m{}, netmask100m{}, gateway100m{}, ip1g{}, netmask1g{}, gateway1g{};
  std::uint16_t port100m = 0, port1g = 0;
  std::uint8_t dhcp = 0;
};

// Reads every line of stream into f; all nine keys must be given.
ConfigVerdict parseNetworkFile(std::FILE* stream, NetworkFile& f);
