// The health read: the chassis at a glance, for the exporter.
#include <algorithm>
#include <map>
#include <mutex>

#include "channel/channel.h"
#include "channel/channel_memory.h"
#include "document/card_fanout.h"
#include "document/chassis_document.h"
#include "document/snapshot.h"
#include "mailbox/mailbox.h"
#include "streaming/streaming.h"

namespace qvr::detail {

// Fills health from discovery, the lamp word and, under one exclusive hold of the board and the
// present cards, the streams and each present channel's report, and returns whether that hold was
// granted. The model, MAC, card presence and lamp word are set before the hold is asked for, so
// they are filled even when it is refused.
bool readHealth(DeviceLink& link, const char* ip, std::uint16_t port, qvr::HealthRead what, qvr::ChassisHealth& health) {
  const bool configuration = what.configuration;
  const Found found = findThisChassis(link, ip, port, Discovery::Direct);
  if (const NetInforEntry* e = found.entryOf()) {
    health.model = e->model;
    // askedOn1G is true only when both the 1G address and the 1G port of the entry match what was
    // asked.
    health.askedOn1G = std::string(e->ip_1g) == ip && e->port_1g == port;
    health.mac = e->mac;  // what the main board says of itself, as discovery and a checkout name it
  }
  // found.present has one bit per channel, four per card, so a card counts as present when any of
  // its four bits is set. Example: present 0x0030 sets bits 4 and 5, so only card 1 is present.
  for (int card = 0; card < 4; ++card) health.cardPresent[static_cast<std::size_t>(card)] = ((found.present >> (4 * card)) & 0xF) != 0;
  openDevice(link, ip, port);
  const std::size_t failures = link.failures.size();
  const std::uint16_t word = readLampWord(link);
  // The word is kept only if the read added no failure to link.failures; otherwise lamps.word
  // keeps what it held.
  if (link.failures.size() == failures) health.lamps.word = word;
  std::vector<int> cards;
  for (int card = 0; card < 4; ++card) {
    if (health.cardPresent[static_cast<std::size_t>(card)]) cards.push_back(card);
  }
  const bool granted = withExclusiveAccessOnBoardAndCards(link, cards, [&](std::vector<int>& held) {
    if (configuration) {
      qvr::Reading<qvr::StreamingTable> streaming;
      getStreamingArg(link, found.table, streaming);
      for (const auto& section : streaming.report.sections) {
        health.streams.insert(health.streams.end(), section.rows.begin(), section.rows.end());
      }
    }
    std::mutex lock;
    std::map<int, qvr::ChannelReport> reports;
    // reports is shared by the per-card callbacks and written only under lock.
    const auto ended = onCardsAtOnce(link, held, [&](DeviceLink& cardLink, int card) {
      // Card c carries channels 4c to 4c+3; an absent one is skipped by its bit in found.present.
      for (int n = 4 * card; n < 4 * card + 4; ++n) {
        if ((found.present & (1u << n)) == 0) continue;
        qvr::ChannelReport report;
        if (configuration) {
          report = channelReport(cardLink, n);
        } else {  // the input record alone: one transaction
          report.channel = n;
          const std::size_t before = cardLink.failures.size();
          const qvr::InputFormat input = getinputformat(ChannelAt{cardLink, n});
          // Each field is kept only when its own read added no failure, so a report can carry its
          // number and input without a MAC.
          if (cardLink.failures.size() == before) report.input = input;
          if (what.macs) {
            std::array<std::uint8_t, 6> mac{};
            const std::size_t beforeMac = cardLink.failures.size();
            qvr::channel::readBlock(ChannelAt{cardLink, n}, qvr::channel::kMac, mac.data(), mac.size());
            if (cardLink.failures.size() == beforeMac) report.mac = mac;
          }
        }
        std::lock_guard guard(lock);
        reports[n] = report;
      }
    });
    // The map is ordered by channel number, so health.channels comes out ascending, whatever order
    // the cards finished in.
    for (const auto& [n, report] : reports) health.channels.push_back(report);
    settleCardEnds(ended, held);
  });
  // The socket is closed whether or not the hold was granted.
  link.udpfd = udpClose(link.udpfd);
  return granted;
}

}  // namespace qvr::detail
