// The keys of a chassis's configuration, the vocabulary the chassis document, the --json
// reports and the Ansible collection share: each key's name, section, typed handle and the
// place a --json report carries it. Ranges and meanings are in qvr/document.h (fields()).
#pragma once

#include <iterator>

namespace qvr {
inline namespace v1 {
namespace doc {

enum class Section { Network, Channel, Stream };

// Every key of the document, by section, in the order a document lists them: the one list
// the names, the typed handles below, the table of ranges and meanings (fields()) and the
// --json reports' names come from. The third column is where a --json report carries the
// value ("pids.pmt": member pmt of the report's object pids); those names are older than
// the document and scripts rely on them.
#define QVR_DOCUMENT_FIELDS(X)                                                                                       \
  X(Network, address_100m, "port100M.address") X(Network, port_100m, "port100M.port")                               \
  X(Network, netmask_100m, "port100M.netmask") X(Network, gateway_100m, "port100M.gateway") X(Network, dhcp, "dhcp") \
  X(Network, address_1g, "port1G.address") X(Network, port_1g, "port1G.port")                                       \
  X(Network, netmask_1g, "port1G.netmask") X(Network, gateway_1g, "port1G.gateway")                                 \
  X(Channel, mute, "mute") X(Channel, output, "output.kind") X(Channel, preset, "output.preset")                    \
  X(Channel, profile, "output.profile") X(Channel, level, "output.level") X(Channel, width, "output.width")          \
  X(Channel, height, "output.height") X(Channel, ratio, "output.ratio") X(Channel, bitrate, "output.bitrate")       \
  X(Channel, frame_rate, "output.frameRate") X(Channel, name, "programName")                                        \
  X(Channel, program_number, "programNumber") X(Channel, pid_pmt, "pids.pmt") X(Channel, pid_pcr, "pids.pcr")       \
  X(Channel, pid_video, "pids.video") X(Channel, pid_audio, "pids.audio") X(Channel, audio_code, "audio.code")      \
  X(Stream, enabled, "enabled") X(Stream, destination, "destination") X(Stream, port, "port")                       \
  X(Stream, protocol, "protocol") X(Stream, null_packets, "nullPackets")

// A key's field by name: FieldId::program_number. A misspelt one does not compile.
enum class FieldId {
#define QVR_FIELD_ID(section, key, report) key,
  QVR_DOCUMENT_FIELDS(QVR_FIELD_ID)
#undef QVR_FIELD_ID
};
inline constexpr const char* kFieldNames[] = {
#define QVR_FIELD_NAME(section, key, report) #key,
    QVR_DOCUMENT_FIELDS(QVR_FIELD_NAME)
#undef QVR_FIELD_NAME
};
inline constexpr Section kFieldSections[] = {
#define QVR_FIELD_SECTION(section, key, report) Section::section,
    QVR_DOCUMENT_FIELDS(QVR_FIELD_SECTION)
#undef QVR_FIELD_SECTION
};
inline constexpr const char* kFieldReportPaths[] = {
#define QVR_FIELD_REPORT(section, key, report) report,
    QVR_DOCUMENT_FIELDS(QVR_FIELD_REPORT)
#undef QVR_FIELD_REPORT
};
inline constexpr int kFieldCount = static_cast<int>(std::size(kFieldNames));

}  // namespace doc
}  // namespace v1
}  // namespace qvr
