// Fuzz target: arbitrary argument vectors through option parsing and the checks that run
// before any traffic. Arguments are the input cut at zero bytes.
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::resetTool();
  std::vector<std::string> args{"QVRNetConfigurationTool"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const ParsedArguments parsed = parseOptions(static_cast<int>(args.size()), argv.data());
  if (parsed.kind == ParsedArguments::Kind::Run) refusedBeforeTraffic(parsed.cl);
  return 0;
}
