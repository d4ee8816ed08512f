// Fuzz target: the chassis document's reader, text and JSON forms alike, fed whole files.
// A document it accepts prints in both forms, and each form reads back as the same keys.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvr/document.h"


namespace doc = qvr::doc;

namespace {

std::string keyLines(const doc::Document& d) {
  std::string out;
  for (const auto& [key, value] : d.values) out += doc::keyName(key) + "=" + value.text + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const qvr::Result<doc::Document> read = doc::parseDocument(text, "fuzz");
  if (read.stop() != nullptr) return 0;
  const doc::Document& d = read.value;
  const std::string keys = keyLines(d);
  for (const std::string& form : {doc::documentText(d, "fuzz"), doc::documentJson(d)}) {
    const qvr::Result<doc::Document> again = doc::parseDocument(form, "again");
    if (again.stop() != nullptr || keyLines(again.value) != keys) std::abort();  // a form that does not read back
  }
  return 0;
}
