// The reports as the configuration tool prints them, one part at a time.
#include <cstdio>
#include <string>

#include "protocol/channel_block.h"
#include "transport/transport.h"
#include "qvr/reports.h"


namespace qvr {
inline namespace v1 {

namespace {

void printQuad(std::FILE* out, const char* label, const Ipv4& a) { std::fprintf(out, "%s %s\n", label, a.text().c_str()); }

void printOutputMode(std::FILE* out, const OutputMode& m) {
  switch (m.kind) {
    case OutputMode::Kind::Auto:
      std::fputs("Auto mode : Output resolution,code rate and frame rate will be identical to inputs\n", out);
      return;
    case OutputMode::Kind::Manual:
      std::fputs("Manual mode : ", out);
      if (m.preset >= 1 && m.preset <= 7) {
        const qvr::channel::PresetSize& p = qvr::channel::kPresets[m.preset - 1];
        std::fprintf(out, "%s %d*%d \n", p.name, p.width, p.height);
      }
      return;  // a preset above 7 leaves the line open
    case OutputMode::Kind::Advanced:
      std::fprintf(out, "Advanced mode : %d %d %d*%d %.2f %d %d \n", m.profile, m.level, m.width, m.height,
                   static_cast<double>(m.ratio), m.bitrate, m.frameRate);
      return;
    case OutputMode::Kind::Unset: return;
  }
}

// The length of the well-formed UTF-8 sequence at name[i] of more than one byte, and its code
// point; 0 when there is none.
std::size_t utf8Sequence(const std::string& name, std::size_t i, std::uint32_t& code) {
  // Classifies the lead byte. 0xF0-0xF4 starts four bytes, 0xE0-0xEF three and 0xC2-0xDF two.
  // Continuation bytes 0x80-0xBF and the overlong leads 0xC0-0xC1 give 0. Bytes 0xF5-0xFF fall
  // into the three-byte arm of the chain, so the next line rejects them by value.
  const auto lead = static_cast<unsigned char>(name[i]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // A sequence that runs past the end of the string is not well-formed, so a name cut inside a
  // character yields 0 for that lead byte.
  if (length == 0 || lead > 0xF4 || i + length > name.size()) return 0;
  // Keeps only the payload bits of the lead. Length 2 masks with 0x1F, 3 with 0x0F and 4 with
  // 0x07. For "é" (C3 A9) this gives 0x03, and the loop makes it 0x03 << 6 | 0x29 = 0xE9.
  code = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(name[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3Fu);
  }
  // The smallest code point each length may carry. Anything below it is an overlong form, e.g. E0
  // 80 80 decodes to 0, which is under 0x800. Surrogates and values past 0x10FFFF (F4 90 80 80
  // gives 0x110000) are refused as well.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// The name up to its first zero byte. Control characters print as "?", so that a name cannot
// move the cursor, clear the screen or retitle the terminal: C0 and DEL, and C1 both as single
// bytes 0x80-0x9F (which some terminals take as controls) and as U+0080-U+009F in UTF-8. Other
// UTF-8 prints as it is.
std::string printableName(const std::string& name) {
  std::string shown;
  // Stops at the first zero byte, since the stored name area ends with one and any bytes after it
  // are not part of the name.
  for (std::size_t i = 0; i < name.size() && name[i] != '\0';) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      shown += (byte < 0x20 || byte == 0x7F) ? '?' : name[i];
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = utf8Sequence(name, i, code);
    // Not a well-formed sequence. A lone 0x80-0x9F byte becomes "?", while other stray bytes
    // 0xA0-0xFF are copied unchanged, one at a time.
    if (length == 0) {
      shown += byte <= 0x9F ? '?' : name[i];
      ++i;
      continue;
    }
    // A well-formed sequence always decodes to U+0080 or above, so this catches exactly the C1
    // range. C2 85, for example, is replaced by a single "?" for both bytes.
    if (code <= 0x9F) {
      shown += '?';
    } else {
      shown.append(name, i, length);
    }
    i += length;
  }
  return shown;
}

}  // namespace

// Prints nothing when the lamp word was not read. Digit c is bit c of the word, so a word of
// 0x0005 prints "1 0 1 0 ..." with channels 0 and 2 showing 1.
void printText(std::FILE* out, const Lamps& report) {
  if (!report.word) return;
  // One line of sixteen digits, each followed by a blank: built whole and written once (the
  // formatter would be the only one a lamp read calls).
  char line[2 * kChannelCount + 2] = {};
  // Two characters per channel, then the newline. The zero initialiser leaves the last element as
  // the terminator that fputs needs.
  for (int channel = 0; channel < kChannelCount; ++channel) {
    line[2 * channel] = static_cast<char>('0' + ((*report.word >> channel) & 1u));
    line[2 * channel + 1] = ' ';
  }
  line[2 * kChannelCount] = '\n';
  std::fputs(line, out);
}

// A side counts as absent only when its address text is empty and its port is 0. When one side is
// absent only the other is printed; otherwise both are printed as "a:p/b:q". The channel count
// follows, then one "capture" line per listed channel.
void printText(std::FILE* out, const DeviceList& report) {
  for (const DiscoveredChassis& c : report.chassis) {
    const auto count = c.channels.size();
    if (c.address100M.empty() && c.port100M == 0) {
      std::fprintf(out, "ip_port: QVR5240:%s:%d %zu\n", c.address1G.c_str(), c.port1G, count);
    } else if (c.address1G.empty() && c.port1G == 0) {
      std::fprintf(out, "ip_port: QVR5240:%s:%d %zu\n", c.address100M.c_str(), c.port100M, count);
    } else {
      std::fprintf(out, "ip_port: QVR5240:%s:%d/%s:%d %zu\n", c.address1G.c_str(), c.port1G, c.address100M.c_str(),
                   c.port100M, count);
    }
    for (const int channel : c.channels) std::fprintf(out, "capture %d\n", channel);
  }
}

// Each part prints only the values that were read, so a part whose exchange failed prints nothing.
// The address line needs both address and port, and the netmask part needs both netmask and
// gateway.
void printText(std::FILE* out, const NetworkSettings& report, NetworkPart part) {
  const auto addressAndPort = [out](const char* label, const PortAddresses& p) {
    if (p.address && p.port) std::fprintf(out, "%s %s:%d\n", label, p.address->text().c_str(), *p.port);
  };
  const auto netmaskAndGateway = [out](const char* netmask, const char* gateway, const PortAddresses& p) {
    if (!p.netmask || !p.gateway) return;
    printQuad(out, netmask, *p.netmask);
    printQuad(out, gateway, *p.gateway);
  };
  switch (part) {
    case NetworkPart::Address100M: addressAndPort("IP_Port_100M", report.port100M); break;
    case NetworkPart::Netmask100M: netmaskAndGateway("Netmask_100M", "Gateway_100M", report.port100M); break;
    // When the DHCP byte is unknown, the 1G address line is skipped too, even if it was read.
    case NetworkPart::Dhcp1G:
      if (!report.dhcp) break;
      std::fputs(*report.dhcp ? "DHCP 1\n" : "DHCP 0\n", out);
      addressAndPort("IP_Port_1G", report.port1G);
      break;
    case NetworkPart::Netmask1G: netmaskAndGateway("Netmask_1G", "Gateway_1G", report.port1G); break;
  }
}

// Prints all four parts in the same order a reader delivers them, so a whole report matches what
// the part-at-a-time printing produced.
void printText(std::FILE* out, const NetworkSettings& report) {
  for (const NetworkPart part :
       {NetworkPart::Address100M, NetworkPart::Netmask100M, NetworkPart::Dhcp1G, NetworkPart::Netmask1G}) {
    printText(out, report, part);
  }
}

// A heading prints whatever the table holds. A row is checked against the sections and rows
// actually present, and is dropped unless every one of its six values was read.
void printText(std::FILE* out, const StreamingTable& report, TablePart part) {
  const auto section = static_cast<std::size_t>(part.section);
  switch (part.kind) {
    case TablePart::Kind::Heading:
      std::fputs("\nCapture\tUnicastIP/MulticastIP\tPort\tNullPacked\tNetProtocol\tEnable/Disanble\tStreamingStatus\n",
                 out);
      return;
    case TablePart::Kind::Row: {
      if (section >= report.sections.size()) return;
      const std::vector<StreamingTableRow>& rows = report.sections[section].rows;
      if (part.row < 0 || static_cast<std::size_t>(part.row) >= rows.size()) return;
      const StreamingTableRow& r = rows[static_cast<std::size_t>(part.row)];
      if (!r.destination || !r.port || !r.nullPackets || !r.rtp || !r.enabled || !r.lampLit) return;
      // The null-packet, protocol and enable words carry their own trailing tabs, so the columns
      // line up under the heading.
      std::fprintf(out, "%d\t%s\t\t%d\t%s%s%s%s\n", r.channel, r.destination->text().c_str(), *r.port,
                   *r.nullPackets ? "Always\t\t" : "Never\t\t", *r.rtp ? "RTP\t\t" : "UDP\t\t",
                   *r.enabled ? "Enable\t" : "Disanble\t", *r.lampLit ? "Light on" : "Light off");
      return;
    }
    // The closing blank line appears only for a table marked complete.
    case TablePart::Kind::End:
      if (report.complete) std::fputc('\n', out);
      return;
  }
}

// Ends with a default-constructed part, the same value detail::partAt returns once the index
// passes the last row.
void printText(std::FILE* out, const StreamingTable& report) {
  for (std::size_t s = 0; s < report.sections.size(); ++s) {
    const int section = static_cast<int>(s);
    printText(out, report, {TablePart::Kind::Heading, section, 0});
    for (std::size_t r = 0; r < report.sections[s].rows.size(); ++r) {
      printText(out, report, {TablePart::Kind::Row, section, static_cast<int>(r)});
    }
  }
  printText(out, report, TablePart{});
}

// As with the other reports, a part prints only when its value was read.
void printText(std::FILE* out, const ChannelReport& report, ChannelPart part) {
  static constexpr const char* kAudioLines[] = {"audio frequency : 48K\n", "audio frequency : 44.1K\n",
                                                "audio frequency : 32K\n", "audio frequency : auto\n"};
  switch (part) {
    case ChannelPart::Mute:
      if (report.mute) std::fputs(*report.mute ? "mute : 1\n" : "mute : 0\n", out);
      break;
    case ChannelPart::Output:
      if (report.output) printOutputMode(out, *report.output);
      break;
    case ChannelPart::Input:
      if (!report.input) break;
      if (!report.input->present) {
        std::fputs("input format : No input source\n", out);
      } else {
        const InputFormat& in = *report.input;
        std::fprintf(out, "input format : %d*%d%c %dHZ\n", in.width, in.height, in.interlaced ? 'I' : 'P',
                     in.frameRate);
      }
      break;
    case ChannelPart::Name:
      // A name prints only when the block marked it stored, and always through printableName, so
      // the card's bytes cannot drive the terminal.
      if (report.programName && report.programName->stored) {
        std::fprintf(out, "programName : %s\n", printableName(report.programName->text).c_str());
      }
      break;
    case ChannelPart::Number:
      if (report.programNumber) std::fprintf(out, "programNumber : %d\n", *report.programNumber);
      break;
    case ChannelPart::Pids:
      if (const auto& p = report.pids) std::fprintf(out, "pmt pcr vpid apid : %d %d %d %d\n", (*p)[0], (*p)[1], (*p)[2], (*p)[3]);
      break;
    case ChannelPart::Audio:
      // Codes 0-3 index kAudioLines. Any other stored code prints a prompt to set a valid
      // frequency instead.
      if (!report.audioCode) break;
      std::fputs(*report.audioCode >= 0 && *report.audioCode <= 3 ? kAudioLines[*report.audioCode]
                                                                  : "Please set the correct audio frequency(0-3)\n",
                 out);
      break;
    case ChannelPart::Mac:
      if (const auto& m = report.mac) {
        std::fprintf(out, "mac address : %02x:%02x:%02x:%02x:%02x:%02x\n", (*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4],
                     (*m)[5]);
      }
      break;
  }
}

// The part order here is the order of ChannelPart that the reader fills.
void printText(std::FILE* out, const ChannelReport& report) {
  for (const ChannelPart part : {ChannelPart::Mute, ChannelPart::Output, ChannelPart::Input, ChannelPart::Name,
                                 ChannelPart::Number, ChannelPart::Pids, ChannelPart::Audio, ChannelPart::Mac}) {
    printText(out, report, part);
  }
}

}  // namespace v1
}  // namespace qvr

namespace qvr {
inline namespace v1 {

// Each kind reads only the fields it needs: endpoint for the chassis-level kinds, card for card
// kinds, and path and line for files. detail either is shown as given or, for DeviceUnreachable
// and NotFound, chooses between two wordings.
std::string to_string(const Stop& s) {
  using Kind = Stop::Kind;
  switch (s.kind) {
    case Kind::DeviceUnreachable:
      return s.detail == "unsent" ? "cannot send to " + s.endpoint + ": the system refuses datagrams to it"
                                  : "no answer from " + s.endpoint;
    case Kind::CardUnreachable: return "capture card " + std::to_string(s.card) + " does not answer";
    // A negative card number means the main board's own mailbox.
    case Kind::HostUnreachable:
      return s.card >= 0 ? "the mailbox of capture card " + std::to_string(s.card) + " does not answer"
                         : "the mailbox of the main board does not answer";
    case Kind::Interrupted: return "interrupted: " + (s.detail.empty() ? std::string("nothing was written") : s.detail);
    case Kind::FileRefused:
      return s.path + (s.line > 0 ? ":" + std::to_string(s.line) : std::string()) + ": " + s.detail;
    case Kind::ExclusiveAccessRefused: return "exclusive access to the chassis could not be taken: " + s.detail;
    case Kind::InputRefused: return s.detail;
    case Kind::NotFound:
      return "chassis " + s.endpoint + (s.detail == "probes" ? " did not answer its probes" : " did not answer discovery or its probes");
    case Kind::Busy: return "chassis " + s.endpoint + " is busy: another client holds exclusive access";
    case Kind::Interleaved:
      return "chassis " + s.endpoint + ": another client's transaction came between this run's (the chassis does not "
             "enforce exclusive access): stopped";
    case Kind::BlockNotApplied: return s.path + " block " + s.detail;
    case Kind::Cancelled: return "cancelled: " + (s.detail.empty() ? std::string("nothing was written") : s.detail);
    case Kind::TimedOut: return "timed out: " + (s.detail.empty() ? std::string("nothing was written") : s.detail);
    case Kind::Incomplete: return "not read: " + s.detail;
    case Kind::NotTheProtocol:
      return s.endpoint + " sends each request back as it came: it does not speak the protocol";
    case Kind::Unfinished:
      return "left unfinished by an earlier run (written, not taken by the chassis): " + s.detail +
             "; a commit completes it";
    case Kind::RelayBusy:
      return "the relay of capture card " + std::to_string(s.card) +
             " stays busy: another client may be using it, or the card does not answer";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "stopped";
}

const char* failureKindName(Failure::Kind kind) {
  switch (kind) {
    case Failure::Kind::SendFailed: return "send failed";
    case Failure::Kind::NoAnswer: return "no answer";
    case Failure::Kind::Refused: return "refused";
    case Failure::Kind::RelayGaveUp: return "relay gave up";
    case Failure::Kind::HostTimeout: return "host time-out";
    case Failure::Kind::TransactionFailed: return "transaction failed";
    case Failure::Kind::NotAcknowledged: return "not acknowledged";
  }
  return "unknown";
}

// The location is formatted into 64 bytes, which snprintf truncates if exceeded. The address
// prints as at least four upper-case hex digits, e.g. "no answer: capture card 2 address 0x00FF".
std::string to_string(const Failure& failure) {
  char where[64];
  if (failure.target.isCard()) {
    std::snprintf(where, sizeof where, "capture card %d address 0x%04X", failure.target.card, failure.address);
  } else {
    std::snprintf(where, sizeof where, "main board address 0x%04X", failure.address);
  }
  return std::string(failureKindName(failure.kind)) + ": " + where;
}

}  // namespace v1
}  // namespace qvr
