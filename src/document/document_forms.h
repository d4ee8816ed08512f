// Inside the library: what the chassis document's key table, its text form and its JSON form
// share. The public face is qvr/document.h.
#pragma once

#include <string>

#include "qvr/document.h"

namespace qvr {
inline namespace v1 {
namespace doc {
namespace forms {

// "network", "channel", "stream".
const char* sectionName(Section s);
std::string lower(std::string s);
// s without the blanks around it.
std::string trimmed(const std::string& s);
// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF) holding no C0 or C1 control character and no DEL: what both forms carry alike.
bool utf8WithoutControls(const std::string& text);
// ", 1-255": the legend's statement of what a commit writes into field (nothing for a field
// whose meaning lists its values).
std::string acceptedRange(const Field& field);

// A document not accepted: where and why, thrown from deep in the parse to its entry.
struct DocumentRefused {
  std::string path;
  int line = 0;
  std::string problem;
};

[[noreturn]] void refuse(const std::string& path, int line, const std::string& problem);
// The value raw stored under the key name of a section, made canonical; where names the key
// in a refusal: the text form's line number points at it, so the key's own name is enough
// there; a JSON document has no lines, so its refusals name the section too.
void store(Document& d, const std::string& path, Section section, int index, const std::string& name,
           const std::string& raw, int line, const std::string& where);
// A key of the [chassis] section: the MAC the document was checked out from, and the sections
// its checkout could not read.
void storeChassisKey(Document& d, const std::string& path, const std::string& name, const std::string& raw, int line,
                     const std::string& where);

Document parseText(const std::string& text, const std::string& path);
Document parseJson(const std::string& text, const std::string& path);

}  // namespace forms
}  // namespace doc
}  // namespace v1
}  // namespace qvr
