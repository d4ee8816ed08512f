// The network configuration file (-u), read whole before anything is sent.
#pragma once

#include <cstdio>

#include "config/config_lines.h"
#include "qvr/settings.h"

namespace qvr::detail {

using NetworkFile = qvr::NetworkConfig;

// Reads every line of stream into f; all nine keys must be given.
ConfigVerdict parseNetworkFile(std::FILE* stream, NetworkFile& f);

// Reads and checks the whole file at path; throws ConfigRefused when it is not accepted.
qvr::NetworkConfig loadNetworkConfig(const char* path);

}  // namespace qvr::detail
