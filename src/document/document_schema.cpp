// The JSON Schema of the chassis document's JSON form, made from the table of keys.
#include <vector>

#include <nlohmann/json.hpp>

#include "document/document_forms.h"

namespace qvr {
// Builds the JSON Schema of the document's JSON form from the key table. Each field of fields()
// becomes a property schema chosen by its kind, and the fields are grouped into one closed object
// per section, where additionalProperties false rejects unknown keys. Channels and streams are
// objects keyed by section number, each pointing at a shared definition under $defs, beside the
// chassis object and the top-level facts. The whole schema is returned as one indented string.
inline namespace v1 {
namespace doc {

using forms::sectionName;

namespace {

using json = nlohmann::ordered_json;

}  // namespace

std::string documentSchema() {
  auto fieldSchema = [](const Field& f) -> json {
    json j;
    switch (f.kind) {
      case Kind::Flag: j = {{"type", "boolean"}}; break;
      // The bounds are the field's holdMin and holdMax, the range it may hold.
      case Kind::Number: j = {{"type", "integer"}, {"minimum", f.holdMin}, {"maximum", f.holdMax}}; break;
      case Kind::Address: j = {{"$ref", "#/$defs/address"}}; break;
      case Kind::Choice: j = {{"enum", std::vector<const char*>(f.choices.begin(), f.choices.end())}}; break;
      // Between 1 and f.max characters. The pattern bars C0, DEL and C1 controls everywhere, and
      // spaces as the first or last character; inner spaces are allowed.
      case Kind::Text: j = {{"type", "string"}, {"minLength", 1}, {"maxLength", f.max}, {"pattern", "^([^ \\u0000-\\u001f\\u007f-\\u009f]([^\\u0000-\\u001f\\u007f-\\u009f]*[^ \\u0000-\\u001f\\u007f-\\u009f])?)?$"}}; break;
      // Only a lower bound of 0: a ratio has no upper limit here.
      case Kind::Ratio: j = {{"type", "number"}, {"minimum", 0}}; break;
    }
    j["description"] = f.meaning;
    return j;
  };
  auto section = [&](Section s) {
    json properties = json::object();
    for (const Field& f : fields()) {
      if (f.section == s) properties[f.name] = fieldSchema(f);
    }
    // Channels and streams may carry a facts string, matching where documentJson writes it.
    if (s != Section::Network) properties["facts"] = {{"type", "string"}, {"description", "read-only facts, never written"}};
    return json{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
  };
  auto numbered = [](const char* what) {
    // Accepts "0" to "15" with no leading zero, the same numbers parseJson takes.
    return json{{"type", "object"},
                {"patternProperties", {{"^([0-9]|1[0-5])$", {{"$ref", std::string("#/$defs/") + what}}}}},
                {"additionalProperties", false}};
  };
  json j = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"title", "Chassis document"},
      {"description", "A chassis's configuration, or the part of it a document manages: QVRNetConfigurationTool "
                      "--checkout --json writes it, --diff and --commit read it."},
      {"type", "object"},
      {"properties",
       {{"network", {{"$ref", "#/$defs/network"}}},
        {"channels", numbered("channel")},
        {"streams", numbered("stream")},
        {"chassis",
         {{"type", "object"},
          {"description", "the chassis this document was checked out from, and what its checkout could not read"},
          {"properties",
           {{"mac", {{"type", "string"}, {"pattern", "^[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}$"}}},
            {"incomplete", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
          {"additionalProperties", false}}},
        {"facts", {{"type", "string"}}}}},
      {"additionalProperties", false},
      {"$defs",
       {{"address", {{"type", "string"}, {"pattern", "^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"}}},
        {"network", section(Section::Network)},
        {"channel", section(Section::Channel)},
        {"stream", section(Section::Stream)}}},
  };
  // Two-space indent, with a trailing newline.
  return j.dump(2) + "\n";
}

}  // namespace doc
}  // namespace v1
}  // namespace qvr
