// Version of the chassis library. The API lives in the inline namespace qvr::v1, so that a
// program built against one major version never links against another by mistake.
#pragma once

#define QVR_VERSION_MAJOR 1
#define QVR_VERSION_MINOR 0
#define QVR_VERSION_PATCH 0

namespace qvr {
inline namespace v1 {
inline constexpr const char* kLibraryVersion = "1.0.0";
}  // namespace v1
}  // namespace qvr
