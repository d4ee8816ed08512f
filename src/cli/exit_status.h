// The tool's exit statuses: the numbers the dispatch returns and the words --help gives them.
// The man page and docs/command-line.md say the same words (a test holds them to this table).
#pragma once

namespace exit_status {

inline constexpr int kOk = 0;
inline constexpr int kInputError = 1;
inline constexpr int kDeviceError = 2;
inline constexpr int kDiffers = 3;

struct Meaning {
  const char* status;
  const char* meaning;
};
inline constexpr Meaning kMeanings[] = {
    {"0", "the action ran and every exchange with the chassis was answered"},
    {"1", "usage or input refused: nothing was written (a refused --commit or --diff may have read the chassis first)"},
    {"2", "an exchange or transaction with the chassis failed, or another client held it; the report holds what was read"},
    {"3", "--diff: the chassis differs from the document"},
    {"128 + signal", "interrupted (130 SIGINT, 143 SIGTERM, 129 SIGHUP), after releasing what it held"},
};

}  // namespace exit_status
