// The chassis document's JSON form: read, and written.
#include <nlohmann/json.hpp>

#include "config/config_lines.h"
#include "document/document_forms.h"

using namespace qvr::detail;  // the engine's internals, in this program of the project

namespace qvr {
inline namespace v1 {
namespace doc {

using namespace forms;

namespace {

using json = nlohmann::ordered_json;

// A JSON value as the text form writes it.
std::string jsonRaw(const json& v) {
  // Flags become "1" or "0", the text form's spelling, so true and "1" reach store as the same raw
  // value.
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  // Strings go in bare; dump would wrap them in quotes.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return v.dump();
  return v.dump();
}

}  // namespace

Document forms::parseJson(const std::string& text, const std::string& path) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {  // malformed, or a number no double holds
    refuse(path, 0, std::string("not a JSON document: ") + e.what());
  }
  if (!j.is_object()) refuse(path, 0, "not a JSON object");
  Document d;
  // One section's keys, each checked and made canonical by store; where prefixes every message,
  // e.g. "channel 3 Gain".
  auto section = [&](Section s, int index, const json& keys, const std::string& where) {
    if (!keys.is_object()) refuse(path, 0, where + ": not an object");
    for (const auto& [name, value] : keys.items()) {
      // documentJson writes facts beside the keys, so a checked-out document read back must pass
      // over them.
      if (name == "facts") continue;  // read-only
      // Only scalars have a text form; nested values and null are refused rather than dumped.
      if (value.is_object() || value.is_array() || value.is_null()) refuse(path, 0, where + " " + name + ": not a value");
      store(d, path, s, index, name, jsonRaw(value), 0, where + " " + name);
    }
  };
  for (const auto& [name, value] : j.items()) {
    if (name == "network") {
      section(Section::Network, 0, value, "network");
    } else if (name == "channels" || name == "streams") {
      const Section s = name == "channels" ? Section::Channel : Section::Stream;
      if (!value.is_object()) refuse(path, 0, name + ": not an object of numbered sections");
      for (const auto& [number, keys] : value.items()) {
        // Decimal as a checkout writes it: "01" and "1" would name one section twice.
        const std::optional<long> n = wholeNumber(number.c_str());
        // The number must read back exactly as written: "01" parses to 1, and to_string gives "1",
        // so it is refused; "16" and "-1" fail the range.
        if (!n || *n < 0 || *n > 15 || std::to_string(*n) != number) {
          refuse(path, 0, name + " \"" + number + "\": not a number 0-15");
        }
        section(s, static_cast<int>(*n), keys, std::string(sectionName(s)) + " " + number);
      }
    } else if (name == "chassis") {
      if (!value.is_object()) refuse(path, 0, "chassis: not an object");
      for (const auto& [key, v] : value.items()) {
        // An array is taken item by item, and a non-string item is dumped to text, e.g. 3 becomes
        // "3", for SectionAt::parse to judge. A string "incomplete" goes to storeChassisKey
        // instead, which splits it on commas.
        if (key == "incomplete" && v.is_array()) {
          for (const auto& item : v) {
            const std::string named = item.is_string() ? item.get<std::string>() : item.dump();
            const std::optional<SectionAt> at = SectionAt::parse(named);
            if (!at) refuse(path, 0, "chassis incomplete \"" + named + "\": not a section (network, channel 0-15, stream 0-15, streams)");
            d.incomplete.push_back(*at);
          }
        } else if (v.is_string()) {
          storeChassisKey(d, path, key, v.get<std::string>(), 0, "chassis " + key);
        } else {
          refuse(path, 0, "chassis " + key + ": not a value");
        }
      }
    } else if (name != "facts") {
      refuse(path, 0, name + ": not a part of a chassis document (network, channels, streams)");
    }
  }
  return d;
}


std::string documentJson(const Document& d) {
  json j = json::object();
  // Canonical text is assumed: a Number such as "12" becomes 12 through stol, and a Ratio such as
  // "0.5" becomes 0.5 through stod.
  auto value = [](const Field& f, const std::string& text) -> json {
    switch (f.kind) {
      case Kind::Flag: return text == "1";
      case Kind::Number: return std::stol(text);
      case Kind::Ratio: return std::stod(text);
      default: return text;
    }
  };
  for (const auto& [key, v] : d.values) {
    const json converted = value(*key.field, v.text);
    if (key.section == Section::Network) {
      j["network"][key.field->name] = converted;
    } else {
      // Section numbers become decimal string keys, the only spelling parseJson accepts back.
      j[key.section == Section::Channel ? "channels" : "streams"][std::to_string(key.index)][key.field->name] = converted;
    }
  }
  if (!d.origin.empty()) j["chassis"]["mac"] = d.origin;
  // Written as an array of section names, so reading it back takes the array branch.
  for (const SectionAt& s : d.incomplete) j["chassis"]["incomplete"].push_back(s.name());
  for (const auto& [index, fact] : d.channelFacts) j["channels"][std::to_string(index)]["facts"] = fact;
  for (const auto& [index, fact] : d.streamFacts) j["streams"][std::to_string(index)]["facts"] = fact;
  if (!d.chassisFacts.empty()) j["facts"] = d.chassisFacts;
  // Two-space indent; the replace handler puts U+FFFD in place of invalid UTF-8 rather than
  // throwing.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace doc
}  // namespace v1
}  // namespace qvr
