// PSI sections through libdvbpsi's generators.
#include "streaming/psi_tables.h"

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>

#include <memory>

namespace emu::psi {

namespace {

// The SDT's table_id for the actual transport stream, and the service descriptor's tag.
constexpr std::uint8_t kSdtActual = 0x42;
constexpr std::uint8_t kServiceDescriptor = 0x48;
// The service types of an H.264 service (EN 300 468, table 87): advanced codec SD and HD
// digital television. 0x01 would say MPEG-2 SD, which a receiver may not decode as H.264.
constexpr std::uint8_t kAdvancedCodecSd = 0x16;
constexpr std::uint8_t kAdvancedCodecHd = 0x19;
constexpr std::uint8_t kRunning = 4;

// Each table builder makes its own handle with messages off, deleted when the builder returns.
struct Handle {
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  ~Handle() { dvbpsi_delete(h); }
};

// Copies each section in the chain as its three leading bytes (table_id and the length field) plus
// i_length bytes. It then frees the whole chain, so callers hold only their own vectors.
std::vector<Section> take(dvbpsi_psi_section_t* sections) {
  std::vector<Section> out;
  for (dvbpsi_psi_section_t* s = sections; s != nullptr; s = s->p_next) {
    out.emplace_back(s->p_data, s->p_data + 3 + s->i_length);
  }
  dvbpsi_DeletePSISections(sections);
  return out;
}

constexpr char kUtf8Table = 0x15;
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 character at s[i] (1-4), or 0 when there is none.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  // ASCII is a single byte with no further checks.
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return 1;
  // Continuation bytes, the overlong leads 0xC0 and 0xC1, and leads above 0xF4 all give 0 by this
  // line or the next. A lead of 0xF5 or above falls to 3 here and is rejected on the next line.
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > s.size()) return 0;
  // Keeps the lead's payload bits: 0x1F for a two-byte character, 0x0F for three, 0x07 for four.
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3Fu);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. For example, E0 80 80 decodes to
  // 0, which is below 0x800, and gives 0.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// An empty or all-ASCII name is cut by bytes. Otherwise the limit also counts the 0x15 byte. Each
// malformed byte costs three bytes of replacement but consumes one byte of input. The loop stops
// at the first character that would not fit whole.
std::string dvbText(const std::string& name, std::size_t limit) {
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return name.substr(0, limit);
  std::string text(1, kUtf8Table);
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = utf8Length(name, i);
    const std::string character = length == 0 ? std::string(kReplacement) : name.substr(i, length);
    if (text.size() + character.size() > limit) break;
    text += character;
    i += length == 0 ? 1 : length;
  }
  return text;
}

std::vector<Section> pat(const Program& p) {
  Handle dvbpsi;
  dvbpsi_pat_t table;
  // current_next is true, so the table applies now. Changing p.version tells receivers the table
  // changed.
  dvbpsi_pat_init(&table, p.transportStreamId, p.version, true);
  dvbpsi_pat_program_add(&table, p.number, static_cast<std::uint16_t>(p.pmtPid));
  // The last argument caps programs per section; with a single program the PAT is one section.
  auto sections = take(dvbpsi_pat_sections_generate(dvbpsi.h, &table, 253));
  dvbpsi_pat_empty(&table);
  return sections;
}

std::vector<Section> pmt(const Program& p) {
  Handle dvbpsi;
  dvbpsi_pmt_t table;
  // The PCR PID is set apart from the elementary streams. The PMT lists two streams: H.264 video
  // and MPEG-1 audio.
  dvbpsi_pmt_init(&table, p.number, p.version, true, static_cast<std::uint16_t>(p.pcrPid));
  dvbpsi_pmt_es_add(&table, kStreamTypeH264, static_cast<std::uint16_t>(p.videoPid));
  dvbpsi_pmt_es_add(&table, kStreamTypeMpeg1Audio, static_cast<std::uint16_t>(p.audioPid));
  auto sections = take(dvbpsi_pmt_sections_generate(dvbpsi.h, &table));
  dvbpsi_pmt_empty(&table);
  return sections;
}

std::vector<Section> sdt(const Program& p) {
  Handle dvbpsi;
  dvbpsi_sdt_t table;
  dvbpsi_sdt_init(&table, kSdtActual, p.transportStreamId, p.version, true, p.networkId);
  // Arguments after the service id: no EIT schedule, no EIT present/following, running, not
  // scrambled.
  dvbpsi_sdt_service_t* service = dvbpsi_sdt_service_add(&table, p.number, false, false, kRunning, false);
  // service_descriptor: type, provider name, service name (each behind its length, the whole
  // within the descriptor's 255 bytes).
  const std::string provider = dvbText(kProvider, 64);
  // With provider capped at 64 and name at 128, the descriptor is at most 1 + 65 + 129 = 195
  // bytes, so the length byte on the descriptor-adding line cannot wrap.
  const std::string name = dvbText(p.serviceName, 128);
  std::vector<std::uint8_t> d;
  d.push_back(p.highDefinition ? kAdvancedCodecHd : kAdvancedCodecSd);
  d.push_back(static_cast<std::uint8_t>(provider.size()));
  d.insert(d.end(), provider.begin(), provider.end());
  d.push_back(static_cast<std::uint8_t>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  dvbpsi_sdt_service_descriptor_add(service, kServiceDescriptor, static_cast<std::uint8_t>(d.size()), d.data());
  // The sections are copied before the table is emptied. Emptying then frees the service and
  // descriptor that libdvbpsi allocated.
  auto sections = take(dvbpsi_sdt_sections_generate(dvbpsi.h, &table));
  dvbpsi_sdt_empty(&table);
  return sections;
}

}  // namespace emu::psi
