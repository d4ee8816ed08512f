// The network file (-u): its nine keys read and checked whole, into the configuration the
// network apply writes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_lines.h"
#include "network/network.h"
#include "network/network_file.h"

namespace qvr::detail {

namespace {

constexpr std::size_t kTextField = 19;  // characters an address value may have

enum Key { kIp100M, kPort100M, kNetmask100M, kGateway100M, kDhcp, kIp1G, kPort1G, kNetmask1G, kGateway1G, kKeys };
constexpr std::string_view kKeyNames[kKeys] = {"IP_100M", "Port_100M", "Netmask_100M", "Gateway_100M", "DHCP",
                                               "IP_1G",   "Port_1G",   "Netmask_1G",   "Gateway_1G"};

// An address value: at most 19 characters, a dotted address of four numbers 0-255.
const char* storeAddress(const char* value, qvr::Ipv4& field) {
  if (std::strlen(value) > kTextField) return "longer than 19 characters";
  if (!dottedAddress(value, field.bytes.data())) return "not a dotted address of four numbers 0-255";
  return nullptr;
}

// A port value: a whole number 0-65535, stored as written.
const char* storePort(const char* value, int& field) {
  const std::optional<long> port = wholeNumber(value);
  if (!port || *port < 0 || *port > 65535) return "not a UDP port 0-65535";
  field = static_cast<int>(*port);
  return nullptr;
}

// The DHCP value: 0 (fixed addresses) or 1 (DHCP on the 1G port), the byte's one known bit.
const char* storeDhcp(const char* value, bool& field) {
  const std::optional<long> dhcp = wholeNumber(value);
  if (!dhcp || *dhcp < 0 || *dhcp > 1) return "expected 0 or 1";
  field = *dhcp == 1;
  return nullptr;
}

}  // namespace

// Reads the whole network file. Refused: a malformed line, an unknown or missing key, an
// address that does not fit its field or is not a dotted address of four numbers 0-255.
ConfigVerdict parseNetworkFile(std::FILE* stream, NetworkFile& f) {
  bool seen[kKeys] = {};
  ConfigReader reader(stream);
  for (;;) {
    const ConfigItem item = nextConfigItem(reader, nullptr);
    if (item.kind == ConfigItemKind::EndOfFile) break;
    if (item.kind != ConfigItemKind::Pair) return itemRefused(reader, item);
    int key = 0;
    while (key < kKeys && kKeyNames[key] != item.key) ++key;
    const char* wrong = nullptr;
    switch (key) {
      case kIp100M: wrong = storeAddress(item.value, f.address100M); break;
      case kPort100M: wrong = storePort(item.value, f.port100M); break;
      case kNetmask100M: wrong = storeAddress(item.value, f.netmask100M); break;
      case kGateway100M: wrong = storeAddress(item.value, f.gateway100M); break;
      case kDhcp: wrong = storeDhcp(item.value, f.dhcp); break;
      case kIp1G: wrong = storeAddress(item.value, f.address1G); break;
      case kPort1G: wrong = storePort(item.value, f.port1G); break;
      case kNetmask1G: wrong = storeAddress(item.value, f.netmask1G); break;
      case kGateway1G: wrong = storeAddress(item.value, f.gateway1G); break;
      default: return ConfigVerdict::malformed(reader.lineNumber, std::string("unknown key \"") + item.key + "\"");
    }
    if (wrong != nullptr) {
      return ConfigVerdict::malformed(reader.lineNumber,
                                      std::string(kKeyNames[key]) + " \"" + item.value + "\": " + wrong);
    }
    seen[key] = true;
  }
  // Every setting must be given: nothing is left to chance.
  for (int key = 0; key < kKeys; ++key) {
    if (!seen[key]) return ConfigVerdict::malformed(0, "missing key " + std::string(kKeyNames[key]));
  }
  return ConfigVerdict::accepted();
}

qvr::NetworkConfig loadNetworkConfig(const char* path) {
  NetworkFile f;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(openConfigFile(path), &std::fclose);
  refuseUnlessAccepted(parseNetworkFile(stream.get(), f), path);
  return f;
}

}  // namespace qvr::detail
