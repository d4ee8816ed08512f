// Network interface settings: the addresses of the chassis's two network ports, their report
// (-t, and the connection that -T runs in) and their change (-u).
#pragma once

#include <cstdint>

#include "discovery/discovery.h"
#include "qvr/reports.h"
#include "qvr/settings.h"
#include "report/reading.h"
#include "transport/transport.h"

// -t: the chassis found (how), a socket to ip:port, exclusive access on the main board, the
// network report.
void readNetworkSettings(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                         qvr::Reading<qvr::NetworkSettings>& settings);
// -T: the same connection, the streaming table.
void readStreamingTable(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                        qvr::Reading<qvr::StreamingTable>& table);
// The network settings report, read over an open link.
void getLocal_IP_Port(DeviceLink& link, qvr::Reading<qvr::NetworkSettings>& settings);

// -u: writes the four network blocks of config and pulses the board reset.
void setLocal_IP_Port(DeviceLink& link, const char* ip, std::uint16_t port, const qvr::NetworkConfig& config);
void HardRST(DeviceLink& link);
