// A probe: one library call (health) on one chassis, its outcome as series.
#include "probe.h"

#include <memory>
#include <string>

#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "families.h"

namespace exporter {

std::optional<Target> parseTarget(const std::string& text, std::string& problem) {
  Target t;
  const auto colon = text.find(':');
  t.ip = text.substr(0, colon);
  if (!qvr::parseIpv4(t.ip)) {
    problem = "target \"" + text + "\": expected IP or IP:PORT";
    return std::nullopt;
  }
  if (colon != std::string::npos) {
    const std::optional<long> port = qvr::parseWholeNumber(text.substr(colon + 1));
    if (!port || *port < 1 || *port > 65535) {
      problem = "target \"" + text + "\": the port must be 1-65535";
      return std::nullopt;
    }
    t.port = static_cast<std::uint16_t>(*port);
  }
  return t;
}

namespace {

// Whether two looks differ in what a light look reads: the lamps, the cards, the inputs.
bool lampsOrInputsDiffer(const qvr::ChassisHealth& a, const qvr::ChassisHealth& b) {
  // A different lamp word, different card flags or a different number of channels counts as a
  // change at once, before any channel is compared.
  if (a.lamps.word != b.lamps.word || a.cardPresent != b.cardPresent || a.channels.size() != b.channels.size()) return true;
  for (std::size_t n = 0; n < a.channels.size(); ++n) {
    const auto &x = a.channels[n].input, &y = b.channels[n].input;
    // A change also covers one side having an input reading where the other has none. When both
    // sides have one, every measured field is compared.
    if (x.has_value() != y.has_value()) return true;
    if (x && (x->present != y->present || x->width != y->width || x->height != y->height ||
              x->interlaced != y->interlaced || x->frameRate != y->frameRate)) {
      return true;
    }
  }
  return false;
}

// look's lamps and inputs over whole's configuration: each channel's output, name and numbers
// from whole, its input from look (or whole's, where look has none), the streaming records
// from whole.
qvr::ChassisHealth merged(const qvr::ChassisHealth& whole, const qvr::ChassisHealth& look) {
  // Starts from whole. Look's identity fields replace whole's only when look read a model, and
  // look's lamps replace whole's only when look read a lamp word, so a look cut short keeps the
  // earlier values.
  qvr::ChassisHealth h = whole;
  if (!look.model.empty()) {
    h.model = look.model;
    h.mac = look.mac;
    h.cardPresent = look.cardPresent;
    h.askedOn1G = look.askedOn1G;
  }
  if (look.lamps.word) h.lamps = look.lamps;
  // Channels are matched by their number, not by position. A channel that only look has is not
  // added, and whole's input stays wherever look read none for that channel.
  for (qvr::ChannelReport& c : h.channels) {
    for (const qvr::ChannelReport& l : look.channels) {
      if (l.channel == c.channel && l.input) c.input = l.input;
    }
  }
  return h;
}

}  // namespace

ProbeOutcome ProbeMemory::probe(const Target& target, const ProbeLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  Kept* kept = nullptr;
  {
    std::lock_guard guard(lock_);
    // The pointer is used after the lock is released. This relies on std::map nodes never moving
    // and on SharedProbes running one probe per target at a time.
    kept = &kept_[target.text()];  // nodes of a map stay where they are
  }
  // A whole look is due when none is kept yet, when a lamp or input changed since the last one, or
  // when refresh_ has passed. For example, with a 5-minute refresh and a whole look 6 minutes old,
  // the look is due.
  const bool wholeDue = !kept->whole || kept->changed || start - kept->wholeAt >= refresh_;
  ProbeOutcome out;
  qvr::CallOptions options;
  options.timeout = limits.timeout;
  options.exclusiveWait = limits.exclusiveWait;
  options.discovery = false;
  qvr::Chassis chassis(target.ip, target.port);
  qvr::Result<qvr::ChassisHealth> r = chassis.health(qvr::HealthRead{wholeDue}, options);
  // The chassis counts as answered when it yielded a model or a lamp word, even if stops came
  // after them.
  out.answered = !r.value.model.empty() || r.value.lamps.word.has_value();
  for (const qvr::Stop& s : r.stops) {
    if (s.kind == qvr::Stop::Kind::Busy || s.kind == qvr::Stop::Kind::ExclusiveAccessRefused) out.busy = true;
    if (s.kind == qvr::Stop::Kind::NotTheProtocol) out.answered = false;  // what answered is no chassis
  }
  out.problem = r.message();
  // If nothing answered, the kept state is left untouched. A successful whole look replaces both
  // the kept whole and last and clears changed. Any other read with a kept whole is merged over
  // it. Without a kept whole, the read is passed on as it stands.
  if (!out.answered) {
    out.health = std::move(r.value);
  } else if (wholeDue && r.ok()) {
    kept->whole = r.value;
    kept->wholeAt = start;
    kept->changed = false;
    kept->last = r.value;
    out.health = std::move(r.value);
    out.complete = true;
  } else if (kept->whole) {
    // A light look (or one cut short): the configuration kept, the lamps and inputs read now
    // where they were read, else the last ones.
    if (r.ok() && lampsOrInputsDiffer(r.value, kept->last)) kept->changed = true;
    // last builds up the freshest lamps and inputs. The export lays these over the kept
    // configuration, so parts the chassis did not read this time keep their last values.
    kept->last = merged(kept->last, r.value);
    out.health = merged(*kept->whole, kept->last);
    out.complete = r.ok();
  } else {
    out.health = std::move(r.value);  // no whole look yet: what this one read
  }
  // The configuration age is left unset when the chassis did not answer or no whole look has
  // succeeded yet.
  if (kept->whole && out.answered) {
    out.configurationAge = std::chrono::duration<double>(start - kept->wholeAt).count();
  }
  out.duration = std::chrono::steady_clock::now() - start;
  return out;
}

namespace {

std::string channelLabel(int channel) { return std::to_string(channel); }

}  // namespace

std::string exposition(const ProbeOutcome& o) {
  // A fresh registry is built for each call, so series from an earlier outcome never carry over.
  prometheus::Registry registry;
  const qvr::ChassisHealth& h = o.health;
  gauge(registry, "qvr_up", "1 when the chassis answered the probe, 0 when it did not").Add({}).Set(o.answered ? 1 : 0);
  gauge(registry, "qvr_busy", "1 when another client held the chassis for the probe's whole wait")
      .Add({})
      .Set(o.busy ? 1 : 0);
  gauge(registry, "qvr_probe_duration_seconds", "How long the probe took").Add({}).Set(o.duration.count());
  gauge(registry, "qvr_probe_complete",
        "1 when every series exported was read by this probe or is the configuration's last whole look")
      .Add({})
      .Set(o.complete ? 1 : 0);
  // When the chassis did not answer, only the four probe series are written and nothing from
  // health.
  if (!o.answered) return prometheus::TextSerializer().Serialize(registry.Collect());
  if (o.configurationAge) {
    gauge(registry, "qvr_config_age_seconds", "Seconds since the channels' configuration and the streaming records were read")
        .Add({})
        .Set(*o.configurationAge);
  }

  gauge(registry, "qvr_chassis_info", "The chassis: its MAC and model (value 1)")
      .Add({{"mac", h.mac}, {"model", h.model}})
      .Set(1);
  auto& cards = gauge(registry, "qvr_card_present", "1 when the capture card is in its slot");
  // Cards 0 to 3 are always exported, each as 1 or 0.
  for (int card = 0; card < 4; ++card) cards.Add({{"card", std::to_string(card)}}).Set(h.cardPresent[static_cast<std::size_t>(card)] ? 1 : 0);
  gauge(registry, "qvr_link_speed_bytes_per_second", "Speed of the network port the probe asked")
      .Add({{"port", h.askedOn1G ? "1g" : "100m"}})
      .Set(h.askedOn1G ? 1e9 / 8 : 1e8 / 8);
  if (h.lamps.word) {
    auto& lamps = gauge(registry, "qvr_channel_streaming", "1 while the channel's streaming lamp is lit");
    for (int c = 0; c < qvr::kChannelCount; ++c) {
      // Channel c is counted on card c/4; for example, channel 5 belongs to card 1. Lamps are
      // exported only for channels whose card is present.
      if (h.cardPresent[static_cast<std::size_t>(c / 4)]) lamps.Add({{"channel", channelLabel(c)}}).Set(h.lamps.lit(c) ? 1 : 0);
    }
  }
  auto& input = gauge(registry, "qvr_channel_input_present", "1 while the channel has an input signal");
  auto& inputInfo = gauge(registry, "qvr_channel_input_info", "The channel's input as measured (value 1)");
  auto& bitrate = gauge(registry, "qvr_channel_bitrate_bytes_per_second", "The channel's configured system bitrate (advanced output)");
  for (const qvr::ChannelReport& c : h.channels) {
    const std::string channel = channelLabel(c.channel);
    // The input series appears only for channels with an input reading. The info series appears
    // only when a signal is present.
    if (c.input) {
      input.Add({{"channel", channel}}).Set(c.input->present ? 1 : 0);
      if (c.input->present) {
        inputInfo
            .Add({{"channel", channel},
                  {"width", std::to_string(c.input->width)},
                  {"height", std::to_string(c.input->height)},
                  {"scan", c.input->interlaced ? "i" : "p"},
                  {"rate", std::to_string(c.input->frameRate)}})
            .Set(1);
      }
    }
    if (c.output && c.output->kind == qvr::OutputMode::Kind::Advanced) {
      // The bitrate is exported only in Advanced output mode. For example, 8000 kbit/s gives
      // 1000/8 × 8000 = 1,000,000 bytes per second.
      bitrate.Add({{"channel", channel}}).Set(1000.0 / 8 * c.output->bitrate);  // the channel block holds kbit/s
    }
  }
  auto& enabled = gauge(registry, "qvr_stream_enabled", "1 when the channel is set to stream");
  auto& streamInfo = gauge(registry, "qvr_stream_info", "Where the channel streams to (value 1)");
  for (const qvr::StreamingTableRow& row : h.streams) {
    const std::string channel = channelLabel(row.channel);
    // Each streaming field is exported only when it was read. The info series needs the
    // destination, port and protocol all present.
    if (row.enabled) enabled.Add({{"channel", channel}}).Set(*row.enabled ? 1 : 0);
    if (row.destination && row.port && row.rtp) {
      streamInfo
          .Add({{"channel", channel},
                {"destination", row.destination->text()},
                {"port", std::to_string(*row.port)},
                {"protocol", *row.rtp ? "rtp" : "udp"}})
          .Set(1);
    }
  }
  return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace exporter
