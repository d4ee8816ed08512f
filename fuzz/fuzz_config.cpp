// Fuzz target: the configuration-line reader, trim, the dotted-address rule and both file
// parsers, fed whole files. The first byte picks what reads the rest.
#include <cstdio>
#include <string>

#include "config/config_lines.h"
#include "qvr/reports.h"
#include "fuzz_support.h"
#include "network/network_file.h"
#include "streaming/streaming_file.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 4;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 3) {
    std::string copy = text;  // trim and the address rule on one text
    trim(copy.data());
    std::uint8_t address[4];
    dottedAddress(text.c_str(), address);
    return 0;
  }
  std::FILE* stream = fmemopen(text.data(), text.size() == 0 ? 1 : text.size(), "r");
  if (stream == nullptr) return 0;
  if (mode == 0) {
    ConfigReader reader(stream);
    for (int items = 0; items < 10000; ++items) {
      const ConfigItem item = nextConfigItem(reader, "[capture]");
      if (item.kind == ConfigItemKind::EndOfFile || item.kind == ConfigItemKind::ReadError) break;
    }
  } else if (mode == 1) {
    NetworkFile f;
    parseNetworkFile(stream, f);
  } else {
    qvr::StreamingConfig f;
    parseStreamingFile(stream, f);
  }
  std::fclose(stream);
  return 0;
}
