// Fuzz target: register replies of any length and content, and replies that never come,
// through every layer that decodes them: register reads, the relay's polls, the mailbox
// waits and data registers, the bus check, the lamp word, the restart acknowledgement.
// Each exchange takes one chunk of the input: a length byte (above 64: no reply), then that
// many reply bytes.
#include "fuzz_support.h"
#include "qvr/reports.h"
#include "mailbox/mailbox.h"
#include "maintenance/maintenance.h"
#include "network/network.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetTool();
  fuzz::Input in(data, size);
  DeviceLink link;
  fuzz::answerExchangesFrom(link, in, fuzz::Silence::Allowed);
  std::uint8_t restart[64] = {};
  in.take(restart, sizeof restart);
  restartAcknowledged(restart);

  std::uint8_t buffer[20] = {};
  const Target board = Target::mainBoard();
  fuzz::step([&] { REG64_rd(link, board, 0x401C, in.byte() % 13, buffer); });
  fuzz::step([&] { udp_checkI2cBusStatus(link); });
  fuzz::step([&] { ext_one_time_rd(link, board, 0x0100, buffer, in.byte() % 10); });
  fuzz::step([&] { monopolizeCpu_w(link, board, 0, buffer, 1); });
  fuzz::step([&] {
    target_ext_memory_rd_wt(link, board, static_cast<qvr::mailbox::Transfer>(in.byte() % 3), 0x0080, buffer,
                            in.byte() % 21);
  });
  const Target card = Target::captureCard(in.byte() % 4);
  fuzz::step([&] { monopolizeCpu_r(link, card, 0x0200, buffer, in.byte() % 10); });
  fuzz::step([&] { target_ext_memory_rd_wt(link, card, qvr::mailbox::Transfer::Read, 0x0180, buffer, 14); });
  fuzz::step([&] { qvr::Reading<qvr::NetworkSettings> r; getLocal_IP_Port(link, r); qvr::printText(stdout, r.report); });
  return 0;
}
