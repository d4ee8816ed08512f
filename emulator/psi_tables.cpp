// PSI sections through libdvbpsi's generators.
#include "psi_tables.h"

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>

#include <memory>

namespace emu::psi {

namespace {

constexpr std::uint8_t kSdtActual = 0x42;
constexpr std::uint8_t kServiceDescriptor = 0x48;
constexpr std::uint8_t kDigitalTelevision = 0x01;
constexpr std::uint8_t kRunning = 4;

// Owns one libdvbpsi handle per table build; it is deleted when the builder returns, after take
// has copied the sections out.
struct Handle {
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  ~Handle() { dvbpsi_delete(h); }
};

// Copies each section of the generated chain into its own vector, then frees the chain, so callers
// hold only copies. A section spans its 3 header bytes plus i_length; for example, an i_length of
// 13 gives 16 bytes.
std::vector<Section> take(dvbpsi_psi_section_t* sections) {
  std::vector<Section> out;
  for (dvbpsi_psi_section_t* s = sections; s != nullptr; s = s->p_next) {
    out.emplace_back(s->p_data, s->p_data + 3 + s->i_length);
  }
  dvbpsi_DeletePSISections(sections);
  return out;
}

}  // namespace

std::vector<Section> pat(const Program& p) {
  Handle dvbpsi;
  dvbpsi_pat_t table;
  dvbpsi_pat_init(&table, p.transportStreamId, p.version, true);
  dvbpsi_pat_program_add(&table, p.number, static_cast<std::uint16_t>(p.pmtPid));
  // With the single program added here, the PAT comes out as one section.
  auto sections = take(dvbpsi_pat_sections_generate(dvbpsi.h, &table, 253));
  // Frees the program entry the table holds once its sections exist; the table itself lives on the
  // stack.
  dvbpsi_pat_empty(&table);
  return sections;
}

std::vector<Section> pmt(const Program& p) {
  Handle dvbpsi;
  dvbpsi_pmt_t table;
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
  // Not scrambled, and running status 4.
  dvbpsi_sdt_service_t* service = dvbpsi_sdt_service_add(&table, p.number, false, false, kRunning, false);
  // service_descriptor: type, provider name, service name (each behind its length).
  const std::string provider = kProvider;
  // The name is capped at 64 bytes, so with the 12-byte provider the descriptor is at most
  // 1+1+12+1+64 = 79 bytes, and its length fits the byte cast below.
  const std::string name = p.serviceName.substr(0, 64);
  std::vector<std::uint8_t> d;
  d.push_back(kDigitalTelevision);
  d.push_back(static_cast<std::uint8_t>(provider.size()));
  d.insert(d.end(), provider.begin(), provider.end());
  d.push_back(static_cast<std::uint8_t>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  dvbpsi_sdt_service_descriptor_add(service, kServiceDescriptor, static_cast<std::uint8_t>(d.size()), d.data());
  auto sections = take(dvbpsi_sdt_sections_generate(dvbpsi.h, &table));
  dvbpsi_sdt_empty(&table);
  return sections;
}

}  // namespace emu::psi
