// Network interface settings: the addresses of the chassis's two network ports, their report
// (-t, and the connection that -T runs in) and their change (-u).
#pragma once

#include <functional>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "qvr/reports.h"
#include "qvr/settings.h"
#include "report/reading.h"
#include "transport/transport.h"

namespace qvr::detail {

// -t: the chassis found (how), a socket to ip:port, exclusive access on the main board, the
// network report.
void readNetworkSettings(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                         qvr::Reading<qvr::NetworkSettings>& settings);
// -T: the same connection, the streaming table.
void readStreamingTable(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                        qvr::Reading<qvr::StreamingTable>& table);
// The network settings report, read over an open link.
void getLocal_IP_Port(DeviceLink& link, qvr::Reading<qvr::NetworkSettings>& settings);

// A network block that does not hold what the file says after -u: which ("1G address"),
// and why ("not written: no answer").
struct NetworkBlockProblem {
  std::string block;
  std::string problem;
};
struct NetworkApply {
  bool granted = true;                        // exclusive access (else nothing was written)
  std::vector<NetworkBlockProblem> problems;  // empty: every block held, the reset pulsed
  bool reset = false;                         // both writes of the reset pulse acknowledged
  bool applied() const { return granted && problems.empty(); }
};
// -u: under exclusive access of the main board, writes the four network blocks of config and
// reads them back; the board reset is pulsed only when all four hold what config says.
// beforeWriting, when given, is called under the hold just before the first block is written.
NetworkApply setLocal_IP_Port(DeviceLink& link, const char* ip, std::uint16_t port, const qvr::NetworkConfig& config,
                              const std::function<void()>& beforeWriting = {});
// The same in two steps for a caller that holds the main board itself: the four blocks
// written and read back (what does not hold what config says), then, once the hold is
// released and only when every block held, the board reset.
std::vector<NetworkBlockProblem> writeNetworkBlocks(DeviceLink& link, const qvr::NetworkConfig& config);
// Both return whether the chassis acknowledged both writes of the pulse.
bool resetBoardToTakeTheBlocks(DeviceLink& link);
bool HardRST(DeviceLink& link);

}  // namespace qvr::detail
