// Streaming settings and status: the streaming lamps of the sixteen channels, the streaming
// table, and its change.
#pragma once

#include <functional>

#include <cstdint>

#include "discovery/discovery.h"
#include "qvr/reports.h"
#include "qvr/settings.h"
#include "report/reading.h"

namespace qvr::detail {

// The lamp word, main-board register 0x401C (bits 15-8 first).
std::uint16_t readLampWord(DeviceLink& link);

// -Z: the sixteen lamp bits of the chassis at ip:port.
void refresh_status(DeviceLink& link, const char* ip, std::uint16_t port, qvr::Reading<qvr::Lamps>& lamps);

// -U: the chassis found (how), then under exclusive access the sections of config (checked
// whole) applied and the streaming table read.
// onSection, when given, is told of each section just before its first write (true) and once
// its update byte was written (false).
using SectionHook = std::function<void(const qvr::StreamingConfigSection&, bool begin)>;
void setStreamingArg(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                     const qvr::StreamingConfig& config, qvr::Reading<qvr::StreamingTable>& table,
                     const SectionHook& onSection = {});

// Writes and applies each section of config in order, under the exclusive access of the main
// board the caller holds; an interrupt is taken between sections.
void applyStreamingSections(DeviceLink& link, const qvr::StreamingConfig& config, const SectionHook& onSection = {});
// One section written and its channel told to take it, with no interrupt taken in between.
void applyStreamingSection(DeviceLink& link, const qvr::StreamingConfigSection& section);

// The streaming table of the chassis link is pointed at (as table names it), one row per
// present channel, with its lamp.
void getStreamingArg(DeviceLink& link, const DeviceTable& table, qvr::Reading<qvr::StreamingTable>& reading);

}  // namespace qvr::detail
