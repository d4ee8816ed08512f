// Key-value configuration line reader and the in-place white-space trimmer.
#include "cli/config_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The POSIX locale's space class; bytes 0x80-0xFF never count, whatever the locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void cutAtFirst(char* text, char c) {
  if (char* at = std::strchr(text, c)) *at = '\0';
}

// Splits text at runs of "=": the key is the first run of other characters, the value the
// next one; anything after the value's closing "=" is ignored. Both point into text.
bool splitPair(char* text, char*& key, char*& value) {
  char* p = text;
  while (*p == '=') ++p;
  if (*p == '\0') return false;
  key = p;
  while (*p != '\0' && *p != '=') ++p;
  if (*p == '\0') return false;  // no "=" after the key: no value
  *p++ = '\0';
  while (*p == '=') ++p;
  if (*p == '\0') return false;
  value = p;
  while (*p != '\0' && *p != '=') ++p;
  *p = '\0';
  return true;
}

}  // namespace

std::FILE* openConfigFile(const char* path) {
  std::FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) {
    std::perror("fopen fail\n");
    std::exit(1);
  }
  return stream;
}

ConfigItem nextConfigItem(std::FILE* stream, const char* header, ConfigLine& line) {
  for (;;) {
    if (std::feof(stream)) return {ConfigItemKind::EndOfFile};
    line.fill('\0');
    if (std::fgets(line.data(), static_cast<int>(line.size()), stream) == nullptr && std::ferror(stream)) {
      return {ConfigItemKind::ReadError};  // the end-of-file indicator would never come
    }
    char* text = line.data();
    cutAtFirst(text, '\n');
    cutAtFirst(text, '\r');
    if (header != nullptr && std::strcmp(text, header) == 0) return {ConfigItemKind::Header};
    if (*text == '\0') continue;
    char* key = nullptr;
    char* value = nullptr;
    if (!splitPair(text, key, value)) return {ConfigItemKind::Malformed};
    trim(key);
    trim(value);
    return {ConfigItemKind::Pair, key, value};
  }
}

char* trim(char* text) {
  if (text == nullptr || *text == '\0') return text;
  std::size_t leading = 0;
  while (isBlank(text[leading])) ++leading;
  std::size_t length = std::strlen(text);
  while (length > 0 && isBlank(text[length - 1])) text[--length] = '\0';
  // A text of white space only is empty now; the leading count then covers all of it.
  if (leading >= length) {
    text[0] = '\0';
    return text;
  }
  std::memmove(text, text + leading, length - leading + 1);
  return text;
}

bool dottedAddress(const char* text, std::uint8_t out[4]) {
  int parts = 0;
  const char* p = text;
  while (parts < 4) {
    while (*p == '.') ++p;
    if (*p == '\0') break;
    out[parts++] = static_cast<std::uint8_t>(std::atoi(p));
    while (*p != '\0' && *p != '.') ++p;
  }
  return parts == 4;
}

void refuseUnlessAccepted(ConfigVerdict verdict, const char* path) {
  if (verdict == ConfigVerdict::ReadError) rejectUnreadableConfigFile(path);
  if (verdict == ConfigVerdict::Malformed) rejectConfigFile();
}

void rejectConfigFile() {
  std::puts("Please write the configuration file in the correct format");
  std::exit(1);
}

void rejectUnreadableConfigFile(const char* path) {
  std::fprintf(stderr, "QVRNetConfigurationTool: cannot read %s: %s\n", path, std::strerror(errno));
  rejectConfigFile();
}
