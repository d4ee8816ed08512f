// The chassis document read: from a file or standard input, in its text or JSON form, and
// every value checked against the table of keys before anything is sent.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/config_lines.h"
#include "document/document_forms.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace qvr {
inline namespace v1 {
namespace doc {

namespace {

// "02:5a:7e:00:01:10", lower case; nothing when text is not six hex pairs.
std::optional<std::string> macText(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  std::string out = forms::lower(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool colon = i % 3 == 2;
    if (colon ? out[i] != ':' : !std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
  }
  return out;
}

}  // namespace

namespace forms {

[[noreturn]] void refuse(const std::string& path, int line, const std::string& problem) {
  throw DocumentRefused{path, line, problem};
}

void store(Document& d, const std::string& path, Section section, int index, const std::string& name,
           const std::string& raw, int line, const std::string& where) {
  const Field* field = findField(section, name);
  if (field == nullptr) refuse(path, line, where + ": not a key of " + std::string(sectionName(section)));
  const Canonical c = canonical(*field, raw);
  if (!c.value) refuse(path, line, where + " \"" + raw + "\": " + c.problem);
  d.values[Key{section, index, field}] = Value{*c.value, line};
}

// The [chassis] section: the MAC the document was checked out from, and the sections its
// checkout could not read.
void storeChassisKey(Document& d, const std::string& path, const std::string& name, const std::string& raw, int line,
                     const std::string& where) {
  if (name == "mac") {
    const std::optional<std::string> mac = macText(raw);
    if (!mac) refuse(path, line, where + " \"" + raw + "\": not a MAC of six hex pairs");
    d.origin = *mac;
  } else if (name == "incomplete") {
    std::size_t at = 0;
    while (at <= raw.size()) {
      const std::size_t comma = std::min(raw.find(',', at), raw.size());
      const std::string item = trimmed(raw.substr(at, comma - at));
      if (!item.empty()) {
        const std::optional<SectionAt> section = SectionAt::parse(item);
        if (!section) refuse(path, line, where + " \"" + item + "\": not a section (network, channel 0-15, stream 0-15, streams)");
        d.incomplete.push_back(*section);
      }
      at = comma + 1;
    }
    if (d.incomplete.empty()) refuse(path, line, where + ": names no section");
  } else {
    refuse(path, line, where + ": not a key of chassis (mac, incomplete)");
  }
}

}  // namespace forms

using namespace forms;

namespace {

Document parsed(const std::string& text, const std::string& path) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '{') return parseJson(text, path);
  return parseText(text, path);
}

Document readWhole(const std::string& path) {
  std::string text;
  if (path == "-") {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      // A directory, a closed descriptor: an error, never an empty document.
      if (n < 0) refuse("standard input", 0, std::string("cannot be read: ") + std::strerror(errno));
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxConfigFileBytes) refuse(path, 0, "larger than 65536 bytes, not read");
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) refuse("standard input", 0, "empty: no document");
  } else {
    std::FILE* f = nullptr;
    try {
      f = openConfigFile(path.c_str());
    } catch (const ConfigRefused& r) {
      refuse(path, 0, r.problem);
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      text.append(buffer, n);
      if (text.size() > kMaxConfigFileBytes) {
        std::fclose(f);
        refuse(path, 0, "larger than 65536 bytes, not read");
      }
    }
    std::fclose(f);
  }
  return parsed(text, path);
}

template <typename Parse>
Result<Document> refusedOr(Parse parse) {
  Result<Document> r;
  try {
    r.value = parse();
  } catch (const DocumentRefused& e) {
    r.stops.push_back(Stop::fileRefused(e.path, e.line, e.problem));
  }
  return r;
}

}  // namespace

Result<Document> parseDocument(const std::string& text, const std::string& path) {
  return refusedOr([&] { return parsed(text, path); });
}

Result<Document> readDocument(const std::string& path) {
  return refusedOr([&] { return readWhole(path); });
}

}  // namespace doc
}  // namespace v1
}  // namespace qvr
