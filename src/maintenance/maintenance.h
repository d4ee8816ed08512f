// Device maintenance: restart of the chassis, reset of a capture card or of a channel.
#pragma once

#include <cstdint>

#include "transport/transport.h"

namespace qvr::detail {

// -R: the restart datagram on a socket of its own; prints whether the chassis acknowledged.
int restartDevice(DeviceLink& link, const char* ip, std::uint16_t port);

// Whether the first 12 bytes of a reply to the restart request are its acknowledgement.
bool restartAcknowledged(const std::uint8_t* reply);

// -r and -d: one byte written to the reset location. Both return 1 when the number was
// refused (nothing sent), else 0.
int resetCaptureCard(DeviceLink& link, const char* ip, std::uint16_t port, long card);
int resetChannel(DeviceLink& link, const char* ip, std::uint16_t port, long channel);

}  // namespace qvr::detail
