// Key-value configuration lines: the reader shared by the network (-u) and streaming (-U)
// files. One "key = value" per line, blanks around both ignored, empty lines skipped, and
// an optional section header line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <string>
#include <utility>

#include "qvr/device.h"
#include "qvr/settings.h"

namespace qvr::detail {

// The line a reader works in: at most 99 characters of a line and the end of the text.
using ConfigLine = std::array<char, 100>;
inline constexpr std::size_t kMaxConfigLineLength = 99;
// No configuration file comes near this size; anything larger is refused unread.
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;

// One open file being read: the line buffer, the number of the line last read and the
// bytes read so far.
struct ConfigReader {
  explicit ConfigReader(std::FILE* s) : stream(s) {}
  std::FILE* stream;
  ConfigLine line{};
  int lineNumber = 0;
  std::size_t bytes = 0;
};

enum class ConfigItemKind { EndOfFile, Header, Pair, Malformed, ReadError };

struct ConfigItem {
  ConfigItemKind kind;
  char* key = nullptr;  // Pair only: trimmed, inside the line, valid until the next read
  char* value = nullptr;
  const char* problem = nullptr;  // Malformed only: what is wrong with the line
};

// A configuration file that was not read, or not accepted: where, why, and how far it got
// (the library returns it as Stop::Kind::FileRefused).
struct ConfigRefused {
  std::string path;
  int line = 0;  // the line the problem is on; 0 when it is on none
  std::string problem;
  qvr::Stop::FileStage stage = qvr::Stop::FileStage::Content;
  int error = 0;  // errno of an open or read that failed
};

// Opens path for reading. Only a regular file of at most kMaxConfigFileBytes is opened, and
// never in a way that could block; anything else throws ConfigRefused.
std::FILE* openConfigFile(const char* path);

// The next item of the reader's file. header is the section header text the caller
// recognises, or nullptr. A malformed line (no key or no value, longer than 99 characters,
// holding a NUL byte, or past the size limit) or a read error is returned as such, for the
// caller to refuse.
ConfigItem nextConfigItem(ConfigReader& reader, const char* header);

// Removes leading and trailing white space of text in place; returns text.
char* trim(char* text);

// A dotted address value: exactly four numbers, each one to three decimal digits of 0-255,
// separated by single dots, nothing else; the first number first. False otherwise (out
// untouched): no number wraps into a byte it was not written as, and nothing after the
// fourth is ignored.
bool dottedAddress(const char* text, std::uint8_t out[4]);

// A whole number as strtol reads it with base 0 (0x.. hexadecimal, a leading 0 octal), with
// nothing left over and no overflow; the command line's numbers and the files' alike.
std::optional<long> wholeNumber(const char* text);

// What a file parser makes of a whole file: accepted, or the line and what is wrong there.
struct ConfigVerdict {
  enum class Kind { Accepted, Malformed, ReadError };
  Kind kind = Kind::Accepted;
  int line = 0;  // the line the problem is on; 0 when it is on none (a key missing)
  std::string problem;
  int error = 0;  // ReadError: the system's error number

  static ConfigVerdict accepted() { return {}; }
  static ConfigVerdict malformed(int line, std::string problem) {
    return {Kind::Malformed, line, std::move(problem), 0};
  }
  static ConfigVerdict readError(int line, int error) { return {Kind::ReadError, line, {}, error}; }
  bool isAccepted() const { return kind == Kind::Accepted; }
};

// The verdict of an item that is not a pair or a header: a malformed line or a read error.
ConfigVerdict itemRefused(const ConfigReader& reader, const ConfigItem& item);

// Throws ConfigRefused for a file that was not accepted.
void refuseUnlessAccepted(const ConfigVerdict& verdict, const char* path);

}  // namespace qvr::detail
