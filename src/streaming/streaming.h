// Streaming settings and status: the streaming lamps of the sixteen channels.
#pragma once

#include <cstdint>

#include "discovery/discovery.h"

// -Z: prints the sixteen lamp bits of the chassis at ip:port, channel 0 first.
void refresh_status(DeviceLink& link, const char* ip, std::uint16_t port);

// -U: applies the sections of the streaming file at path, then prints the streaming table.
int setStreamingArg(DeviceLink& link, const char* ip, std::uint16_t port, const char* path);

// The streaming table of the chassis link is pointed at (as table names it), one row per
// present channel, with its lamp.
int getStreamingArg(DeviceLink& link, const DeviceTable& table);
