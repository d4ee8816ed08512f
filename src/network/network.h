// Network interface settings: the addresses of the chassis's two network ports, their report
// (-t, and the connection that -T runs in) and their change from a file (-u).
#pragma once

#include <cstdint>

#include "transport/transport.h"

// -T / -t: discovery, a socket to ip:port, exclusive access on the main board, the report.
void Network_read(DeviceLink& link, const char* ip, std::uint16_t port, bool streamingTable);
// The seven lines of the network settings report.
int getLocal_IP_Port(DeviceLink& link);

// -u: writes the network blocks from the network file at path and pulses the board reset.
int setLocal_IP_Port(DeviceLink& link, const char* ip, std::uint16_t port, const char* path);
void HardRST(DeviceLink& link);
