// The streaming configuration file (-U), read whole before anything is sent.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "config/config_lines.h"
#include "qvr/settings.h"

namespace qvr::detail {

// One "[capture]" section: the settings of one channel, every key given.
struct StreamingSection {
  static constexpr int kKeys = 6;
  int channel = 0;
  std::array<std::uint8_t, 4> ip{};
  int port = 0;
  bool nullPackets = false, rtp = false, enabled = false;
  bool seen[kKeys] = {};
  int headerLine = 0;  // the file line of its "[capture]"
};

// A file being read: its sections so far.
struct StreamingFile {
  static constexpr int kMaxSections = 16;
  std::array<StreamingSection, kMaxSections> sections;
  int count = 0;
};

// Reads every line of stream into config, every section checked.
ConfigVerdict parseStreamingFile(std::FILE* stream, qvr::StreamingConfig& config);

// Reads and checks the whole file at path; throws ConfigRefused when it is not accepted.
qvr::StreamingConfig loadStreamingConfig(const char* path);

}  // namespace qvr::detail
