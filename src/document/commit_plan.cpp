// The commit's plan: what a document asks of the chassis as it was read, as channel
// settings, streaming records and the network blocks, or why it cannot be written (pure).
#include <algorithm>
#include <cstdlib>
#include <set>

#include "config/config_lines.h"
#include "document/chassis_document.h"

namespace qvr::detail {

namespace {

namespace doc = qvr::doc;
using doc::Section;
using F = doc::FieldId;

// The value the chassis should hold after the commit: the document's, else the chassis's.
std::string wanted(const doc::Document& file, const doc::Document& chassis, F id, int n) {
  // The document's value wins, then the chassis's; an empty string means neither holds the key,
  // which the callers below treat as "no value".
  if (const doc::Value* v = file.find(id, n)) return v->text;
  if (const doc::Value* v = chassis.find(id, n)) return v->text;
  return {};
}

// The refusal is keyed by the document's own name for field id of section n, so the message points
// at the line to change.
CommitRefused refusal(F id, int n, const std::string& problem) {
  return CommitRefused{doc::keyName(doc::Key::of(id, n)), problem};
}

// The seven keys an advanced output needs together; both channelSettings and refusedDocument check
// membership against this list.
constexpr F kAdvanced[] = {F::profile, F::level, F::width, F::height, F::ratio, F::bitrate, F::frame_rate};

// A whole number of a canonical value; nothing for a value that holds none.
std::optional<long> numberOf(const std::string& text) {
  // An empty text is "no number", and the callers turn it into a refusal or a 0.
  if (text.empty()) return std::nullopt;
  return wholeNumber(text.c_str());
}

// The settings that bring channel n from what chassis holds to what file says: only the keys
// that differ, the output format whole; or why they cannot be written.
std::optional<CommitRefused> channelSettings(const doc::Document& file, const doc::Document& chassis, int n,
                                             const std::vector<doc::Difference>& changed, qvr::ChannelSettings& s) {
  // A field counts as changed only when the plan's differences hold it for this channel n; a key
  // equal on both sides sets nothing in s.
  auto differs = [&](F id) {
    for (const doc::Difference& d : changed) {
      if (d.key.index == n && d.key.is(id)) return true;
    }
    return false;
  };
  std::optional<CommitRefused> refused;
  // A missing value keeps only the first such refusal and yields 0, so the fields after it can
  // still be filled; that refusal is returned at the end, after the more specific checks below
  // have had their turn.
  auto number = [&](F id) {
    const std::optional<long> v = numberOf(wanted(file, chassis, id, n));
    if (!v && !refused) refused = refusal(id, n, "the chassis holds no value for it");
    return static_cast<int>(v.value_or(0));
  };
  if (differs(F::mute)) s.mute = number(F::mute) == 1;
  if (differs(F::name)) s.name = wanted(file, chassis, F::name, n);
  if (differs(F::program_number)) s.programNumber = number(F::program_number);
  // The four PIDs go out together: if only pid_video differs, the other three are taken from the
  // chassis, and a chassis lacking any of them refuses the channel.
  if (differs(F::pid_pmt) || differs(F::pid_pcr) || differs(F::pid_video) || differs(F::pid_audio)) {
    s.pids = std::array<int, 4>{number(F::pid_pmt), number(F::pid_pcr), number(F::pid_video), number(F::pid_audio)};
  }
  if (differs(F::audio_code)) s.audioCode = number(F::audio_code);

  // The output after the commit: given by the document, or kept from the chassis when the document
  // leaves it out.
  const std::string output = wanted(file, chassis, F::output, n);
  bool advancedDiffers = false;
  for (const F id : kAdvanced) advancedDiffers = advancedDiffers || differs(id);
  if (output == "unset" && differs(F::output)) return refusal(F::output, n, "unset cannot be written");
  // Auto mode is sent only when output itself changes to auto; a channel already in auto gets
  // nothing for it.
  if (output == "auto" && differs(F::output)) s.autoMode = true;
  if (output == "preset") {
    // The preset changed, output did not, and the chassis reports no preset: the channel is in
    // another mode, so a lone preset would be meaningless.
    if (differs(F::preset) && !differs(F::output) && chassis.find(F::preset, n) == nullptr) {
      return refusal(F::preset, n, "the channel's output is not a preset: give output = preset too");
    }
    // Switching to preset, or changing it, needs a preset value from the document or the chassis.
    if (differs(F::output) || differs(F::preset)) {
      if (wanted(file, chassis, F::preset, n).empty()) {
        return refusal(F::preset, n, "output = preset needs a preset 1-7");
      }
      s.preset = number(F::preset);
    }
  }
  // Advanced settings are sent all seven at once. Profile "main" becomes 1 and any other text 0,
  // and the ratio is parsed as a float.
  if (output == "advanced" && (differs(F::output) || advancedDiffers)) {
    for (const F id : kAdvanced) {
      if (wanted(file, chassis, id, n).empty()) {
        return refusal(id, n, "output = advanced needs profile, level, width, height, ratio, "
                                                  "bitrate and frame_rate (the channel holds no advanced values)");
      }
    }
    s.profile = wanted(file, chassis, F::profile, n) == "main" ? 1 : 0;
    s.level = number(F::level);
    s.width = number(F::width);
    s.height = number(F::height);
    s.ratio = std::strtof(wanted(file, chassis, F::ratio, n).c_str(), nullptr);
    s.bitrate = number(F::bitrate);
    s.frameRate = number(F::frame_rate);
  } else if (advancedDiffers) {
    for (const F id : kAdvanced) {
      if (differs(id)) return refusal(id, n, "the channel's output is " + output + ": give output = advanced");
    }
  }
  // Any changed preset under a non-preset output is refused, even when output was not changed.
  if (differs(F::preset) && output != "preset") {
    return refusal(F::preset, n, "the channel's output is " + output + ": give output = preset");
  }
  // The deferred refusal from number(), now that no more specific one applies.
  if (refused) return refused;
  // A final check of the assembled settings as a whole, reported against the channel rather than a
  // key.
  const std::string wrong = qvr::settingsRefusal(s);
  if (!wrong.empty()) return CommitRefused{"channel " + std::to_string(n), wrong};
  return std::nullopt;
}

// A streaming record is always rewritten whole, each field from the document, else the chassis. A
// missing port becomes 0, and a flag is on only for the text "1".
qvr::StreamingConfigSection streamSection(const doc::Document& file, const doc::Document& chassis, int n) {
  auto text = [&](F id) { return wanted(file, chassis, id, n); };
  qvr::StreamingConfigSection s;
  s.channel = n;
  std::uint8_t b[4] = {};
  dottedAddress(text(F::destination).c_str(), b);
  std::copy_n(b, 4, s.destination.bytes.begin());
  s.port = static_cast<int>(numberOf(text(F::port)).value_or(0));
  s.nullPackets = text(F::null_packets) == "1";
  s.rtp = text(F::protocol) == "rtp";
  s.enabled = text(F::enabled) == "1";
  return s;
}

// All four network blocks are built from section 0's keys whenever any network key changed, so
// unchanged addresses are sent as the chassis holds them.
qvr::NetworkConfig networkConfig(const doc::Document& file, const doc::Document& chassis) {
  auto text = [&](F id) { return wanted(file, chassis, id, 0); };
  auto address = [&](F id) {
    qvr::Ipv4 a;
    dottedAddress(text(id).c_str(), a.bytes.data());
    return a;
  };
  qvr::NetworkConfig c;
  c.address100M = address(F::address_100m);
  c.netmask100M = address(F::netmask_100m);
  c.gateway100M = address(F::gateway_100m);
  c.address1G = address(F::address_1g);
  c.netmask1G = address(F::netmask_1g);
  c.gateway1G = address(F::gateway_1g);
  c.port100M = static_cast<std::uint16_t>(numberOf(text(F::port_100m)).value_or(0));
  c.port1G = static_cast<std::uint16_t>(numberOf(text(F::port_1g)).value_or(0));
  c.dhcp = text(F::dhcp) == "1";
  return c;
}

}  // namespace

// Checks only the document itself, with no chassis: an incomplete checkout is refused first, then
// the first key that contradicts the document's own output.
std::optional<CommitRefused> refusedDocument(const qvr::doc::Document& document) {
  if (!document.incomplete.empty()) {
    return CommitRefused{"document", "incomplete: its checkout could not read " + doc::sectionList(document.incomplete) +
                                         "; check it out again"};
  }
  // Keys that contradict the output the document gives: half of it would be written.
  for (const auto& [key, value] : document.values) {
    if (key.section != Section::Channel) continue;
    const doc::Value* output = document.find(F::output, key.index);
    // Without an output in the document there is nothing to contradict here; channelSettings later
    // checks the key against the chassis's output.
    if (output == nullptr) continue;
    const bool advancedKey = std::find(std::begin(kAdvanced), std::end(kAdvanced), key.field->id) != std::end(kAdvanced);
    if (advancedKey && output->text != "advanced") {
      return CommitRefused{doc::keyName(key), "given with output = " + output->text + ": give output = advanced"};
    }
    if (key.is(F::preset) && output->text != "preset") {
      return CommitRefused{doc::keyName(key), "given with output = " + output->text + ": give output = preset"};
    }
  }
  return std::nullopt;
}

CommitPlan planCommit(const qvr::doc::Document& chassis, const qvr::doc::Document& document, bool withNetwork) {
  CommitPlan plan;
  // Sections that could not be read are neither compared nor written.
  const std::set<doc::SectionAt> missing(chassis.incomplete.begin(), chassis.incomplete.end());
  doc::Document wantedDoc;
  // Sections by kind and number, in the document's order (the network, channels, streams).
  std::set<doc::SectionAt> notRead;
  bool networkKeys = false;
  for (const auto& [key, value] : document.values) {
    const doc::SectionAt section = doc::SectionAt::of(key);
    // A key is skipped as not read when its section is missing, when it is a stream and the whole
    // table was missing, when it belongs to a present card's channel with no mute read back, or
    // when it is a stream with no enabled value read.
    if (missing.count(section) || (key.section == Section::Stream && missing.count(doc::SectionAt::streams())) ||
        (key.section == Section::Channel && chassis.channelFacts.count(key.index) &&
         chassis.find(F::mute, key.index) == nullptr) ||
        (key.section == Section::Stream && chassis.find(F::enabled, key.index) == nullptr)) {
      notRead.insert(section);
      continue;
    }
    if (key.section == Section::Network) {
      // Another chassis's addresses are never taken over unless the operator says so.
      if (!withNetwork && !document.origin.empty() && document.origin != chassis.origin &&
          !chassis.channelMacs.count(document.origin)) {
        // The chassis's identity is its main board's MAC; a document naming another is
        // another chassis's, unless it names one of this chassis's channels (an older
        // checkout's name), which could not be told when the channel could not be read.
        if (chassis.channelMacs.empty()) {
          notRead.insert(section);
        } else {
          plan.networkLeftOut = true;
        }
        continue;
      }
      networkKeys = true;
    }
    wantedDoc.values[key] = value;
  }
  // The set sorts and deduplicates, so each unread section is listed once.
  plan.notRead.assign(notRead.begin(), notRead.end());
  // Differences are taken only over the keys kept, so skipped sections never appear as changes.
  plan.changes = doc::differences(chassis, wantedDoc);
  for (const doc::Difference& d : plan.changes) {
    // A refusal found on any one changed key stops the whole plan before any settings are built.
    if (d.key.is(F::output) && d.file == "unset") {
      plan.refused = refusal(F::output, d.key.index, "unset cannot be written");
      return plan;
    }
    const std::string wrong = doc::unwritable(*d.key.field, d.file);
    if (!wrong.empty()) {
      plan.refused = CommitRefused{doc::keyName(d.key), d.file + " is " + wrong};
      return plan;
    }
  }
  bool network = false;
  for (const doc::Difference& d : plan.changes) {
    // Each channel is built once, on the first of its changes; this depends on differences listing
    // one channel's keys next to each other.
    if (d.key.section == Section::Channel &&
        (plan.channels.empty() || plan.channels.back().first != d.key.index)) {
      qvr::ChannelSettings s;
      if (auto refused = channelSettings(wantedDoc, chassis, d.key.index, plan.changes, s)) {
        plan.refused = refused;
        return plan;
      }
      plan.channels.emplace_back(d.key.index, s);
    }
    if (d.key.section == Section::Stream && (plan.streams.empty() || plan.streams.back().channel != d.key.index)) {
      plan.streams.push_back(streamSection(wantedDoc, chassis, d.key.index));
    }
    if (d.key.section == Section::Network) network = true;
  }
  if (network) plan.network = networkConfig(wantedDoc, chassis);
  // No network key differs, yet the document manages the network and the board holds blocks it has
  // not taken: the commit only resets the board.
  plan.completesPendingNetwork = !network && networkKeys && chassis.networkPending;
  return plan;
}

// The same plan a commit would make, so the comparison shows exactly what would be written.
Comparison compareForCommit(const qvr::doc::Document& chassis, const qvr::doc::Document& document, bool withNetwork) {
  const CommitPlan plan = planCommit(chassis, document, withNetwork);
  return Comparison{plan.changes, plan.notRead, plan.networkLeftOut, plan.completesPendingNetwork};
}

}  // namespace qvr::detail
